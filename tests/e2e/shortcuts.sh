# Ctrl+Alt+D fires once a press, whatever Caps Lock and Num Lock say and however long the key is held.
start_agent
pressed() { log_count 'shortcut pressed: Ctrl+Alt+d'; }
wait_until 10 grep -q 'start: ' "$agent_log" || fail "the agent did not finish starting"

xdotool key ctrl+alt+d
wait_until 10 bash -c "[ \$(grep -c 'shortcut pressed: Ctrl+Alt+d' '$agent_log') -ge 1 ]" || fail "no press"
for lock in Caps_Lock Num_Lock; do
    xdotool key "$lock"
    xdotool key ctrl+alt+d
done
wait_until 10 bash -c "[ \$(grep -c 'shortcut pressed: Ctrl+Alt+d' '$agent_log') -ge 3 ]" || fail "a lock key hid the shortcut"

# Held: the key repeats (the server sends a press for each repeat), and the shortcut still fires once.
xdotool keydown ctrl alt d
for repeat in 1 2 3 4 5; do xdotool keydown d; done
xdotool keyup d alt ctrl
xdotool key ctrl+alt+d
wait_until 10 bash -c "[ \$(grep -c 'shortcut pressed: Ctrl+Alt+d' '$agent_log') -ge 5 ]" || fail "held or last press"
# Wait for an unrelated line written after the last key, so that no late repeat is missed.
evaluate index.html '__QUORVEL__.invoke("no_such_command").catch(() => true)' >/dev/null
expect_eq "$(pressed)" 5 "presses counted"
expect_eq "$(log_count 'shortcut pressed: Ctrl+Alt+r')" 0 "Ctrl+Alt+R"
