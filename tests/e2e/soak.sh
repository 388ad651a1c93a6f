# Many short takes into mousepad, one after another, while the agent's memory, threads and open descriptors are
# sampled; on the way the sound server, the accessibility bus, the browser and the server are each taken away and
# brought back. A take made while one is away never shows as done, and once it is back a take lands again.
# E2E_SOAK_TAKES sets the number of takes (at least 20); samples come every E2E_SOAK_EVERY takes.
: "${E2E_WEB_HOST:?the host program}" "${E2E_STANDIN_EXTENSION:?the stand-in extension}"
source "$(dirname "$JOURNEY")/dictation-lib.sh"
source "$(dirname "$JOURNEY")/soak-lib.sh"

takes=${E2E_SOAK_TAKES:-20}
every=${E2E_SOAK_EVERY:-5}
[ "$takes" -ge 20 ] || fail "a soak needs at least 20 takes, not $takes"
# The first takes warm the agent up (the web views' caches, the allocator's arenas, the pools' threads): growth is
# measured from the sample after them.
warm=$((takes / 6 / every * every))
[ "$warm" -ge "$every" ] || warm=$every

token=jeton-$RANDOM$RANDOM
start_standin "$token"
standin_pid=${pids[-1]}
standin_port=${base##*:}
sign_in "$base" "$token"
start_sound_server
# A short sentence, yet voice enough for the stand-in's twelve words: a text longer than the voice could say is
# taken for invented and never written.
espeak-ng -v fr -s 170 -w "$work/phrase.wav" "Patiente de soixante ans, douleur thoracique."
ffmpeg -v error -i "$work/phrase.wav" -af apad=pad_dur=1.5 "$work/phrase-then-silence.wav"
duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$work/phrase.wav")
# A folder of test audio: emptied, it leaves the takes to the microphone of the sound server.
mkdir -p "$work/audio"
cp "$work/phrase.wav" "$work/audio/"
export QUORVEL_AGENT_TEST_AUDIO=$work/audio

: >"$work/note.txt"
open_editor "$work/note.txt"
editor_pid=${pids[-1]}
start_record_page
browser_home=$work/home/.config/chromium
mkdir -p "$browser_home"
start_agent
wait_until 15 grep -q 'start: ' "$agent_log" || fail "the agent did not finish starting"
watch_done_marks
start_browser
bring_editor_forward

# When each service goes away and comes back, in takes: spread over the run, after the warm-up.
losses=(sound browser server accessibility)
loss_at=()
for i in 0 1 2 3; do loss_at+=($((warm + (takes - warm) * (i + 1) / 6))); done

echo "take memory_kb web_helpers_kb threads descriptors" >"$work/samples.txt"
take_count=0
while [ "$take_count" -lt "$takes" ]; do
    for i in 0 1 2 3; do
        [ "${loss_at[$i]}" = "$take_count" ] && lose_and_return "${losses[$i]}"
    done
    take_into_editor
    take_count=$((take_count + 1))
    if [ $((take_count % every)) = 0 ] || [ "$take_count" = 1 ]; then sample "$take_count"; fi
done
cat "$work/samples.txt"
check_flat "$warm"
echo "soak of $takes takes: $(count_outcome inserted_verified) verified insertions, $failed_takes takes refused while a service was away"
