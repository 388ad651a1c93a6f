#!/usr/bin/env bash
# The agent's web views beside a bare Qt program with two of them, on a virtual desktop (Xvfb, a D-Bus session,
# openbox), started in turns in the same run: first frame of the widget page, idle memory (PSS of every process of
# each), the agent's idle CPU, and the D-Bus calls that views cause. Each figure is printed beside its floor (the
# bare program) and its bound. The first frame is judged by the median of the rounds' own ratios: a round holds
# both programs, started one after the other in an order that alternates, so that a load that rises or falls
# during the run weighs on both alike. A warm-up round, printed but not counted, fills the file cache for both.
# Usage: shell_bench [--benchmark_filter=REGEX]
#   SHELL_BENCH_ROUNDS=9 rounds; SHELL_BENCH_MEMORY_ROUNDS=3, the last ones, also read the memory after 5 s.
set -euo pipefail
bin=$(cd "$(dirname "$0")" && pwd)
here=@CMAKE_CURRENT_SOURCE_DIR@/shell
for option in "$@"; do
    case $option in --benchmark_filter=*) [[ shell_web_views =~ ${option#*=} ]] || exit 0 ;; esac
done
if [ -z "${SHELL_BENCH_DESKTOP:-}" ]; then
    export SHELL_BENCH_DESKTOP=1
    exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- "$0" "$@"
fi

rounds=${SHELL_BENCH_ROUNDS:-9}
memory_rounds=${SHELL_BENCH_MEMORY_ROUNDS:-3}
settle=5      # seconds after the first frame before memory is read
idle_span=30  # seconds over which idle CPU is counted
work=$(mktemp -d)
port=$((20000 + RANDOM % 20000))
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

now_ms() { date +%s%3N; }
evaluate() { node --experimental-websocket --no-warnings "$here/devtools_page.mjs" "$port" "$1" 60 "$2"; }

# The process and all its descendants (the web engine's zygotes, renderers and utility processes).
tree() {
    ps -e -o pid=,ppid= | awk -v root="$1" '{ parent[$1] = $2 } END {
        found[root] = 1; grew = 1
        while (grew) { grew = 0; for (p in parent) if (!(p in found) && (parent[p] in found)) { found[p] = 1; grew = 1 } }
        for (p in found) print p }'
}
pss_kb() {
    local total=0 kb
    for pid in $(tree "$1"); do
        kb=$(awk '/^Pss:/{print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
        total=$((total + ${kb:-0}))
    done
    echo "$total"
}
# User and system ticks of every process of the tree; the name field may hold spaces, so fields count from ')'.
cpu_ticks() {
    local total=0 ticks
    for pid in $(tree "$1"); do
        ticks=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{print $12 + $13}' || true)
        total=$((total + ${ticks:-0}))
    done
    echo "$total"
}

first_paint='new Promise((resolve) => { const look = () => {
    const e = performance.getEntriesByName("first-paint")[0] ?? performance.getEntriesByName("first-contentful-paint")[0];
    e ? resolve(Math.round(performance.timeOrigin + e.startTime)) : setTimeout(look, 10); }; look(); })'

# start NAME PAGE-END COMMAND...: starts a program in a home of its own; sets started (ms) and program (pid).
start() {
    local name=$1
    shift
    mkdir -p "$work/$name/home/.config/QuorvelAgent"
    # A saved session, so that the agent shows no sign-in window; the server is never reached ...
    echo '{"transcriber":"quorvel","apiToken":"bench","apiUrl":"http://127.0.0.1:9"}' \
        >"$work/$name/home/.config/QuorvelAgent/config.json"
    # ... and a finished first-run setup, so that the widget shows and no setup window holds it back.
    echo '{"welcome":true}' >"$work/$name/home/.config/QuorvelAgent/state.json"
    started=$(now_ms)
    HOME="$work/$name/home" XDG_CONFIG_HOME="$work/$name/home/.config" XDG_STATE_HOME="$work/$name/home/.state" \
        QTWEBENGINE_REMOTE_DEBUGGING=$port QUORVEL_INSTANCE="bench.$$" "$@" >"$work/$name.log" 2>&1 &
    program=$!
    pids+=("$program")
}
stop() {
    kill "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
    while [ -n "$(tree "$program" | grep -v "^$program$" | xargs -r ps -o pid= -p 2>/dev/null)" ]; do sleep 0.1; done
}

# One run of one program: "FRAME_MS PSS_KB", the memory read only when MEMORY is 1 ("-" otherwise).
measure() {
    local name=$1 page=$2 memory=$3
    shift 3
    start "$name" "$@"
    local painted pss=-
    painted=$(evaluate "$page" "$first_paint") || { tail -n 20 "$work/$name.log" >&2; exit 1; }
    [[ $painted =~ ^[0-9]+$ ]] || { echo "no first paint of $name: $painted" >&2; exit 1; }
    if [ "$memory" = 1 ]; then
        sleep "$settle"
        pss=$(pss_kb "$program")
    fi
    echo "$((painted - started)) $pss"
}

# "PID TICKS NAME" of each process of the tree, to show where idle time goes.
per_process() {
    for pid in $(tree "$1"); do
        sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | awk -v p="$pid" -v n="$(cat /proc/$pid/comm 2>/dev/null)" \
            '{print p, $12 + $13, n}' || true
    done | sort
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Ten views while dbus-monitor records every method call on the bus: "VIEWS CALLS CONTROL". The views come from
# the widget's own chip width, which refreshes an idle widget whenever it changes, so that no feature of the build
# decides whether a view is sent. One call of our own closes the span: a monitor that did not see it saw nothing,
# and CONTROL is then 0.
dbus_calls_of_views() {
    dbus-monitor --session "type='method_call'" >"$work/dbus.log" 2>&1 &
    local monitor=$!
    sleep 1
    : >"$work/dbus.log"
    local sent
    sent=$(evaluate index.html '(async () => { let views = 0; window.__QUORVEL__.listen("view", () => views++);
        for (let i = 0; i < 10; i++)
            await window.__QUORVEL__.invoke("set_chip_width", { label: "Dictée ▾", width: 60 + 2 * i });
        await new Promise((resolve) => setTimeout(resolve, 500));
        return views; })()' || echo 0)
    sleep 1
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:quorvel.bench.control >/dev/null
    sleep 0.5
    kill "$monitor"
    wait "$monitor" 2>/dev/null || true
    local control calls
    control=$(grep -ac 'member=NameHasOwner' "$work/dbus.log" || true)
    calls=$(grep -a '^method call' "$work/dbus.log" | grep -avc 'member=NameHasOwner' || true)
    echo "$sent $calls $control"
}

openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 && break; sleep 0.1; done

# The last round's agent also shows its idle CPU and the D-Bus calls of its views, before it stops.
idle_figures() {
    views_dbus=$(dbus_calls_of_views)
    sleep "$settle"
    before=$(cpu_ticks "$program")
    per_process "$program" >"$work/cpu_before.txt"
    sleep "$idle_span"
    after=$(cpu_ticks "$program")
    per_process "$program" >"$work/cpu_after.txt"
}
run_bare() {  # MEMORY OUTPUT
    measure bare one.html "$1" "$bin/bare_web_views" >>"$2"
    stop
}
run_agent() {  # MEMORY OUTPUT LAST
    measure agent index.html "$1" "$work/quorvel-agent" >>"$2"
    if [ "$3" = 1 ]; then idle_figures; fi
    stop
}
# ROUND: both programs, bare first in odd rounds and the agent first in even ones.
one_round() {
    local round=$1 memory=0 last=0 bare_out=$work/bare.txt agent_out=$work/agent.txt
    [ "$round" -gt $((rounds - memory_rounds)) ] && memory=1
    [ "$round" = "$rounds" ] && last=1
    if [ "$round" = 0 ]; then bare_out=$work/warm_bare.txt agent_out=$work/warm_agent.txt; fi
    if [ $((round % 2)) = 1 ] || [ "$round" = 0 ]; then
        run_bare "$memory" "$bare_out"
        run_agent "$memory" "$agent_out" "$last"
    else
        run_agent "$memory" "$agent_out" "$last"
        run_bare "$memory" "$bare_out"
    fi
}

cp "$bin/quorvel-agent" "$bin/quorvel-curl.so" "$bin/quorvel-ffmpeg.so" "$bin/quorvel-sound.so" "$work/"
: >"$work/bare.txt"
: >"$work/agent.txt"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq 0 "$rounds"); do one_round "$round"; done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

bare_frame=$(cut -d' ' -f1 "$work/bare.txt" | median)
agent_frame=$(cut -d' ' -f1 "$work/agent.txt" | median)
bare_pss=$(cut -d' ' -f2 "$work/bare.txt" | grep -v '^-$' | median)
agent_pss=$(cut -d' ' -f2 "$work/agent.txt" | grep -v '^-$' | median)
# Each round's agent frame over its own bare frame, in the rounds' order.
paste -d' ' <(cut -d' ' -f1 "$work/agent.txt") <(cut -d' ' -f1 "$work/bare.txt") |
    awk '{ printf "%.3f\n", $1 / $2 }' >"$work/ratios.txt"
frame_ratio=$(median <"$work/ratios.txt")
hz=$(getconf CLK_TCK)

verdict() { awk -v v="$1" -v b="$2" 'BEGIN { print (v <= b ? "within" : "MISSES") }'; }
report() {  # NAME VALUE FLOOR BOUND UNIT
    printf '%-34s %10s %s   floor %10s   bound %10s   %s\n' "$1" "$2" "$5" "$3" "$4" "$(verdict "$2" "$4")"
}
echo "shell_web_views: $rounds rounds, bare program and agent in turns; load average $load_before before, $load_after after"
echo "  warm-up, not counted (first frame ms): bare $(cut -d' ' -f1 "$work/warm_bare.txt") agent $(cut -d' ' -f1 "$work/warm_agent.txt")"
echo "  rounds (first frame ms, PSS kB): bare $(tr '\n' ';' <"$work/bare.txt") agent $(tr '\n' ';' <"$work/agent.txt")"
echo "  ratio of each round: $(tr '\n' ' ' <"$work/ratios.txt")"
report "first widget frame, round ratio" "$frame_ratio" "1" 1.3 "× the bare program's (median of the rounds)"
report "first widget frame, medians" "$agent_frame" "$bare_frame" "$(awk -v f="$bare_frame" 'BEGIN{printf "%.0f", f * 1.3}')" ms
report "idle memory, all processes" "$((agent_pss / 1024))" "$((bare_pss / 1024))" \
    "$(awk -v f="$bare_pss" 'BEGIN{printf "%.0f", f * 1.2 / 1024}')" MB
report "idle CPU over ${idle_span} s" "$(awk -v t=$((after - before)) -v hz="$hz" -v s="$idle_span" \
    'BEGIN{printf "%.2f", 100 * t / hz / s}')" "-" 0.3 "% core"
read -r views_sent views_dbus views_control <<<"$views_dbus"
echo "  idle ticks a process (hz $hz): $(join -j1 "$work/cpu_before.txt" "$work/cpu_after.txt" |
    awk '{printf "%s %d; ", $3, $4 - $2}')"
report "D-Bus calls while $views_sent views came" "$views_dbus" "-" 0 "calls (control call seen: $views_control)"
[ "$views_sent" -ge 10 ] || echo "  only $views_sent views reached the page: the D-Bus figure shows little" >&2
[ "$views_control" -gt 0 ] || echo "  the monitor missed the control call: the D-Bus figure shows nothing" >&2
