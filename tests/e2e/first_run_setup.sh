# A first run: the setup window opens with the widget held back, its rows say what this system has, a row's
# button changes the system, finishing is refused while a row is to do, and closing the window brings the widget.
set_up=no
# The doctor turned the login item off before: its row waits for « Activer ».
mkdir -p "$(dirname "$config_file")"
echo '{"autostart":false}' >"$(dirname "$config_file")/state.json"
start_agent
await_setup_rows
expect_eq "$(agent_windows)" 1 "windows shown while the setup window is up (the widget is held back)"
grep -q 'setup window opened' "$agent_log" || fail "no log line for the setup window"

rows() { evaluate setup.html '[...document.querySelectorAll("#checks li")].map((li) => li.className + ":" + li.querySelector(".title").textContent).join("|")'; }
ids=$(evaluate setup.html '__QUORVEL__.invoke("setup_status").then((rows) => rows.map((r) => r.id).join(" "))')
case $ids in
'"location account microphone accessibility screen extension autostart"' | '"location account microphone accessibility screen autostart"') ;;
*) fail "rows out of order: $ids" ;;
esac
rows | grep -q 'ok:Compte Quorvel' || fail "the signed-in account is not ticked: $(rows)"
rows | grep -q 'ok:Emplacement' || fail "the location is not settled: $(rows)"
rows | grep -q 'todo:Micro' || fail "no sound server runs here, yet the microphone is ticked: $(rows)"
rows | grep -q 'todo:Lancement automatique' || fail "the login item was turned on against the saved choice: $(rows)"
echo "setup: $(screenshot setup-first)"

# The window shows whole on this 1280 x 800 screen, its title bar and « Terminer » included, although the page
# asks for 800 points.
setup_window=$(windows_found --onlyvisible --name '^Quorvel Agent$' | head -n1)
read -r _ screen_height < <(screen_size)
read -r _ frame_top _ _ < <(xwininfo -frame -id "$setup_window" | awk '/Absolute upper-left X/{x=$4}
    /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
read -r _ top _ height < <(geometry "$setup_window")
[ "$frame_top" -ge 0 ] || fail "the setup window's title bar is above the screen: $frame_top"
finish_bottom=$(evaluate setup.html 'Math.ceil(document.getElementById("done").getBoundingClientRect().bottom)')
[ $((top + finish_bottom)) -le "$screen_height" ] ||
    fail "« Terminer » ends at $((top + finish_bottom)), below the screen's $screen_height (window $top + $height)"
[ $((top + height)) -le "$screen_height" ] || fail "the setup window ends at $((top + height)), below the screen"

# "Activer" turns the login item on; the next refresh ticks the row.
evaluate setup.html '(() => {
    const row = [...document.querySelectorAll("#checks li")].find((li) => li.querySelector(".title").textContent === "Lancement automatique");
    row.querySelector("button").click();
    return true;
})()' >/dev/null
autostart_ticked() { rows | grep -q 'ok:Lancement automatique'; }
wait_until 10 autostart_ticked || fail "the login item row did not tick: $(rows)"
[ -f "$work/home/.config/autostart/quorvel-agent.desktop" ] || fail "no autostart entry"

expect_eq "$(evaluate setup.html '__QUORVEL__.invoke("finish_setup")')" false "finishing with a row to do"
expect_eq "$(agent_windows)" 1 "windows after a refused finish"
[ ! -f "$work/home/.config/QuorvelAgent/state.json" ] || ! grep -q '"welcome":true' "$work/home/.config/QuorvelAgent/state.json" ||
    fail "a refused finish saved the setup as done"

# The window's own close: the widget comes back, and no tour starts.
setup_window=$(windows_found --onlyvisible --name '^Quorvel Agent$' | head -n1)
xdotool windowactivate --sync "$setup_window" key --clearmodifiers alt+F4
wait_until 10 widget_window || fail "the widget did not come back after the setup window closed"
[ "$(log_count 'guided tour')" = 0 ] || fail "closing the window asked for the tour"
