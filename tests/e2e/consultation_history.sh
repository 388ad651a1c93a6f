# A screen capture becomes an attachment of the consultation and a cancelled one adds nothing; the history panel
# lists the server's reports, finds one by its patient, opens it and deletes another; an agenda read from a capture
# gives consultations that are created on the server in the order of their hours.
source "$(dirname "$JOURNEY")/dictation-lib.sh"

call() { curl -s -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d "$2" "$base/$1"; }
server_reports() { call getReports '{}'; }
report_of() { call getReport "{\"reportId\": \"$1\"}"; }
captures_on_server() { server_reports | grep -o '"filename":"Capture [0-9.]*jpg"' | wc -l; }
click() { evaluate index.html "(() => { const e = $1; if (!e) return false; e.click(); return true; })()" | grep -qx true; }
# The names that the history shows; cards kept aside for a later drawing are hidden.
history_names() {
    evaluate index.html '[...document.querySelectorAll("#hlist .hname")].filter((n) => n.offsetParent !== null)
        .map((n) => n.textContent).join("|")' | tr -d '"'
}
history_shows() { history_names | grep -q -- "$1"; }
history_lacks() { ! history_names | grep -q -- "$1"; }

overlays_shown_above() { [ "$(grep -c 'capture: choosing an area' "$agent_log")" -gt "$1" ]; }
# Drags over the capture's overlay once it holds the pointer; with "escape", leaves it by the Escape key.
choose_area() {
    local before=$1
    wait_until 10 overlays_shown_above "$before" ||
        fail "the capture's overlay did not take the screen"
    if [ "${2:-}" = escape ]; then
        xdotool key Escape
    else
        xdotool mousemove 60 60 mousedown 1 mousemove 200 150 mousemove 320 240 mouseup 1
    fi
}

token=jeton-$RANDOM$RANDOM
start_standin "$token"
sign_in "$base" "$token"
for report in "r-martin MARTIN Claire" "r-durand DURAND Paul" "r-leroy LEROY Anne"; do
    read -r id last first <<<"$report"
    call setReport "{\"reportId\": \"$id\", \"title\": \"$last $first\", \"content\": \"Compte rendu de $first.\",
        \"status\": \"completed\"}" >/dev/null
done

start_agent
wait_until 15 grep -q 'start: ' "$agent_log" || fail "the agent did not finish starting"

# A capture of a zone of the screen goes to the consultation; a capture left by Escape adds nothing.
click 'document.getElementById("capture")' || fail "no capture button"
choose_area 0
captures_are() { [ "$(captures_on_server)" = "$1" ]; }
wait_until 20 captures_are 1 || fail "the capture did not reach the server: $(server_reports)"
screenshot capture-added >/dev/null
click 'document.getElementById("capture")' || fail "no capture button"
choose_area 1 escape
wait_until 10 grep -q 'capture annulée' "$agent_log" || fail "the cancelled capture was not noted"
expect_eq "$(captures_on_server)" 1 "captures on the server after a cancelled one"

# The history lists the three reports, finds Durand by a part of his name, and opens his report.
click 'document.getElementById("history")' || fail "no history button"
wait_until 10 history_shows "MARTIN Claire" || fail "the history does not list the reports: $(history_names)"
history_shows "DURAND Paul" && history_shows "LEROY Anne" || fail "the history misses a report: $(history_names)"
click 'document.getElementById("hsearch")' || fail "no search button"
evaluate index.html '(() => { const q = document.getElementById("hquery"); q.value = "dura";
    q.dispatchEvent(new Event("input")); return true; })()' >/dev/null
wait_until 10 history_lacks "MARTIN Claire" || fail "the search kept other patients: $(history_names)"
expect_eq "$(history_names)" "DURAND Paul" "the history's search"
screenshot history-search >/dev/null
click '[...document.querySelectorAll("#hlist .hitem")].find((c) => c.offsetParent && c.textContent.includes("DURAND"))' ||
    fail "no card for Durand"
session_label() { evaluate index.html 'document.getElementById("session").textContent' | tr -d '"'; }
session_shows() { session_label | grep -q -- "$1"; }
wait_until 10 session_shows DURAND || fail "Durand's report did not open: $(session_label)"

# Leroy's report is chosen and deleted, after the confirming second press. The panel is open, or comes back, with
# the last search, which the doctor ends first.
page_true index.html 'document.getElementById("hlist").offsetParent !== null' ||
    click 'document.getElementById("history")' || fail "no history button"
wait_until 10 history_shows "DURAND Paul" || fail "the history did not show the search: $(history_names)"
click 'document.getElementById("hcancel")' || fail "no button to end the search"
wait_until 10 history_shows "LEROY Anne" || fail "the search did not end: $(history_names)"
click 'document.getElementById("hselect")' || fail "no select button"
click '[...document.querySelectorAll("#hlist .hitem")].find((c) => c.offsetParent && c.textContent.includes("LEROY"))' ||
    fail "no card for Leroy"
click 'document.getElementById("hdelete")' && click 'document.getElementById("hdelete")' || fail "no delete button"
deleted() { report_of "$1" | grep -q deletedAt; }
wait_until 10 deleted r-leroy ||
    fail "Leroy's report was not deleted: $(report_of r-leroy)"
wait_until 10 history_lacks "LEROY Anne" || fail "the history still lists the deleted report: $(history_names)"
deleted r-martin && fail "another report was deleted"
screenshot history-deleted >/dev/null

# The agenda read from a capture lists three patients out of order; they are created by their hours.
day=$(date -d tomorrow +%F)
call standin/script "{\"route\": \"parseAgendaScreenshot\", \"json\": {\"appointments\": [
    {\"patientName\": \"BERNARD Luc\", \"date\": \"$day\", \"time\": \"11:00\"},
    {\"patientName\": \"ROUX Marie\", \"date\": \"$day\", \"time\": \"08:30\"},
    {\"patientName\": \"PETIT Jean\", \"date\": \"$day\", \"time\": \"10:00\"}]}}" >/dev/null
click 'document.getElementById("hmore")' && click 'document.getElementById("hprepare")' ||
    fail "no way to prepare consultations"
before=$(grep -c 'capture: choosing an area' "$agent_log")
click 'document.getElementById("pcapture")' || fail "no agenda capture button"
choose_area "$before"
wait_until 20 page_true index.html 'document.querySelectorAll("#prows .prow").length === 3' ||
    fail "the agenda's appointments are not offered for checking"
screenshot agenda-read >/dev/null
click 'document.getElementById("pgo")' || fail "no create button"
prepared_titles() {
    call standin/received '{"route": "setReport"}' | grep -o '"title":"[A-Z]* [A-Za-z]*"' |
        grep -E 'BERNARD|ROUX|PETIT' | cut -d'"' -f4 | paste -sd'|'
}
created_by_hour() { [ "$(prepared_titles)" = "ROUX Marie|PETIT Jean|BERNARD Luc" ]; }
wait_until 20 created_by_hour ||
    fail "the prepared consultations were not created in the order of their hours: $(prepared_titles)"
wait_until 10 history_shows "ROUX Marie" || fail "the history does not list the prepared consultations: $(history_names)"
screenshot prepared >/dev/null
