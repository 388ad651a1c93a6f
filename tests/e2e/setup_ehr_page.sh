# The setup window's EHR page, as its commands drive it in the real window: beginning moves the window out of the
# widget's way and shows the widget beside it, the tour follows, and skipping closes the window.
set_up=no
mkdir -p "$(dirname "$config_file")"
echo '{"dpi_setup":"pending"}' >"$(dirname "$config_file")/state.json"
start_agent
await_setup_rows
expect_eq "$(agent_windows)" 1 "windows shown before the EHR page begins (the widget is held back)"

ids=$(evaluate setup.html '__QUORVEL__.invoke("dpi_setup_status").then((rows) => rows.map((r) => r.id + ":" + r.state).join(" "))')
expect_eq "$ids" '"tour:optional ehr:todo case:todo delete:todo insert:todo"' "the EHR page's rows"
expect_eq "$(evaluate setup.html '__QUORVEL__.invoke("dpi_setup_finish")')" false "finishing the EHR page with rows to do"

setup_window=$(windows_found --onlyvisible --name '^Quorvel Agent$' | head -n1)
evaluate setup.html '__QUORVEL__.invoke("dpi_setup_begin").then(() => true)' >/dev/null
two_windows() { [ "$(agent_windows)" -ge 2 ]; }
wait_until 10 two_windows || fail "the widget did not show beside the setup window"
grep -q 'setup page 2: Tour' "$agent_log" || fail "the first beginning did not start the tour"

# The screen is 1280 x 800 and the widget stands on its right half: the window goes to the left, 420 x 640.
read -r x y width height < <(geometry "$setup_window")
expect_eq "$width x $height" "420 x 640" "the setup window's size on the EHR page"
# Its outer edge, title bar included, stands 16 points from the screen's corner.
read -r left _ top _ < <(xprop -id "$setup_window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,/ /g')
[ $((x - left)) -ge 15 ] && [ $((x - left)) -le 17 ] && [ $((y - top)) -ge 15 ] && [ $((y - top)) -le 17 ] ||
    fail "the setup window's frame is at $((x - left)),$((y - top)) (title bar $top high), not 16 points from the top left"
# The tour's bubble may be up already, with the same title, above the widget: the widget is the lowest window.
lowest_window() {
    local w gx gy gw gh
    for w in $(windows_found --all --onlyvisible --name '^Quorvel Agent$' | grep -vx "$setup_window"); do
        read -r gx gy gw gh < <(geometry "$w")
        echo "$((gy + gh)) $w"
    done | sort -n | tail -n1 | cut -d' ' -f2
}
widget=$(lowest_window)
read -r wx wy ww wh < <(geometry "$widget")
[ $((wx + ww / 2)) -gt 640 ] || fail "the widget is not on the right half: $wx,$wy"
[ $((x + width)) -lt "$wx" ] || fail "the setup window covers the widget: $x+$width against $wx"
tour_bubble() { page_true tour.html 'document.readyState === "complete"'; }
wait_until 15 tour_bubble || fail "the tour did not follow the beginning"
echo "EHR page: $(screenshot setup-ehr-page)"

evaluate setup.html '__QUORVEL__.invoke("dpi_setup_begin").then(() => true)' >/dev/null
wait_until 5 grep -q 'setup page 2: Nothing' "$agent_log" || fail "a second beginning decided again"

evaluate setup.html '__QUORVEL__.invoke("dpi_setup_skip").then(() => true)' >/dev/null 2>&1 || true
setup_gone() { ! xdotool search --onlyvisible --name '^Quorvel Agent$' | grep -qx "$setup_window"; }
wait_until 10 setup_gone || fail "skipping left the setup window open"
grep -q '"dpi_setup":"skipped"' "$work/home/.config/QuorvelAgent/state.json" || fail "the skip was not saved"
windows_found --all --onlyvisible --name '^Quorvel Agent$' | grep -qx "$widget" || fail "the widget went with the setup window"
