# The X server goes away in the middle of a take. The agent leaves with a last "panic: " line, by its own exit and
# not by a crash, and the take's recording stays in the vault for the next start to deliver.
source "$(dirname "$JOURNEY")/dictation-lib.sh"
: "${E2E_XVFB_PID:?the process of the virtual display}"

vault=$work/home/.config/QuorvelAgent/Recordings
only_recording() {
    local found
    found=$(find "$vault" -maxdepth 1 -name '*.json' -printf '%f\n' 2>/dev/null)
    [ "$(echo "$found" | grep -c .)" = 1 ] || return 1
    echo "${found%.json}"
}

token=jeton-$RANDOM$RANDOM
sign_in_to_templates "$token"
use_long_speech

start_agent
wait_until 20 grep -q 'modèles : 2 chargé' "$agent_log" || fail "the templates did not load"
xdotool key ctrl+alt+d
wait_until 20 only_recording || fail "no recording in the vault"
take=$(only_recording)
wait_until 15 bash -c "[ \$(stat -c %s '$vault/$take.pcm') -ge 64000 ]" || fail "the take does not grow on the disk"

kill "$E2E_XVFB_PID"
status=0
wait "$agent_pid" || status=$?
# Qt ends the agent with 1 when its display breaks; a crash in the static destructors would end it by a signal.
expect_eq "$status" 1 "the agent's exit status once the display was gone"
grep -q 'ERROR.*panic: the connection to the X display broke' "$agent_log" ||
    fail "no panic line for the lost display: $(tail -n 5 "$agent_log")"
# Said where a terminal or a supervisor looks too, not only in the log file.
grep -q 'ERROR quorvel_agent: panic: the connection to the X display broke' "$work/agent.log" ||
    fail "the standard error does not say why the agent stopped: $(tail -n 5 "$work/agent.log")"
[ -e "$vault/$take.pcm" ] && [ -e "$vault/$take.json" ] || fail "the take left the vault: $(ls -l "$vault")"
jq -e --arg id "$take" '.audioId == $id' "$vault/$take.json" >/dev/null ||
    fail "metadata of the take: $(cat "$vault/$take.json")"
echo "the display went away during a take of $(stat -c %s "$vault/$take.pcm") bytes, kept in the vault"
