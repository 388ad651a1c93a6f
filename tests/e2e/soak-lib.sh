# Functions of the soak journey: its own sound server, a record page in Chromium, takes that land or that must
# not, each service taken away and brought back, and the samples of the agent's resources. Sourced after
# dictation-lib.sh.

insertions=$work/home/.state/QuorvelAgent/insertions.jsonl
failed_takes=0
# The outcome of a take that lands.
landed=inserted_verified

count_outcome() { grep -c "\"outcome\":\"$1\"" "$insertions" 2>/dev/null || true; }
insertion_lines() { if [ -f "$insertions" ]; then wc -l <"$insertions"; else echo 0; fi; }
presses() { log_count 'shortcut pressed: Ctrl+Alt+d'; }
pressed_since() { [ "$(presses)" -gt "$1" ]; }

# ---- The sound server: a null sink whose monitor is the default source, on a socket of the journey's own ----

pulse_dir=$work/pulse
export PULSE_SERVER=unix:$pulse_dir/native PULSE_CLIENTCONFIG=$pulse_dir/client.conf PULSE_COOKIE=$pulse_dir/cookie
pulse_pid=

start_sound_server() {
    mkdir -p "$pulse_dir"
    echo 'autospawn = no' >"$pulse_dir/client.conf"
    cat >"$pulse_dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native
load-module module-null-sink sink_name=out rate=48000 channels=2
load-module module-remap-source master=out.monitor source_name=mic
set-default-sink out
set-default-source mic
PA
    HOME=$pulse_dir XDG_RUNTIME_DIR=$pulse_dir XDG_CONFIG_HOME=$pulse_dir/config PULSE_RUNTIME_PATH=$pulse_dir/runtime \
        PULSE_STATE_PATH=$pulse_dir/state pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --disallow-exit -F "$pulse_dir/server.pa" --log-target="file:$pulse_dir/server.log" &
    pulse_pid=$!
    pids+=($pulse_pid)
    wait_until 10 pactl info || fail "the sound server did not start"
}

stop_sound_server() {
    kill "$pulse_pid"
    wait "$pulse_pid" 2>/dev/null || true
    ! pactl info >/dev/null 2>&1 || fail "the sound server still answers"
}

# ---- The accessibility bus: its launcher, started by the session bus on demand, with its own bus and registry ----

# The processes under PID, deepest first.
descendants() {
    local child
    for child in $(pgrep -P "$1" || true); do
        descendants "$child"
        echo "$child"
    done
}
# The processes of this desktop's session that run PROGRAM: the session bus starts its services apart from itself,
# so they are told apart from other desktops' by the session bus address they were given.
session_processes() {
    local pid
    for pid in $(pgrep -f "$1" || true); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" &&
            echo "$pid"
    done
    return 0
}
gone() { ! kill -0 "$1"; }
accessibility_answers() { dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress; }

# The launcher, the bus it runs and the registry on that bus.
stop_accessibility_bus() {
    local launcher registry
    launcher=$(session_processes /usr/libexec/at-spi-bus-launcher)
    registry=$(session_processes /usr/libexec/at-spi2-registryd)
    [ -n "$launcher" ] || fail "no accessibility bus launcher in this session"
    kill $(descendants "$launcher") "$launcher" $registry
    wait_until 10 gone "$launcher" || fail "the accessibility bus launcher does not stop"
}

# Asking the session bus for the accessibility bus starts its launcher again.
start_accessibility_bus() {
    wait_until 10 accessibility_answers || fail "the accessibility bus did not come back"
}

# ---- The record page in Chromium, linked to the agent by the stand-in extension ----

listens() { bash -c "exec 3<>/dev/tcp/127.0.0.1/$1"; }

start_record_page() {
    mkdir -p "$work/page"
    cat >"$work/page/dossier.html" <<'PAGE'
<!doctype html><meta charset="utf-8"><title>Dossier</title>
<textarea id="note" rows="8" cols="80"></textarea>
<script>document.getElementById("note").focus();</script>
PAGE
    page_port=$((20000 + RANDOM % 20000))
    node -e '
const [dir, port] = process.argv.slice(1);
require("http").createServer((request, reply) => {
  reply.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
  reply.end(require("fs").readFileSync(dir + "/dossier.html"));
}).listen(Number(port), "127.0.0.1");' "$work/page" "$page_port" &
    pids+=($!)
    wait_until 10 listens "$page_port" || fail "the page server did not start"
}

browser_pid=
page() { timeout 20 node --experimental-websocket --no-warnings "$E2E_DEVTOOLS" "$((devtools_port + 1))" dossier.html "$1"; }
host_runs() { pgrep -P "$browser_pid" -f quorvel-web-host || descendants "$browser_pid" | xargs -r ps -o args= -p | grep -q quorvel-web-host; }

in_front() { [ "$(xdotool getactivewindow)" = "$1" ]; }

# Chromium on the record page, in front with the keyboard, once its extension has dialled the agent's host.
start_browser() {
    local sandbox=()
    [ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
    XDG_CONFIG_HOME=$work/home/.config HOME=$work/home chromium --user-data-dir="$browser_home" --no-first-run \
        --no-default-browser-check --disable-gpu --process-per-site --remote-debugging-port="$((devtools_port + 1))" \
        --load-extension="$E2E_STANDIN_EXTENSION" --disable-extensions-except="$E2E_STANDIN_EXTENSION" \
        "${sandbox[@]}" "http://127.0.0.1:$page_port/dossier.html" >>"$work/chromium.log" 2>&1 &
    browser_pid=$!
    pids+=($browser_pid)
    wait_until 60 xdotool search --onlyvisible --class Chromium || fail "Chromium did not open"
    browser_window=$(windows_found --onlyvisible --class Chromium | tail -n1)
    xdotool windowactivate --sync "$browser_window"
    wait_until 10 in_front "$browser_window" || fail "Chromium is not in front"
    wait_until 30 page 'document.activeElement.id === "note" || null' || fail "the page's field has no focus"
    wait_until 60 host_runs || fail "Chromium did not start the host"
}

stop_browser() {
    kill "$browser_pid"
    wait "$browser_pid" 2>/dev/null || true
    wait_until 20 browser_closed || fail "Chromium's window stays"
}

# Mousepad again on the same note, as a new program.
reopen_editor() {
    kill "$editor_pid"
    wait "$editor_pid" 2>/dev/null || true
    wait_until 10 editor_closed || fail "mousepad does not close"
    open_editor "$work/note.txt"
    editor_pid=${pids[-1]}
}
editor_closed() { ! xdotool search --onlyvisible --class Mousepad; }

browser_closed() { ! xdotool search --onlyvisible --class Chromium; }

bring_editor_forward() {
    xdotool windowactivate --sync "$editor"
    wait_until 10 in_front "$editor" || fail "mousepad is not in front"
}

# ---- The widget: whether it ever shows a take as done ----

# Counts, in the widget's page, each time its strip shows the mark of a finished take.
watch_done_marks() {
    evaluate index.html '(() => { if (window.__doneMarks !== undefined) return true; window.__doneMarks = 0;
        let shown = false;
        new MutationObserver(() => {
            const now = !document.getElementById("status").classList.contains("hidden") &&
                document.querySelector("#sicon .check") !== null;
            if (now && !shown) window.__doneMarks++;
            shown = now;
        }).observe(document.getElementById("pill").parentNode, { subtree: true, childList: true, attributes: true });
        return true; })()' | grep -qx true || fail "cannot watch the widget's strip"
}
done_marks() { evaluate index.html 'window.__doneMarks'; }
shows_card() { page_true index.html 'document.getElementById("pill").classList.contains("card")'; }
shows_no_card() { ! shows_card; }
# A notice in the strip: the mark of a notice, neither a finished take's nor work going on.
shows_notice() { page_true index.html '!document.getElementById("status").classList.contains("hidden") &&
    document.querySelector("#sicon .ctxmark") !== null'; }
shows_refusal() { shows_card || shows_notice; }
close_card() {
    evaluate index.html 'document.getElementById("close").click()' >/dev/null
    wait_until 10 shows_no_card || fail "the card does not close"
}

# ---- Takes ----

# Press, speech, press. SPEECH is a function that returns once the doctor has spoken.
speak_take() {
    local before
    before=$(presses)
    xdotool key ctrl+alt+d
    wait_until 10 pressed_since "$before" || fail "the take did not start"
    "$1"
    # A take refused at its start already shows its card: a second press would begin another take.
    [ "${2:-}" = refusable ] && shows_refusal && return
    xdotool key ctrl+alt+d
}
# The test audio plays in real time: the doctor speaks for as long as it lasts.
play_test_audio() { sleep "$(awk -v d="$duration" 'BEGIN { print d + 0.4 }')"; }
editor_changed() { xdotool getwindowname "$editor" | grep -q '^\*'; }
editor_saved() { ! editor_changed; }
editor_emptied() { [ ! -s "$work/note.txt" ] && editor_saved; }
lines_above() { [ "$(insertion_lines)" -gt "$1" ]; }
marks_above() { [ "$(done_marks)" -gt "$1" ]; }

# A take that lands in mousepad, with the outcome OUTCOME in the insertion log (verified unless said); the editor
# is emptied and saved again after it.
take_into_editor() {
    local lines marks outcome=${2:-$landed}
    lines=$(insertion_lines)
    marks=$(done_marks)
    speak_take "${1:-play_test_audio}"
    wait_until 20 editor_changed || fail "take $((take_count + 1)): nothing landed in mousepad"
    wait_until 10 lines_above "$lines" || fail "take $((take_count + 1)): no insertion log line"
    tail -n1 "$insertions" | grep -Eq "\"outcome\":\"($outcome)\"" ||
        fail "take $((take_count + 1)): $(tail -n1 "$insertions")"
    wait_until 10 marks_above "$marks" || fail "take $((take_count + 1)): the widget never showed it as done"
    xdotool key ctrl+s
    wait_until 10 editor_saved || fail "mousepad did not save"
    expect_eq "$(cat "$work/note.txt")" "$standin_text" "take $((take_count + 1)): the editor's text"
    xdotool key ctrl+a BackSpace ctrl+s
    wait_until 10 editor_emptied || fail "mousepad was not emptied"
}

# A take made while a service is away: the widget shows a card or a notice, never the mark of a finished take, the
# editor is untouched and the insertion log records no insertion.
take_refused() {
    local inserted marks
    inserted=$(count_outcome inserted_verified)
    marks=$(done_marks)
    speak_take play_test_audio refusable
    wait_until 40 shows_refusal || fail "$1: a take without it shows neither card nor notice"
    expect_eq "$(done_marks)" "$marks" "$1: marks of a finished take"
    expect_eq "$(count_outcome inserted_verified)" "$inserted" "$1: verified insertions"
    editor_changed && fail "$1: the editor changed"
    if shows_card; then
        echo "$1 away: card $(evaluate index.html 'document.getElementById("title").textContent')"
        close_card
    else
        echo "$1 away: notice $(evaluate index.html 'document.getElementById("stext").textContent')"
    fi
    failed_takes=$((failed_takes + 1))
}

# The agent's recording stream runs: its first samples are taken from now on. The server's own stream, which feeds
# the microphone from the sink's monitor, runs from the start and is not the agent's: the stream is known by its
# process.
microphone_open() {
    pactl list source-outputs | awk -v pid="\"$agent_pid\"" '
        /^Source Output/ { corked = "" }
        $1 == "Corked:" { corked = $2 }
        $1 == "application.process.id" && $3 == pid && corked == "no" { found = 1 }
        END { exit !found }'
}
# The sample, then a silence, played into the sound server once the agent's stream runs: paplay returns once
# all of it has been played out, and the silence covers what the monitor and the stream still hold.
play_into_microphone() {
    wait_until 10 microphone_open || fail "the microphone did not open"
    paplay --device=out "$work/phrase-then-silence.wav" || fail "paplay failed"
}

take_into_browser() {
    local lines
    lines=$(insertion_lines)
    speak_take play_test_audio
    wait_until 20 lines_above "$lines" || fail "browser: no insertion log line"
    tail -n1 "$insertions" | grep -q '"verifyMethod":"web_extension"' || fail "browser: $(tail -n1 "$insertions")"
    tail -n1 "$insertions" | grep -q '"outcome":"inserted_verified"' || fail "browser: $(tail -n1 "$insertions")"
    expect_eq "$(page 'document.getElementById("note").value')" "\"$standin_text\"" "the page's field"
}

# ---- Each service taken away and brought back ----

lose_and_return() {
    echo "take $take_count: the $1 goes away"
    "lose_$1"
    echo "take $take_count: the $1 is back"
}

lose_sound() {
    # Without test audio the takes use the microphone of the sound server.
    mv "$work/audio/phrase.wav" "$work/phrase-aside.wav"
    stop_sound_server
    take_refused "the sound server"
    start_sound_server
    take_into_editor play_into_microphone
    mv "$work/phrase-aside.wav" "$work/audio/phrase.wav"
}

lose_accessibility() {
    stop_accessibility_bus
    # The paste goes on without the bus, but nothing can read it back: it is logged as not verified.
    take_into_editor play_test_audio inserted_unverified
    wait_until 5 grep -q "bus d'accessibilité perdu" "$agent_log" || fail "the agent did not notice the bus's loss"
    start_accessibility_bus
    # GTK programs join the bus when they start and never again; the agent's new reader joins the bus that came
    # back, so that the editor opened again is read and its takes verified.
    reopen_editor
    take_into_editor play_test_audio inserted_verified
    wait_until 5 grep -q "bus d'accessibilité de retour" "$agent_log" || fail "the agent did not say the bus is back"
}

lose_browser() {
    stop_browser
    # The browser's absence changes nothing for the editor.
    take_into_editor
    start_browser
    take_into_browser
    bring_editor_forward
}

lose_server() {
    kill "$standin_pid"
    wait "$standin_pid" 2>/dev/null || true
    take_refused "the server"
    "$E2E_STANDIN_SERVER" --token "$token" --port "$standin_port" >"$work/standin.out" 2>>"$work/standin.log" &
    standin_pid=$!
    pids+=($standin_pid)
    wait_until 10 listens "$standin_port" || fail "the stand-in server did not come back"
    take_into_editor
}

# ---- Samples of the agent's resources ----

# The memory that a process owns, in kB: its anonymous pages (heap, stacks), each shared one counted by its share.
# The pages of libraries and files are left out: their share moves with whatever else maps them and with the
# page cache, not with the agent.
anon_of() { awk '/^Pss_Anon:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
sample() {
    local helpers=0 pid
    for pid in $(descendants "$agent_pid"); do helpers=$((helpers + $(anon_of "$pid"))); done
    echo "$1 $(anon_of "$agent_pid") $helpers $(ls "/proc/$agent_pid/task" | wc -l) $(ls "/proc/$agent_pid/fd" | wc -l)" \
        >>"$work/samples.txt"
}

# What may grow after the warm-up. The agent's memory: 8 MB in all. Each loss leaves a step once, as measured
# about 2 MB over the sound server's loss and the first take through the microphone, and 1 MB over the server's
# loss, when a recording is kept and tried again; the rest is 16 kB a take over the long run's 250 takes, a sixth of one take's
# 96 kB recording, so that keeping any take's audio fails the long run. The web helpers: 64 MB, for the renderers'
# heaps that their garbage collector lets grow before it runs. Threads: 3, for the pool threads of a take that end
# a moment after it. Descriptors: 6, for kept-alive connections to the server and the browser host's link, which
# come and go with their peers.
allowed_anon_kb=8192
allowed_helpers_kb=65536
allowed_threads=3
allowed_fds=6

# The last sample against the one after the warm-up.
check_flat() {
    local first last
    first=$(awk -v t="$1" '$1 == t' "$work/samples.txt")
    last=$(tail -n1 "$work/samples.txt")
    [ -n "$first" ] || fail "no sample at take $1"
    read -r _ anon helpers threads fds <<<"$first"
    read -r at anon_now helpers_now threads_now fds_now <<<"$last"
    echo "from take $1 to take $at: memory ${anon} -> ${anon_now} kB, web helpers ${helpers} -> ${helpers_now} kB, threads ${threads} -> ${threads_now}, descriptors ${fds} -> ${fds_now}"
    [ $((anon_now - anon)) -le "$allowed_anon_kb" ] || fail "the agent's memory grew by $((anon_now - anon)) kB"
    [ $((helpers_now - helpers)) -le "$allowed_helpers_kb" ] || fail "the web helpers grew by $((helpers_now - helpers)) kB"
    [ $((threads_now - threads)) -le "$allowed_threads" ] || fail "the agent's threads grew by $((threads_now - threads))"
    [ $((fds_now - fds)) -le "$allowed_fds" ] || fail "the agent's descriptors grew by $((fds_now - fds))"
}
