# A first run on a machine that has all it needs: with every row ticked, « Terminer » saves the setup, the window
# closes, the widget comes back and the guided tour's bubble points at the widget's buttons one after the other,
# on screen and without ever taking the keyboard.
set_up=no
# A sound server with a capture source, so that the microphone row ticks: the monitor of a sink alone hears only the
# speakers and counts as no microphone, so a source is remapped from it.
export PULSE_SERVER=unix:$work/pulse/native
mkdir -p "$work/pulse"
HOME=$work/pulse XDG_RUNTIME_DIR=$work/pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes \
    -L module-null-sink -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" \
    >"$work/pulse.log" 2>&1 &
pids+=($!)
wait_until 10 pactl info || fail "the sound server did not start"
pactl load-module module-remap-source master=null.monitor source_name=mic >/dev/null || fail "no source to remap"
pactl set-default-source mic >/dev/null 2>&1 || true
# The extension as a browser profile holds it once installed.
extension_id=$(sed -n 's/^inline constexpr std::string_view extension_id = "\(.*\)";/\1/p' "$(dirname "$QUORVEL_AGENT_BINARY")/../generated/build_settings.hpp")
mkdir -p "$work/home/.config/chromium/Default/Extensions/$extension_id"
start_agent
wait_until 20 page_true setup.html 'document.getElementById("summary").textContent === "Tout est prêt"' ||
    fail "the checklist is not ready: $(evaluate setup.html 'document.getElementById("checks").innerText')"
echo "setup: $(screenshot setup-ready)"

# « Terminer » closes its own window, which may go before the answer of the click comes back.
evaluate_closing setup.html 'setTimeout(() => document.getElementById("done").click(), 0), true'
wait_until 10 grep -q '"welcome":true' "$work/home/.config/QuorvelAgent/state.json" || fail "the setup was not saved as done"
setup_closed() {
    if evaluate setup.html 'true' >/dev/null 2>&1; then return 1; fi
    return 0
}
wait_until 10 setup_closed || fail "the setup window did not close"
wait_until 10 widget_window || fail "the widget did not come back after « Terminer »"
wait_until 10 page_true tour.html '!document.getElementById("wrap").classList.contains("pending")' ||
    fail "the tour bubble did not show"
bubble=$(windows_found --all --onlyvisible --name '^Quorvel Agent$' | while read -r w; do
    [ "$(xwininfo -id "$w" | awk '/Width:/{print $2}')" = 300 ] && echo "$w"
done | head -n1)
[ -n "$bubble" ] || fail "no bubble window of 300 points"
# Every step's bubble stays whole on the screen and leaves the keyboard where it was.
bubble_in_place() {
    local x y w h sw sh
    read -r x y w h < <(geometry "$bubble")
    read -r sw sh < <(screen_size)
    [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$sw" ] && [ $((y + h)) -le "$sh" ] ||
        fail "the bubble of « $1 » is off screen: $x $y $w $h on $sw x $sh"
    [ "$(active_window 2>/dev/null || echo none)" != "$bubble" ] || fail "the bubble of « $1 » took the keyboard"
}
bubble_in_place "$(evaluate tour.html 'document.getElementById("title").textContent')"
echo "tour: $(screenshot tour-first)"

titles=$(evaluate tour.html 'document.getElementById("title").textContent')
for _ in 1 2 3 4 5 6 7 8 9 10 11; do
    last=$(evaluate tour.html 'document.getElementById("next").textContent')
    [ "$last" = '"C'"'"'est parti !"' ] && break
    evaluate tour.html 'document.getElementById("next").click(), true' >/dev/null
    wait_until 5 page_true tour.html '!document.getElementById("wrap").classList.contains("pending")' || fail "a step did not show"
    title=$(evaluate tour.html 'document.getElementById("title").textContent')
    bubble_in_place "$title"
    titles="$titles $title"
done
echo "steps: $titles"
echo "tour: $(screenshot tour-last)"
evaluate_closing tour.html 'document.getElementById("next").click(), true'  # The last step closes the bubble.
wait_until 10 grep -q '"tour_done":true' "$work/home/.config/QuorvelAgent/state.json" || fail "the tour did not end"
grep -q 'guided tour ended' "$agent_log" || fail "no log line for the end of the tour"
