# The agent is killed with -9 twice: once in the middle of a take, once while the report job of a stopped take
# still uploads its audio. Each time the next start finds the recording in the vault and brings it to the
# server: uploaded, registered under its report, and only then deleted. A recording of another account stays
# on the disk and never reaches the server.
source "$(dirname "$JOURNEY")/dictation-lib.sh"

call() { curl -s -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d "${2:-{\}}" "$base/$1"; }
script_route() { call standin/script "$1" | grep -q '"ok":true' || fail "the stand-in refused the script $1"; }
# What the stand-in holds: its stored files, and the audios of its reports as "report-id audio-id storage-path".
stored_bytes() { call standin/files | jq -r --arg path "$1" '.files[$path].bytes // empty'; }
server_audios() { call getReports | jq -r '.reports[] | .id as $r | (.audios // [])[] | "\($r) \(.id) \(.storagePath)"'; }
audio_registered() { server_audios | grep -q " $1 "; }
put_count() { call standin/received | jq '[.routes[] | select(. == "PUT storage")] | length'; }

vault=$work/home/.config/QuorvelAgent/Recordings
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
only_recording() {
    local found
    found=$(find "$vault" -maxdepth 1 -name '*.json' ! -name "$foreign.json" -printf '%f\n' 2>/dev/null)
    [ "$(echo "$found" | grep -c .)" = 1 ] || return 1
    echo "${found%.json}"
}
kept() { [ -e "$vault/$1.pcm" ] && [ -e "$vault/$1.json" ]; }
gone() { [ ! -e "$vault/$1.pcm" ] && [ ! -e "$vault/$1.json" ] && [ ! -e "$vault/$1.m4a" ]; }

kill_agent() {
    local helpers
    helpers=$(pgrep -P "$agent_pid" | tr '\n' ' ' || true)
    kill -9 "$agent_pid"
    wait "$agent_pid" 2>/dev/null || true
    # The web engine's helpers leave by themselves once their parent is gone.
    wait_until 20 bash -c "! ps -p '${helpers:-0}' >/dev/null" || fail "the killed agent's helpers are still running"
}

# The recovery's first sweep comes 15 s after start; each delivery is one log line. The log file goes on from one
# start to the next.
lines_of() {
    local count
    count=$(grep -c -- "$1" "$agent_log" 2>/dev/null) || true
    echo "${count:-0}"
}
delivered_lines() { lines_of 'dictée gardée sur le disque envoyée à Quorvel'; }
# Starts the agent and waits for the templates: a take before them would be in the plain dictation mode.
start_with_templates() {
    local before
    before=$(lines_of 'modèles : 2 chargé')
    start_agent
    wait_until 20 bash -c "[ \$(grep -c 'modèles : 2 chargé' '$agent_log') -gt $before ]" ||
        fail "the templates did not load"
}

token=jeton-$RANDOM$RANDOM
sign_in_to_templates "$token"
use_long_speech
foreign=0c0ffee0-0000-4000-8000-000000000001

# ---- First run: killed in the middle of a take ----
start_with_templates
xdotool key ctrl+alt+d
wait_until 10 grep -q 'audio de test : ' "$agent_log" || fail "the take did not start"
began=$(now_ms)
wait_until 10 only_recording || fail "no recording in the vault"
take_a=$(only_recording)
wait_until 15 bash -c "[ \$(stat -c %s '$vault/$take_a.pcm') -ge 128000 ]" || fail "the take does not grow on the disk"
before_kill=$(size_of "$vault/$take_a.pcm")
recorded_ms=$(($(now_ms) - began))
kill_agent
after_kill=$(size_of "$vault/$take_a.pcm")
kept "$take_a" || fail "the killed take is not in the vault: $(ls -l "$vault")"
# Every chunk is on the disk as soon as it is captured: what was there before the kill stays, and the file
# lacks at most the chunk of 250 ms being captured (and the one being drained) against the time recorded.
[ "$after_kill" -ge "$before_kill" ] || fail "the .pcm shrank from $before_kill to $after_kill bytes"
[ $((after_kill % 2)) = 0 ] || fail "the .pcm ends in half a sample: $after_kill bytes"
at_least=$(((recorded_ms - 500) * 32))
[ "$after_kill" -ge "$at_least" ] ||
    fail "the .pcm holds $after_kill bytes after $recorded_ms ms of recording, under $at_least"
jq -e --arg id "$take_a" '.audioId == $id and .account == "standin@quorvel.example" and (has("m4a") | not)' \
    "$vault/$take_a.json" >/dev/null || fail "metadata of the killed take: $(cat "$vault/$take_a.json")"
expect_eq "$(stat -c %a "$vault/$take_a.pcm")" 600 "the killed take's permissions"
echo "killed after ${recorded_ms} ms of recording: ${after_kill} bytes kept (${before_kill} seen before the kill)"

# A recording of another account, old enough to be swept at once.
printf '{"account":"autre@quorvel.example","audioId":"%s","createdAt":"2026-01-05T08:00:00.000Z","reportId":null}' \
    "$foreign" >"$vault/$foreign.json"
head -c 64000 /dev/zero >"$vault/$foreign.pcm"

# ---- Second run: the killed take is delivered; the next take is killed in its report job ----
# The registration's answer is held back, so that the journey sees the copy on the disk while the server
# already has the audio and its registration.
script_route '{"route": "setReportAudio", "delayMs": 4000}'
start_with_templates
wait_until 40 audio_registered "$take_a" || fail "the killed take was not registered: $(server_audios)"
read -r report_a _ path_a < <(server_audios | grep " $take_a ")
expect_eq "$(stored_bytes "$path_a")" "$((after_kill + 44))" "bytes stored for the killed take (WAV of the .pcm)"
kept "$take_a" || fail "the copy was deleted before its registration was answered"
wait_until 15 gone "$take_a" || fail "the delivered copy stays in the vault"
expect_eq "$(delivered_lines)" 1 "deliveries of the second start"
wait_until 5 grep -q "enregistrée sous un autre compte (autre@quorvel.example)" "$agent_log" ||
    fail "the other account's recording was not refused"
kept "$foreign" || fail "the other account's recording left the vault"
script_route '{"route": "setReportAudio", "reply": "clear"}'
echo "the killed take reached report $report_a at $path_a"

# The take's audio upload never ends, and the agent is killed while its job waits for it.
script_route '{"route": "PUT storage", "reply": "hang"}'
puts_before=$(put_count)
xdotool key ctrl+alt+d
wait_until 10 only_recording || fail "no recording for the second take"
take_b=$(only_recording)
wait_until 15 bash -c "[ \$(stat -c %s '$vault/$take_b.pcm') -ge 96000 ]" || fail "the second take does not grow"
xdotool key ctrl+alt+d
wait_until 20 bash -c "$(declare -f call put_count); token=$token base=$base; [ \$(put_count) -gt $puts_before ]" ||
    fail "the job did not start the upload"
kill_agent
kept "$take_b" || fail "the job's copy is not in the vault: $(ls -l "$vault")"
report_b=$(jq -r '.reportId // empty' "$vault/$take_b.json")
[ -n "$report_b" ] || fail "the job's copy names no report: $(cat "$vault/$take_b.json")"
audio_registered "$take_b" && fail "the hung upload's audio is registered"

# ---- Third run: the job's copy is delivered under the job's report ----
script_route '{"route": "PUT storage", "reply": "clear"}'
start_with_templates
wait_until 40 audio_registered "$take_b" || fail "the job's copy was not registered: $(server_audios)"
wait_until 15 gone "$take_b" || fail "the job's copy stays in the vault"
read -r registered_b _ path_b < <(server_audios | grep " $take_b ")
expect_eq "$registered_b" "$report_b" "the report of the job's copy"
[ -n "$(stored_bytes "$path_b")" ] || fail "nothing stored at $path_b"
kept "$foreign" || fail "the other account's recording left the vault"
call standin/files | grep -q "$foreign" && fail "the other account's recording reached the server"
server_audios | grep -q "$foreign" && fail "the other account's recording was registered"
echo "the job's copy reached report $report_b at $path_b"
