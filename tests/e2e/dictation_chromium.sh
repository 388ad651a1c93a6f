# Ctrl+Alt+D, speech, Ctrl+Alt+D with a page focused in Chromium: the stand-in extension, linked through the host
# program that the agent registered, writes the text at the caret of the page's field. The doctor's clipboard is
# never used, and the insertion log says that the extension wrote and read back the text.
: "${E2E_WEB_HOST:?the host program}" "${E2E_STANDIN_EXTENSION:?the stand-in extension}"
source "$(dirname "$JOURNEY")/dictation-lib.sh"

token=jeton-$RANDOM$RANDOM
start_standin "$token"
sign_in "$base" "$token"
duration=$(speak_french "$work/dictee.wav")
export QUORVEL_AGENT_TEST_AUDIO=$work/dictee.wav

# A record page on loopback: a field that already holds text, with the caret inside it.
mkdir -p "$work/page"
cat >"$work/page/dossier.html" <<'PAGE'
<!doctype html><meta charset="utf-8"><title>Dossier</title>
<textarea id="note" rows="8" cols="80">Motif : 
Fin</textarea>
<script>
const note = document.getElementById("note");
note.focus();
note.setSelectionRange(8, 8);
</script>
PAGE
serve_page dossier.html
make_browser_home
start_agent
wait_until 15 grep -q 'start: ' "$agent_log" || fail "the agent did not finish starting"
# Start-up writes the browsers' host entries on a task of their own.
wait_until 10 test -f "$browser_home/NativeMessagingHosts/example.quorvel.agent.json" || fail "the host is not registered"

open_chromium dossier.html
wait_until 30 page 'document.activeElement.id === "note" || null' || fail "the page's field has no focus"

printf 'presse-papiers du médecin' | xclip -selection clipboard
wait_until 5 bash -c '[ "$(xclip -o -selection clipboard)" = "presse-papiers du médecin" ]' || fail "xclip did not copy"
watch_focus

xdotool key ctrl+alt+d
wait_until 10 grep -q 'audio de test : ' "$agent_log" || fail "the take did not start"
sleep "$(awk -v d="$duration" 'BEGIN { print d + 0.5 }')"
xdotool key ctrl+alt+d

log_file=$work/home/.state/QuorvelAgent/insertions.jsonl
# The extension read the caret for the formatting: after "Motif : " the sentence goes on, in lower case.
expected=$(printf 'Motif : %s\nFin' "${standin_continuing}" | node -e 'process.stdin.on("data", (d) => console.log(JSON.stringify(String(d))))')
field_holds_text() { [ "$(page 'document.getElementById("note").value')" = "$expected" ]; }
wait_until 20 field_holds_text ||
    fail "the page's field holds $(page 'document.getElementById("note").value')"
wait_until 10 test -s "$log_file" || fail "no insertion log"
screenshot dictation_chromium >/dev/null

expect_eq "$(wc -l <"$log_file")" 1 "insertion log lines"
grep -q '"outcome":"inserted_verified"' "$log_file" || fail "insertion log: $(cat "$log_file")"
grep -q '"verifyMethod":"web_extension"' "$log_file" || fail "not written by the extension: $(cat "$log_file")"
grep -q '"destinationBundleId":"org.chromium.Chromium"' "$log_file" || fail "destination: $(cat "$log_file")"
expect_eq "$(page 'document.getElementById("note").selectionStart')" "$((8 + ${#standin_text}))" "the caret after the text"
expect_eq "$(xclip -o -selection clipboard)" "presse-papiers du médecin" "the doctor's clipboard"
expect_eq "$(sort -u "$work/focus.log")" "$browser_window" "the windows that had the keyboard"
echo "insertion: $(cat "$log_file")"
