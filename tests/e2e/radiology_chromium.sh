# A radiology exam open in a Chromium page: the stand-in extension announces it, the agent follows it, Ctrl+Alt+E
# prepares it, and a dictation with Ctrl+Alt+D, speech, Ctrl+Alt+D is written into the exam's report at its caret,
# formatted for its place, through the extension alone: the doctor's clipboard is never used and the keyboard stays
# in the browser. The stand-in account has no exam template, so the report is filled by the dictation alone.
: "${E2E_WEB_HOST:?the host program}" "${E2E_STANDIN_EXTENSION:?the stand-in extension}"
source "$(dirname "$JOURNEY")/dictation-lib.sh"

token=jeton-$RANDOM$RANDOM
start_standin "$token"
sign_in "$base" "$token"
duration=$(speak_french "$work/dictee.wav")
export QUORVEL_AGENT_TEST_AUDIO=$work/dictee.wav

# The radiology system's exam page on loopback: the exam, and its report with the caret at its end.
mkdir -p "$work/page"
cat >"$work/page/examen.html" <<'PAGE'
<!doctype html><meta charset="utf-8"><title>Xplore · IRM genou droit</title>
<div id="exam" data-exam-key="exa:1234" data-exam="IRM genou droit" data-modality="MR" data-patient="DUPONT Jean"
     data-dossier="D-77">IRM genou droit · DUPONT Jean</div>
<textarea id="report" rows="12" cols="80">**Indication**
Gonalgie droite.

**Résultats**
</textarea>
<script>
const report = document.getElementById("report");
report.focus();
report.setSelectionRange(report.value.length, report.value.length);
</script>
PAGE
serve_page examen.html
make_browser_home
start_agent
wait_until 15 grep -q 'start: ' "$agent_log" || fail "the agent did not finish starting"

open_chromium examen.html

# The page announces its exam once it has loaded with the extension linked; the key itself is never logged.
until grep -q 'examen : changement reçu de l.extension' "$agent_log"; do
    page 'location.reload(), true' >/dev/null 2>&1 || true
    wait_until 5 grep -q 'examen : changement reçu de l.extension' "$agent_log" && break
    [ "$SECONDS" -lt 120 ] || fail "the agent heard of no exam"
done
wait_until 30 page 'document.activeElement.id === "report" || null' || fail "the report has no focus"
if grep -q 'exa:1234' "$agent_log"; then fail "the exam key was logged"; fi

# Ctrl+Alt+E prepares the exam: it gets its consultation, and the server is asked for its template.
xdotool key ctrl+alt+e
wait_until 15 grep -q 'examen : .* (MR), demande' "$agent_log" || fail "the exam was not prepared"
wait_until 15 grep -q 'consultation commencée' "$agent_log" || fail "the prepared exam has no consultation"

printf 'presse-papiers du médecin' | xclip -selection clipboard
wait_until 5 bash -c '[ "$(xclip -o -selection clipboard)" = "presse-papiers du médecin" ]' || fail "xclip did not copy"
watch_focus

xdotool key ctrl+alt+d
wait_until 10 grep -q 'audio de test : ' "$agent_log" || fail "the take did not start"
sleep "$(awk -v d="$duration" 'BEGIN { print d + 0.5 }')"
xdotool key ctrl+alt+d

expected=$(printf '**Indication**\nGonalgie droite.\n\n**Résultats**\n%s' "$standin_text" |
    node -e 'process.stdin.on("data", (d) => console.log(JSON.stringify(String(d))))')
report_holds_text() { [ "$(page 'document.getElementById("report").value')" = "$expected" ]; }
wait_until 30 report_holds_text || fail "the report holds $(page 'document.getElementById("report").value')"
wait_until 10 grep -q 'écrite dans Xplore' "$agent_log" || fail "no piece was written into the report"
screenshot radiology_chromium >/dev/null

expect_eq "$(xclip -o -selection clipboard)" "presse-papiers du médecin" "the doctor's clipboard"
expect_eq "$(sort -u "$work/focus.log")" "$browser_window" "the windows that had the keyboard"
if grep -q 'exa:1234' "$agent_log"; then fail "the exam key was logged"; fi
grep 'radiologie en direct' "$agent_log" | sed 's/^/agent: /'
