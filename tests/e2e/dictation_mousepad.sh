# Ctrl+Alt+D, speech, Ctrl+Alt+D: the words of the stand-in's realtime service show in the widget while the doctor
# speaks, and its text lands at the caret of mousepad, verified and spaced for its place, while the doctor's
# clipboard stays theirs and the keyboard never leaves the editor.
source "$(dirname "$JOURNEY")/dictation-lib.sh"

window_title() { xdotool getwindowname "$1"; }
# Whether the element of the page shows the realtime service's words.
shows_words() { evaluate "$1" "document.getElementById('$2').textContent" | grep -q 'Texte de remplacement'; }

token=jeton-$RANDOM$RANDOM
start_standin "$token"
sign_in "$base" "$token"
duration=$(speak_french "$work/dictee.wav")
export QUORVEL_AGENT_TEST_AUDIO=$work/dictee.wav

# The note already holds a sentence begun, without a space after its last word, and the caret stands at its end.
printf 'Genou droit' >"$work/note.txt"
open_editor "$work/note.txt"

start_agent
wait_until 15 grep -q 'start: ' "$agent_log" || fail "the agent did not finish starting"
expect_eq "$(active_window)" "$editor" "the window in front once the agent runs"
xdotool key ctrl+End

printf 'presse-papiers du médecin' | xclip -selection clipboard
wait_until 5 bash -c '[ "$(xclip -o -selection clipboard)" = "presse-papiers du médecin" ]' || fail "xclip did not copy"
watch_focus

started=$(now_ms)
xdotool key ctrl+alt+d
wait_until 10 grep -q 'audio de test : ' "$agent_log" || fail "the take did not start"
# The words come back while the doctor speaks, in the widget's strip and in the live bubble.
wait_until 5 shows_words index.html status || fail "no words in the widget while speaking"
wait_until 5 shows_words live.html text || fail "no words in the live bubble while speaking"
# The sample plays in real time: the doctor speaks for as long as it lasts.
sleep "$(awk -v d="$duration" -v spent=$(($(now_ms) - started)) 'BEGIN { s = d + 0.5 - spent / 1000; print (s > 0 ? s : 0) }')"
pressed=$(now_ms)
xdotool key ctrl+alt+d

log_file=$work/home/.state/QuorvelAgent/insertions.jsonl
# Mousepad marks its title with "*" as soon as its text changed.
wait_until 15 bash -c "xdotool getwindowname $editor | grep -q '^\*'" || fail "nothing landed in mousepad"
in_editor=$(($(now_ms) - pressed))
wait_until 10 test -s "$log_file" || fail "no insertion log"
logged=$(($(now_ms) - pressed))
screenshot dictation >/dev/null

grep -q '"outcome":"inserted_verified"' "$log_file" || fail "insertion log: $(cat "$log_file")"
expect_eq "$(xclip -o -selection clipboard)" "presse-papiers du médecin" "the doctor's clipboard"
expect_eq "$(sort -u "$work/focus.log")" "$editor" "the windows that had the keyboard"

xdotool key ctrl+s
# The note held its first words already: the title's mark going away says that the new text is on the disk.
wait_until 10 bash -c "! xdotool getwindowname $editor | grep -q '^\*'" || fail "mousepad did not save"
# Read through accessibility, the caret's place gave the text its space and its lower-case start.
expect_eq "$(cat "$work/note.txt")" "Genou droit $standin_continuing" "the editor's text"
echo "second press to text in mousepad: ${in_editor} ms; to the insertion log: ${logged} ms"
echo "insertion: $(cat "$log_file")"
