# The widget floats over the record program: a click on it leaves the keyboard with that program; a text field
# of the widget takes the keyboard when the page asks, keeps it while the user tabs between fields, and gives
# it back to the same program afterwards.
start_agent
: >"$work/notes.txt"  # An existing, empty file: mousepad's title gains a "*" only once something is typed in it.
open_editor "$work/notes.txt"
mousepad_window=$editor
widget=$(widget_window)
read -r x y width height < <(geometry "$widget")

# Two fields in the widget, which ask for the keyboard on a press and give it back on Escape, as the widget's
# search and note fields do.
evaluate index.html '(() => {
    for (const id of ["first", "second"]) {
        const field = document.createElement("input");
        field.id = id;
        field.style = "position:absolute; top:30px; width:60px; left:" + (id === "first" ? 150 : 230) + "px";
        field.addEventListener("pointerdown", () => __QUORVEL__.invoke("begin_input"));
        field.addEventListener("keydown", (e) => { if (e.key === "Escape") __QUORVEL__.invoke("end_input"); });
        document.body.append(field);
    }
    return true;
})()' >/dev/null

# A click on the widget acts on the page, and the keyboard stays with mousepad. The target is a plain block of
# its own: a click on the pill would start a take.
evaluate index.html '(() => {
    const block = document.createElement("div");
    block.style = "position:absolute; top:30px; left:40px; width:80px; height:24px";
    window.clicks = 0;
    block.addEventListener("click", () => window.clicks++);
    document.body.append(block);
    return true;
})()' >/dev/null
xdotool mousemove $((x + 80)) $((y + 42)) click 1
wait_until 10 bash -c "[ \"\$(node --experimental-websocket --no-warnings $E2E_DEVTOOLS $devtools_port index.html window.clicks)\" = 1 ]" ||
    fail "the click did not reach the page"
expect_eq "$(active_window)" "$mousepad_window" "keyboard owner after a click on the widget"

# The field takes the keyboard; typing lands in it, Tab moves to the next field and keeps the keyboard.
xdotool mousemove $((x + 180)) $((y + 40)) click 1
wait_until 10 bash -c "[ \"\$(xdotool getactivewindow)\" = $widget ]" || fail "the widget did not take the keyboard"
wait_until 10 bash -c "[ \"\$(node --experimental-websocket --no-warnings $E2E_DEVTOOLS $devtools_port index.html document.activeElement.id)\" = '\"first\"' ]" ||
    fail "the first field has no focus"
xdotool type --delay 30 "Dupont"
xdotool key Tab
xdotool type --delay 30 "Marie"
wait_until 10 bash -c "[ \"\$(node --experimental-websocket --no-warnings $E2E_DEVTOOLS $devtools_port index.html 'document.getElementById(\"second\").value')\" = '\"Marie\"' ]" ||
    fail "typing after Tab did not reach the second field"
expect_eq "$(evaluate index.html 'document.getElementById("first").value')" '"Dupont"' "first field"
expect_eq "$(active_window)" "$widget" "keyboard owner while editing"
if xdotool getwindowname "$mousepad_window" | grep -q '^\*'; then fail "typing for the widget reached mousepad"; fi
screenshot editing >/dev/null

# Escape ends the edit: the keyboard goes back to mousepad, and what is typed next lands there.
xdotool key Escape
wait_until 10 bash -c "[ \"\$(xdotool getactivewindow)\" = $mousepad_window ]" ||
    fail "the keyboard did not go back to mousepad: $(active_window)"
xdotool type --delay 30 "ok"
expect_eq "$(evaluate index.html 'document.getElementById("second").value')" '"Marie"' "second field after the edit"
wait_until 10 bash -c "xdotool getwindowname $mousepad_window | grep -q '^\*'" ||
    fail "mousepad did not receive the typing: $(xdotool getwindowname "$mousepad_window")"
