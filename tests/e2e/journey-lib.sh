# Functions of the desktop journeys. Every wait polls with a deadline; nothing waits a fixed time for luck.
set -euo pipefail

work=$(mktemp -d)
# The agent writes its log to this file, and only what comes before the file is open to standard error.
agent_log=$work/home/.state/QuorvelAgent/agent.log

# port_used PORT: some socket of this machine, in any state, has PORT at one of its ends.
port_used() {
    local hex
    hex=$(printf '%04X' "$1")
    grep -qE "^ *[0-9]+: [0-9A-F]+:$hex " /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
# A loopback port that nothing holds, with the next one free too (a journey's browser takes it). It lies below the
# range that the system hands out to outgoing connections, where any client of the journeys could take it first.
free_port() {
    local low port
    low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
    while :; do
        port=$((10000 + RANDOM % (low - 10002)))
        port_used "$port" || port_used $((port + 1)) || { echo "$port"; return; }
    done
}
# The agent's web engine serves its pages' debugging there; each start takes a fresh port, as the last one's may
# still be closing.
devtools_port=$(free_port)
# The agent's single-instance name. The shell's process number would not do: numbers come round again quickly on a
# busy machine, and a journey's agent could then hand its start over to another journey's agent still exiting.
instance=e2e.$(basename "$work")
agent_pid=
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    # A browser's helpers are not this shell's children: they may write into their profile a moment longer.
    if [ "${E2E_KEEP:-}" = "" ]; then wait_until 10 rm -rf "$work" || true; else echo "kept $work" >&2; fi
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/agent.log" ] && tail -n 30 "$work/agent.log" >&2
    [ -f "$agent_log" ] && tail -n 30 "$agent_log" >&2
    screenshot failure >/dev/null 2>&1 || true
    exit 1
}

# wait_until SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds.
wait_until() {
    local deadline=$(($(date +%s%N) + $1 * 1000000000))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s%N)" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

start_window_manager() {
    openbox >"$work/openbox.log" 2>&1 &
    pids+=($!)
    # The window manager names its check window before it lists what it supports, and xdotool asks that list.
    wait_until 20 bash -c 'xprop -root _NET_SUPPORTED | grep -q _NET_ACTIVE_WINDOW' || fail "openbox did not start"
    if [ "$E2E_COMPOSITOR" = 1 ]; then
        xcompmgr >"$work/xcompmgr.log" 2>&1 &
        pids+=($!)
        wait_until 10 bash -c 'xprop -root | grep -q _NET_WM_CM_S0 || xdpyinfo >/dev/null' || true
    fi
}

# A doctor who signed in before, unless the journey says signed_in=no before it starts the agent: the agent
# then opens its sign-in window at start.
signed_in=yes
config_file=$work/home/.config/QuorvelAgent/config.json
# ... and finished the first-run setup, unless the journey says set_up=no: the agent then holds the widget back
# and opens its setup window. That doctor chose plain dictation: without a saved mode the account's first template
# would be the mode.
set_up=yes

# The program that start_agent runs: a copy of the build's, unless a journey installs a bundle and names its program.
agent_program=

# Starts a copy of the agent in an empty folder, so that no page folder lies anywhere it could read.
start_agent() {
    mkdir -p "$work/run" "$work/home"
    if [ "$signed_in" = yes ] && [ ! -e "$config_file" ]; then
        mkdir -p "$(dirname "$config_file")"
        # No server listens there: a journey that needs one starts the stand-in and writes its own.
        echo '{"transcriber": "quorvel", "apiToken": "jeton-de-test", "apiUrl": "http://127.0.0.1:9/transcribeAudioPromptFromStorage"}' >"$config_file"
    fi
    if [ "$set_up" = yes ] && [ ! -e "$(dirname "$config_file")/state.json" ]; then
        mkdir -p "$(dirname "$config_file")"
        echo '{"welcome":true,"mode":"dictation"}' >"$(dirname "$config_file")/state.json"
    fi
    devtools_port=$(free_port)
    local program=$agent_program
    if [ -z "$program" ]; then
        cp "$QUORVEL_AGENT_BINARY" "$work/run/quorvel-agent"
        # The modules that the agent opens from beside itself: libcurl's, FFmpeg's and the sound server's; and the
        # reader of other programs' fields, which it starts from there.
        cp "$(dirname "$QUORVEL_AGENT_BINARY")"/quorvel-{curl,ffmpeg,sound}.so "$work/run/"
        cp "$(dirname "$QUORVEL_AGENT_BINARY")/quorvel-accessibility" "$work/run/"
        program=./quorvel-agent
    fi
    # The host program that a browser starts for the extension lives beside the agent, which registers it.
    if [ -n "${E2E_WEB_HOST:-}" ]; then cp "$E2E_WEB_HOST" "$work/run/quorvel-web-host"; fi
    (cd "$work/run" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.state" XDG_DATA_HOME="$work/home/.local/share" \
        QTWEBENGINE_REMOTE_DEBUGGING=$devtools_port QUORVEL_E2E_HOOKS=1 QUORVEL_INSTANCE="$instance" exec "$program" "$@" \
        >"$work/agent.log" 2>&1) &
    agent_pid=$!
    pids+=($agent_pid)
    wait_until 30 page_true index.html 'window.__QUORVEL__ !== undefined && document.readyState === "complete"' ||
        fail "the widget page did not load"
    # Before the first-run setup is finished the widget stays hidden behind the setup window.
    [ "$set_up" = yes ] || return 0
    wait_until 10 widget_window || fail "no widget window"
}

# signed_in_at PORT: the configuration of a signed-in account whose server listens on this machine's PORT.
signed_in_at() {
    mkdir -p "$(dirname "$config_file")"
    printf '{"transcriber": "quorvel", "apiToken": "jeton-de-test", "apiUrl": "http://127.0.0.1:%s/transcribe", "apiBaseUrl": "http://127.0.0.1:%s"}\n' \
        "$1" "$1" >"$config_file"
}

evaluate() { timeout 20 node --experimental-websocket --no-warnings "$E2E_DEVTOOLS" "$devtools_port" "$1" "$2"; }
# evaluate_closing PAGE EXPRESSION: runs an expression that may close its own page, whose answer then never
# comes; the journey checks what it did afterwards.
evaluate_closing() { evaluate "$1" "$2" >/dev/null || [ $? = 3 ]; }
# sign_in_with_password EMAIL PASSWORD: in the open sign-in window, the doctor picks the password, types the address,
# then the password, as the page's own controls take them; the window must then close.
sign_in_with_password() {
    evaluate login.html '(() => {
        document.getElementById("to-password").click();
        document.getElementById("email").value = "'"$1"'";
        document.getElementById("send").click();
        return !document.getElementById("password-step").classList.contains("hidden");
    })()' | grep -q true || fail "the password step did not open"
    evaluate_closing login.html '(() => {
        document.getElementById("password").value = "'"$2"'";
        document.getElementById("login").click();
        return true;
    })()'
    # The core closes the window once the session is saved and read back.
    wait_until 20 bash -c "! xdotool search --onlyvisible --name '^Connexion · Quorvel Agent$'" ||
        fail "the sign-in window stayed: $(evaluate login.html 'document.getElementById("error").textContent')"
}
# page_true PAGE EXPRESSION: succeeds when the expression is true in that page.
page_true() { evaluate "$1" "$2" | grep -qx true; }
# windows_found SEARCH...: the windows that `xdotool search SEARCH...` finds; fails when there is none. A window
# that closes during the search makes xdotool stop on an X error: the search is then made again, for up to 5 s.
windows_found() {
    local found
    for _ in $(seq 50); do
        if found=$(xdotool search "$@" 2>"$work/xdotool.err"); then
            echo "$found"
            return 0
        fi
        grep -q 'X Error' "$work/xdotool.err" || return 1
        sleep 0.1
    done
    return 1
}
widget_window() { windows_found --all --onlyvisible --name '^Quorvel Agent$' | head -n1 | grep .; }
# How many of the agent's windows are on screen.
agent_windows() { windows_found --all --onlyvisible --name '^Quorvel Agent$' | wc -l; }
# Waits for the setup window to list its rows.
await_setup_rows() {
    wait_until 20 page_true setup.html 'document.querySelectorAll("#checks li").length > 0' ||
        fail "the setup page did not fill"
}
# "X Y WIDTH HEIGHT" of a window, in pixels.
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
        /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}
# await_still WINDOW: waits until the window's geometry is the same in two polls in a row, the window manager's last
# move having come.
await_still() {
    local previous= now
    for _ in $(seq 1 100); do
        now=$(geometry "$1")
        [ "$now" = "$previous" ] && return 0
        previous=$now
        sleep 0.1
    done
    return 1
}

# drag_widget WINDOW X Y: drags the widget by the background of its pill, at a hand's pace, until the window's top-left
# corner is at (X, Y) in pixels. The window manager moves the window only once the page asked it to, with the
# motions that come after: the pointer then goes on by what the first ones left.
drag_widget() {
    local window=$1 to_x=$2 to_y=$3 scale=${QT_SCALE_FACTOR:-1} x y step
    read -r x y _ _ < <(geometry "$window")
    local from_x=$((x + 60 * scale)) from_y=$((y + 50 * scale))
    xdotool mousemove "$from_x" "$from_y" mousedown 1
    for step in $(seq 1 20); do
        xdotool mousemove $((from_x + (to_x - x) * step / 20)) $((from_y + (to_y - y) * step / 20))
        sleep 0.05
    done
    await_still "$window" || fail "the widget kept moving during the drag"
    read -r x y _ _ < <(geometry "$window")
    xdotool mousemove_relative -- $((to_x - x)) $((to_y - y))
    await_still "$window" || fail "the widget kept moving during the drag"
    xdotool mouseup 1
    await_still "$window" || fail "the widget kept moving after the drag"
}

screen_size() { xdpyinfo | awk '/dimensions:/{split($2, d, "x"); print d[1], d[2]}'; }
active_window() { xdotool getactivewindow; }
screenshot() { import -window root "$work/$1.png" && echo "$work/$1.png"; }
log_count() { cat "$work/agent.log" "$agent_log" 2>/dev/null | grep -c -- "$1" || true; }

# Opens FILE in mousepad, in front with the keyboard, and sets `editor` to its window. In folders of its own:
# mousepad keeps its sessions and would offer to restore the last one.
open_editor() {
    HOME=$work/editor XDG_CONFIG_HOME=$work/editor/config XDG_DATA_HOME=$work/editor/data \
        XDG_CACHE_HOME=$work/editor/cache XDG_STATE_HOME=$work/editor/state \
        mousepad --disable-server "$1" >"$work/mousepad.log" 2>&1 &
    pids+=($!)
    wait_until 15 xdotool search --onlyvisible --class Mousepad || fail "mousepad did not open"
    editor=$(windows_found --onlyvisible --class Mousepad | head -n1)
    xdotool windowactivate --sync "$editor"
    wait_until 10 bash -c "[ \"\$(xdotool getactivewindow)\" = $editor ]" || fail "mousepad is not in front"
}

expect_eq() { [ "$1" = "$2" ] || fail "$3: expected '$2', got '$1'"; }

e2e_main() {
    [ -n "${E2E_TRACE:-}" ] && set -x
    # A command that fails outside any check ends the journey: it says which, where.
    set -E
    trap 'echo "FAIL: \"$BASH_COMMAND\" failed (status $?) at ${BASH_SOURCE[0]##*/}:$LINENO" >&2' ERR
    start_window_manager
    source "$JOURNEY"
    echo "journey $(basename "$JOURNEY" .sh) passed"
}
