# A radiologist's exam open in a Chromium page: the stand-in extension announces it, the agent follows it, Ctrl+Alt+E
# prepares it (the server chooses the exam template, which goes into the exam's report), and a dictation with
# Ctrl+Alt+D, speech, Ctrl+Alt+D fills that template in the report, through the extension alone: the doctor's
# clipboard is never used and the keyboard stays in the browser. Then the foot pedal opens the « Audio » panel and
# plays the dictation while it is held.
: "${E2E_WEB_HOST:?the host program}" "${E2E_STANDIN_EXTENSION:?the stand-in extension}"
source "$(dirname "$JOURNEY")/dictation-lib.sh"

token=jeton-$RANDOM$RANDOM
start_standin "$token"
sign_in "$base" "$token"
call() { curl -s -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d "$2" "$base/$1"; }
# The account is a radiologist's on the radiology system, with one exam template; the server has kept the template
# that this doctor chose for this exam before.
exam_template='**Indication**\nxxx\n\n**Résultats**\nxxx\n\n**Conclusion**\nxxx'
call setUserSettings '{"settings": {"specialty": "radiology", "dpi": "edl"}}' | grep -q '"ok":true' ||
    fail "the stand-in kept no settings"
call standin/prompts "{\"reportPrompts\": [{\"id\": \"irm_genou\", \"name\": \"IRM du genou\", \"prompt\": \"IRM.\",
    \"customExampleOutput\": \"$exam_template\"}]}" | grep -q '"ok":true' || fail "the stand-in kept no templates"
call selectTemplateForExam '{"exam": "IRM genou droit", "chosenTemplateId": "irm_genou"}' | grep -q '"ok":true' ||
    fail "the stand-in kept no template for the exam"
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

report_value() { page 'document.getElementById("report").value'; }
as_json() { node -e 'process.stdin.on("data", (d) => console.log(JSON.stringify(String(d))))'; }
prefix='**Indication**\nGonalgie droite.\n\n**Résultats**\n'

# Ctrl+Alt+E prepares the exam: it gets its consultation, the server chooses its template, and the template goes
# into the report at its caret.
xdotool key ctrl+alt+e
wait_until 15 grep -q 'examen : .* (MR), demande' "$agent_log" || fail "the exam was not prepared"
wait_until 15 grep -q 'consultation commencée' "$agent_log" || fail "the prepared exam has no consultation"
prepared=$(printf '%b%b' "$prefix" "$exam_template" | as_json)
report_prepared() { [ "$(report_value)" = "$prepared" ]; }
wait_until 30 report_prepared || fail "the report holds $(report_value) after the preparation"
grep -q 'chablon : modèle « IRM du genou » préparé dans Xplore' "$agent_log" || fail "the template was not prepared"

printf 'presse-papiers du médecin' | xclip -selection clipboard
wait_until 5 bash -c '[ "$(xclip -o -selection clipboard)" = "presse-papiers du médecin" ]' || fail "xclip did not copy"
watch_focus

# The take starts on the template in the report, and the stop fills it there.
xdotool key ctrl+alt+d
wait_until 10 grep -q 'audio de test : ' "$agent_log" || fail "the take did not start"
wait_until 10 grep -q 'chablon : prise avec le modèle préparé « IRM du genou »' "$agent_log" ||
    fail "the take did not start on the prepared template"
report_prepared || fail "the report holds $(report_value) while the doctor speaks"
sleep "$(awk -v d="$duration" 'BEGIN { print d + 0.5 }')"
xdotool key ctrl+alt+d

filled_template=${exam_template//xxx/$standin_text}
expected=$(printf '%b%b' "$prefix" "$filled_template" | as_json)
report_filled() { [ "$(report_value)" = "$expected" ]; }
wait_until 60 report_filled || fail "the report holds $(report_value)"
wait_until 10 grep -q 'chablon : modèle rempli en' "$agent_log" || fail "the template was not filled"
screenshot radiology_chromium >/dev/null

# The foot pedal, held: the « Audio » panel opens on the page's dictation and plays it; released, it pauses. No HID
# device can be faked on this desktop: under the agent's foot-control thread a scripted bus stands in for hidapi,
# and "e2e_pedal" hands that thread one pedal report.
pedal() { evaluate index.html "__QUORVEL__.invoke('e2e_pedal', {held: $1})" >/dev/null; }
player='document.getElementById("player")'
player_state() { evaluate index.html "(p => p && [p.paused, p.currentTime, document.getElementById('aseg').textContent])($player)"; }
audio_kept() { call standin/received '{}' | grep -q '"setReportAudio"'; }
grep -q 'foot control: connected' "$agent_log" || fail "the foot-control thread found no foot control"
wait_until 30 audio_kept || fail "the take's audio was not kept on the server"
pedal true
wait_until 10 grep -q 'foot control: pedal held, « Audio » opened' "$agent_log" || fail "the pedal did not open « Audio »"
wait_until 30 page_true index.html "(p => Boolean(p && !p.paused && p.currentTime > 0))($player)" ||
    fail "the « Audio » panel does not play: $(player_state)"
page_true index.html 'document.getElementById("aseg").textContent.startsWith("Dictée · ")' ||
    fail "the panel plays something else than the dictation: $(player_state)"
pedal false
wait_until 10 page_true index.html "$player.paused" || fail "the pedal's release did not pause: $(player_state)"

expect_eq "$(xclip -o -selection clipboard)" "presse-papiers du médecin" "the doctor's clipboard"
expect_eq "$(sort -u "$work/focus.log")" "$browser_window" "the windows that had the keyboard"
if grep -q 'exa:1234' "$agent_log"; then fail "the exam key was logged"; fi
grep 'radiologie en direct' "$agent_log" | sed 's/^/agent: /'
