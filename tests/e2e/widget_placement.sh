# The widget draws its page from the compiled-in table and stands with its pill 24 points from the
# bottom-right edges of the screen, whatever the scale; the window is exactly the size the page draws in.
start_agent
scale=${QT_SCALE_FACTOR:-1}

expect_eq "$(evaluate index.html 'document.title')" '"Quorvel Agent"' "page title"
expect_eq "$(evaluate index.html 'location.href')" '"quorvel://app/index.html"' "page address"
wait_until 10 bash -c "[ \"\$(node --experimental-websocket --no-warnings $E2E_DEVTOOLS $devtools_port index.html \
    'document.getElementById(\"pill\").className')\" = '\"idle\"' ]" || fail "the widget shows no idle pill"

read -r screen_width screen_height < <(screen_size)
read -r x y width height < <(geometry "$(widget_window)")
# The pill's box inside the page, in points, and the page's own size.
read -r pill_left pill_top pill_right pill_bottom page_width page_height < <(evaluate index.html '(() => {
    const r = document.getElementById("pill").getBoundingClientRect();
    return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight].map(Math.round).join(" ");
})()' | tr -d '"')
expect_eq "$page_width $page_height" "$((width / scale)) $((height / scale))" "page size against the window (points)"
expect_eq "$pill_left $pill_top" "4 4" "pill inset in its window"
expect_eq "$((screen_width / scale - (x / scale + pill_right)))" 24 "pill to the right edge (points)"
expect_eq "$((screen_height / scale - (y / scale + pill_bottom)))" 24 "pill to the bottom edge (points)"
expect_eq "$width" $((344 * scale)) "window width (pixels)"
echo "widget at $x,$y ${width}x$height on ${screen_width}x$screen_height, scale $scale: $(screenshot "placement-$scale")"

# Dragged against the top-left corner of the screen, the widget grows a failure card up and left from there: the card
# is moved back onto the screen whole, and the pill returns to where it was put once the card is gone.
window=$(widget_window)
drag_widget "$window" 10 10
read -r x y width height < <(geometry "$window")
expect_eq "$x $y" "10 10" "widget dragged to the corner"
wait_until 10 bash -c "[ \"\$(node --experimental-websocket --no-warnings $E2E_DEVTOOLS $devtools_port index.html \
    '__QUORVEL__.invoke(\"e2e_corner\")')\" != null ]" || fail "the agent did not hear of the drag"
evaluate index.html "__QUORVEL__.invoke('e2e_phase', {name: 'failed', message: 'Un\nDeux\nTrois\nQuatre\nCinq\nSix'})" >/dev/null
wait_until 10 bash -c "[ \"\$(xwininfo -id $window | awk '/Width:/{print \$2}')\" = $((408 * scale)) ]" || fail "no card"
read -r x y width height < <(geometry "$window")
expect_eq "$x $y" "0 0" "card moved back onto the screen"
echo "card at $x,$y ${width}x$height: $(screenshot "card-at-edge-$scale")"
evaluate index.html "__QUORVEL__.invoke('e2e_phase', {name: 'idle', message: ''})" >/dev/null
wait_until 10 bash -c "[ \"\$(xwininfo -id $window | awk '/Width:/{print \$2}')\" = $((344 * scale)) ]" || fail "no pill"
read -r x y width height < <(geometry "$window")
expect_eq "$x $y" "10 10" "pill back where it was put"
