# Text selected in mousepad becomes a note of the consultation by Ctrl+Alt+C, never the doctor's older clipboard
# text; the doctor then opens the note in the widget, types into it, and the change reaches the server.
source "$(dirname "$JOURNEY")/dictation-lib.sh"

# Every report that the stand-in holds, as JSON.
server_reports() { curl -s -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d '{}' "$base/getReports"; }
server_has() { server_reports | grep -q -- "$1"; }

# The text of the panel's note cards, one a line.
panel_notes() {
    evaluate index.html '[...document.querySelectorAll(".note")].map((n) => n.innerText.trim()).join("\n")' | tr -d '"'
}

token=jeton-$RANDOM$RANDOM
start_standin "$token"
sign_in "$base" "$token"

selected="Genou droit : douleur depuis trois jours"
printf '%s' "$selected" >"$work/lettre.txt"
open_editor "$work/lettre.txt"

start_agent
wait_until 15 grep -q 'start: ' "$agent_log" || fail "the agent did not finish starting"

printf 'presse-papiers du médecin' | xclip -selection clipboard
wait_until 5 bash -c '[ "$(xclip -o -selection clipboard)" = "presse-papiers du médecin" ]' || fail "xclip did not copy"

xdotool key ctrl+a
xdotool key ctrl+alt+c
wait_until 15 grep -q 'consultation : note de 40 caractères, 1 au total' "$agent_log" || fail "no note was added"
wait_until 15 server_has "$selected" || fail "the note did not reach the server: $(server_reports)"
panel_shows() { panel_notes | grep -qF -- "$1"; }
wait_until 10 panel_shows "$selected" ||
    fail "the panel does not show the note: $(panel_notes)"
server_has 'presse-papiers du médecin' && fail "the old clipboard text reached the server"
expect_eq "$(xclip -o -selection clipboard)" "presse-papiers du médecin" "the doctor's clipboard"
screenshot selection-added >/dev/null

# The doctor clicks the note, types at its end and closes it with Ctrl+Enter.
window=$(widget_window)
read -r wx wy _ _ < <(geometry "$window")
read -r nx ny < <(evaluate index.html '(() => { const r = document.querySelector(".note").getBoundingClientRect();
    return `${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`; })()' | tr -d '"')
xdotool mousemove "$((wx + nx))" "$((wy + ny))" click 1
wait_until 10 evaluate index.html 'document.activeElement?.tagName === "TEXTAREA"' ||
    fail "the note did not open for typing"
wait_until 5 bash -c "[ \"\$(xdotool getactivewindow)\" = $window ]" || fail "the widget did not take the keyboard"
xdotool type --delay 20 " et gonflement"
xdotool key ctrl+Return
wait_until 10 grep -q 'consultation : note modifiée' "$agent_log" || fail "the typed note was not kept"
wait_until 15 server_has "$selected et gonflement" || fail "the typed note did not reach the server: $(server_reports)"
wait_until 5 bash -c "[ \"\$(xdotool getactivewindow)\" = $editor ]" || fail "the keyboard did not go back to mousepad"
screenshot note-typed >/dev/null

# Two files dragged together from another window and dropped on the widget both end in the report.
: "${E2E_DRAG_SOURCE:?the drag source program}"
printf '%%PDF-1.4 radiographie' >"$work/Radio genou.pdf"
printf 'jpeg' >"$work/photo.jpg"
"$E2E_DRAG_SOURCE" "$work/Radio genou.pdf" "$work/photo.jpg" >"$work/drag.log" 2>&1 &
pids+=($!)
wait_until 15 xdotool search --onlyvisible --name '^drag-source$' || fail "the drag source did not open"
read -r px py pw ph < <(geometry "$window")
xdotool mousemove 120 120 mousedown 1
for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove "$((120 + (px + pw / 2 - 120) * step / 8))" "$((120 + (py + ph / 2 - 120) * step / 8))"
    sleep 0.05  # Each move is one motion event of the drag: the window system needs them one after another.
done
xdotool mouseup 1
wait_until 20 bash -c "$(declare -f server_reports); token=$token base=$base; server_reports | grep -q 'Radio genou.pdf' &&
    server_reports | grep -q 'photo.jpg'" || fail "the dropped files did not both reach the report: $(server_reports)"
screenshot files-dropped >/dev/null
