# A dictation with no program to take it: the paste fails and the widget's card keeps the text. The doctor copies
# it, edits it, dictates into it, then clicks in the editor and « Insérer » puts the edited text there.
source "$(dirname "$JOURNEY")/dictation-lib.sh"

token=jeton-$RANDOM$RANDOM
start_standin "$token"
sign_in "$base" "$token"
duration=$(speak_french "$work/dictee.wav")
cp "$work/dictee.wav" "$work/ajout.wav"
# The first take, then the one dictated into the card.
export QUORVEL_AGENT_TEST_AUDIO="$work/dictee.wav;$work/ajout.wav"

start_agent
wait_until 15 grep -q 'start-up: sign-in' "$agent_log" || fail "the agent did not finish starting"
card_text() { evaluate index.html 'document.getElementById("text").value'; }
json_of() { node -e 'console.log(JSON.stringify(process.argv[1]))' "$1"; }
card_holds() { [ "$(card_text)" = "$(json_of "$1")" ]; }
# Clicks the centre of an element of the widget's page, as the doctor's pointer would.
click_in_widget() {
    local widget x y w h left top
    widget=$(widget_window)
    read -r x y w h < <(geometry "$widget")
    read -r left top < <(evaluate index.html "(() => { const r = document.getElementById('$1').getBoundingClientRect();
        return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2); })()" | tr -d '"')
    xdotool mousemove $((x + left)) $((y + top)) click 1
}
pressed_count() { [ "$(log_count 'shortcut pressed: Ctrl+Alt+d')" -ge "$1" ]; }
take() {
    local before
    before=$(log_count 'shortcut pressed: Ctrl+Alt+d')
    xdotool key ctrl+alt+d
    wait_until 10 pressed_count $((before + 1)) || fail "the take did not start"
    sleep "$(awk -v d="$duration" 'BEGIN { print d + 0.5 }')"
    xdotool key ctrl+alt+d
}

take
wait_until 20 card_holds "$standin_text" || fail "no card with the text: $(card_text)"
log_file=$work/home/.state/QuorvelAgent/insertions.jsonl
grep -q '"outcome":"failed_not_pasted"' "$log_file" || fail "insertion log: $(cat "$log_file")"
screenshot card >/dev/null

click_in_widget copy
wait_until 5 bash -c "[ \"\$(xclip -o -selection clipboard)\" = '$standin_text' ]" || fail "« Copier » did not copy the text"

# A click in the text gives the widget the keyboard; what the doctor types and dictates lands in the card.
click_in_widget text
wait_until 10 bash -c "[ \"\$(xdotool getactivewindow)\" = $(widget_window) ]" || fail "the card did not take the keyboard"
xdotool key ctrl+End
xdotool type --delay 20 " Vu ce jour."
wait_until 10 card_holds "$standin_text Vu ce jour." || fail "typing did not reach the card: $(card_text)"
take
edited="$standin_text Vu ce jour. $standin_text"
wait_until 20 card_holds "$edited" || fail "the dictation did not reach the card: $(card_text)"

# The editor opens and takes the keyboard; « Insérer » puts the edited text at its caret.
: >"$work/note.txt"
open_editor "$work/note.txt"
click_in_widget insert
wait_until 15 bash -c "xdotool getwindowname $editor | grep -q '^\*'" || fail "« Insérer » wrote nothing in mousepad"
wait_until 10 bash -c "[ \$(wc -l <'$log_file') -ge 2 ]" || fail "no log line for « Insérer »"
tail -n1 "$log_file" | grep -q '"mode":"manual"' || fail "insertion log: $(tail -n1 "$log_file")"
xdotool key ctrl+s
wait_until 10 test -s "$work/note.txt" || fail "mousepad did not save"
expect_eq "$(cat "$work/note.txt")" "$edited" "the editor's text"
