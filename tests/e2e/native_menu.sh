# The application menu as a native popup: a right click on the widget's pill asks for it, it opens at the
# pointer over the widget, and the row picked reaches the agent's dispatch.
start_agent
window=$(widget_window)
read -r x y width height < <(geometry "$window")
# The pointer over the pill, as the doctor's right click would leave it.
xdotool mousemove "$((x + width - 60))" "$((y + height - 30))"

# The agent's menu: a window of its own that the window manager does not frame, shown over the widget.
popup() {
    local id
    for id in $(xwininfo -root -children | awk '/"quorvel-agent"/{print $1}'); do
        [ "$((id))" = "$window" ] && continue
        xwininfo -id "$id" | grep -q 'Override Redirect State: yes' || continue
        xwininfo -id "$id" | grep -q 'IsViewable' && echo "$((id))" && return 0
    done
    return 1
}
evaluate index.html "__QUORVEL__.invoke('show_app_menu', {})" >/dev/null || fail "show_app_menu was refused"
wait_until 10 popup || fail "no menu window opened"
menu=$(popup)
read -r mx my mwidth mheight < <(geometry "$menu")
[ "$mheight" -gt 200 ] || fail "the menu is ${mwidth}x$mheight: its rows are missing"
echo "menu ${mwidth}x$mheight at $mx,$my: $(screenshot app-menu)"

# "Revoir la visite guidée" is a row of this menu, and the dispatch starts the tour.
before=$(log_count 'guided tour started')
# No row is active when the menu opens: the first Up takes the bottom one, "Quitter", and four more reach the tour.
xdotool key Up Up Up Up Up Return
wait_until 10 bash -c "[ \$(cat '$work/agent.log' '$agent_log' 2>/dev/null | grep -c -- 'guided tour started') -gt $before ]" ||
    fail "the picked row did not reach the dispatch"
menu_closed() { ! popup; }
wait_until 10 menu_closed || fail "the menu stayed open"
