# On a laptop screen the history, and then the tallest consultation panel (its report unfolded, four notes unfolded
# under it and one of them open for typing), stand whole on the screen: their lists scroll inside them, and their
# headers and the pill below them are in reach.
source "$(dirname "$JOURNEY")/dictation-lib.sh"
scale=${QT_SCALE_FACTOR:-1}

call() { curl -s -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d "$2" "$base/$1"; }
click() { evaluate index.html "(() => { const e = $1; if (!e) return false; e.click(); return true; })()" | grep -qx true; }
session_shows() { evaluate index.html 'document.getElementById("session").textContent' | grep -q -- "$1"; }

token=jeton-$RANDOM$RANDOM
start_standin "$token"
sign_in "$base" "$token"
notes=
for i in 1 2 3 4; do
    notes+="${notes:+,}{\"id\": \"n$i\", \"type\": \"note\", \"createdAt\": \"2026-03-10T08:1$i:00Z\",
        \"content\": \"Note $i : douleur thoracique atypique depuis trois semaines, sans dyspnée.\"}"
done
report="Patiente de 67 ans adressée pour douleurs thoraciques atypiques. Examen clinique sans particularité."
call setReport "{\"reportId\": \"r-martin\", \"title\": \"MARTIN Claire\", \"content\": \"$report $report $report\",
    \"status\": \"completed\", \"attachments\": [$notes]}" >/dev/null

start_agent
wait_until 15 grep -q 'start: ' "$agent_log" || fail "the agent did not finish starting"
window=$(widget_window)
read -r screen_width screen_height < <(screen_size)
on_screen() {
    read -r x y width height < <(geometry "$window")
    [ "$y" -ge 0 ] && [ $((y + height)) -le "$screen_height" ] && [ $((x + width)) -le "$screen_width" ]
}
# A panel's header lies inside its frame, and the pill whole 6 points under the frame.
panel_whole() {
    page_true index.html "(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        const [panel, head, pill] = ['$1', '$2', 'pill'].map(box);
        return panel.top >= 4 && head.top >= panel.top && Math.round(pill.top - panel.bottom) === 6 &&
            Math.round(pill.height) === 94 && pill.bottom <= innerHeight - 4;
    })()"
}

click 'document.getElementById("history")' || fail "no history button"
martin='[...document.querySelectorAll("#hlist .hitem")].find((c) => c.offsetParent && c.textContent.includes("MARTIN"))'
wait_until 10 page_true index.html "$martin !== undefined" || fail "the history does not list Martin's report"
wait_until 10 on_screen || fail "the history runs off the ${screen_width}x$screen_height screen: $(geometry "$window")"
panel_whole hpanel hhead || fail "the history's header or the pill is cut"
echo "history at $(geometry "$window"): $(screenshot "history-$scale")"
click "$martin" || fail "no card for Martin"
wait_until 10 session_shows MARTIN || fail "Martin's report did not open"
wait_until 10 click 'document.querySelector("#notes .section")' || fail "no line for the notes"
wait_until 10 page_true index.html 'document.querySelectorAll("#notes [data-openable=note]").length === 4' ||
    fail "the notes did not unfold"
page_true index.html 'document.querySelector(".note.report.unfolded") !== null' ||
    click 'document.querySelector(".note.report")' || fail "no report card"
wait_until 10 page_true index.html 'document.querySelector(".note.report.unfolded") !== null' ||
    fail "the report card did not unfold"

# The doctor clicks the last note, brought into view by the list's own scrolling.
evaluate index.html '[...document.querySelectorAll("#notes [data-openable=note]")].at(-1).scrollIntoView()' >/dev/null
read -r wx wy _ _ < <(geometry "$window")
read -r nx ny < <(evaluate index.html '(() => {
    const r = [...document.querySelectorAll("#notes [data-openable=note]")].at(-1).getBoundingClientRect();
    return `${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`; })()' | tr -d '"')
xdotool mousemove "$((wx + nx * scale))" "$((wy + ny * scale))" click 1
wait_until 10 evaluate index.html 'document.activeElement?.tagName === "TEXTAREA"' || fail "the note did not open"

wait_until 10 on_screen || fail "the widget runs off the ${screen_width}x$screen_height screen: $(geometry "$window")"
read -r x y width height < <(geometry "$window")
# In the page, in points: the panel from the window's top, its list scrolling, the open note in view, the pill whole
# under the panel.
expect_eq "$(evaluate index.html '(() => {
    const box = (e) => e.getBoundingClientRect();
    const [panel, list, head, pill] = ["panel", "notes", "phead", "pill"].map((id) => box(document.getElementById(id)));
    const open = box(document.querySelector(".note.open"));
    const notes = document.getElementById("notes");
    return [panel.top >= 4, head.top >= panel.top, notes.scrollHeight > notes.clientHeight,
        open.top >= list.top && open.bottom <= list.bottom, Math.round(pill.top - panel.bottom) === 6,
        Math.round(pill.height) === 94, pill.bottom <= innerHeight - 4].join(" ");
})()' | tr -d '"')" "true true true true true true true" "panel, header, scrolling list, open note and pill"
echo "widget at $x,$y ${width}x$height on ${screen_width}x$screen_height, scale $scale: $(screenshot "short-screen-$scale")"
