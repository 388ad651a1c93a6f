# After the user drags the widget, its bottom-right corner stays where the drag left it through any number of
# resizes by the agent, however late and apart the window system reports them.
start_agent
window=$(widget_window)
read -r x y width height < <(geometry "$window")

# Drag the pill by 300 pixels left and 200 up, in small steps as a hand would.
xdotool mousemove $((x + 60)) $((y + 50)) mousedown 1
for step in $(seq 1 20); do xdotool mousemove $((x + 60 - step * 15)) $((y + 50 - step * 10)); done
xdotool mouseup 1
# The move starts once the pointer travelled past the page's threshold, so the window follows most of the way.
wait_until 10 bash -c "[ \"\$(xwininfo -id $window | awk '/Absolute upper-left X/{print \$4}')\" -lt $((x - 250)) ]" ||
    fail "the drag did not move the widget: $(geometry "$window")"
read -r x y width height < <(geometry "$window")
corner="$((x + width)) $((y + height))"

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
