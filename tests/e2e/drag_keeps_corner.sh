# After the user drags the widget, its bottom-right corner stays where the drag left it through any number of
# resizes by the agent, however late and apart the window system reports them.
start_agent
window=$(widget_window)
read -r x y width height < <(geometry "$window")

# The window manager moves windows of its own accord too (its placement, a screen that changed): the agent hears
# where the widget went, and keeps no corner for it, which only the doctor's drag chooses.
xdotool windowmove "$window" $((x - 200)) $((y - 120))
wait_until 10 bash -c "[ \"\$(node --experimental-websocket --no-warnings $E2E_DEVTOOLS $devtools_port index.html \
    '__QUORVEL__.invoke(\"e2e_pill\")')\" = '\"$((x - 200 + 4)) $((y - 120 + 4))\"' ]" ||
    fail "the agent did not hear of the window manager's move: $(evaluate index.html '__QUORVEL__.invoke("e2e_pill")')"
expect_eq "$(evaluate index.html '__QUORVEL__.invoke("e2e_corner")')" null "the corner after the window manager's move"
# The next view puts the widget back in its place.
evaluate index.html "__QUORVEL__.invoke('e2e_phase', {name: 'idle', message: ''})" >/dev/null
wait_until 10 bash -c "[ \"\$(xwininfo -id $window | awk '/Absolute upper-left X/{print \$4}')\" = $x ]" ||
    fail "the widget stayed where the window manager put it: $(geometry "$window")"

# Drag the pill left and a little up, in small steps as a hand would, from its background between the mode chip
# and the record button: a press on a button would be a click. The corner stays low enough for the tallest size
# below to fit on the screen, which a window manager would otherwise push back onto it.
expect_eq "$(evaluate index.html '(() => { const at = document.elementFromPoint(60, 50);
    return at.closest("#pill") !== null && at.closest("button") === null; })()')" true "the press lands on the pill"
left_of() { [ "$(xwininfo -id "$window" | awk '/Absolute upper-left X/{print $4}')" -lt "$1" ]; }
xdotool mousemove $((x + 60)) $((y + 50)) mousedown 1
# At a hand's pace, until the window followed 250 pixels: the window manager takes over the pointer only once the
# page asked it to move the window, and moves the window with the motions that come after.
for step in $(seq 1 40); do
    xdotool mousemove $((x + 60 - step * 15)) $((y + 50 - step * 4))
    left_of $((x - 250)) && break
    sleep 0.05
done
left_of $((x - 250)) || fail "the drag did not move the widget: $(geometry "$window")"
xdotool mouseup 1
# The last motion may still be on its way: the corner is where two polls in a row agree.
await_still "$window" || fail "the widget kept moving after the drag"
read -r x y width height < <(geometry "$window")
corner="$((x + width)) $((y + height))"
# The agent heard of the move: the corner it keeps is the one on the screen.
wait_until 10 bash -c "[ \"\$(node --experimental-websocket --no-warnings $E2E_DEVTOOLS $devtools_port index.html \
    '__QUORVEL__.invoke(\"e2e_corner\")')\" = '\"$corner\"' ]" ||
    fail "the agent keeps the corner at $(evaluate index.html '__QUORVEL__.invoke("e2e_corner")'), the screen shows $corner"

# Resizes as the view would make them, back to back, so that their echoes overlap.
for size in '400 300' '344 144' '500 650' '344 102' '400 132' '344 102' '450 420' '344 102'; do
    read -r w h <<<"$size"
    evaluate index.html "__QUORVEL__.invoke('e2e_resize', {width: $w, height: $h})" >/dev/null
done
wait_until 10 bash -c "[ \"\$(xwininfo -id $window | awk '/Width:/{print \$2}')\" = 344 ]" || fail "last resize"
for size in '500 650' '344 102'; do
    read -r w h <<<"$size"
    evaluate index.html "__QUORVEL__.invoke('e2e_resize', {width: $w, height: $h})" >/dev/null
    wait_until 10 bash -c "[ \"\$(xwininfo -id $window | awk '/Width:/{print \$2}')\" = $w ]" || fail "resize to $w"
    read -r x y width height < <(geometry "$window")
    expect_eq "$((x + width)) $((y + height))" "$corner" "corner after a resize to ${w}x$h"
done
echo "corner kept at $corner: $(screenshot drag)"
