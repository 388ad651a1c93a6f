# The web engine's renderer dies under the pages (the system takes its memory back, or it faults): each window
# loads its page again, and the widget talks with the core as before, instead of staying blank until a restart.
# The page loaded again counts its calls from 1 anew: the late answer to a call of the lost page reaches no call
# of the new one that happens to bear the same number.

# The server holds every request; one for a sign-in code is answered, in the order they came, each time its
# release port is called.
held_port=$(free_port)
release_port=$(free_port)
node -e '
const [log, port, release] = process.argv.slice(1);
const seen = require("fs").createWriteStream(log, { flags: "a" });
const codes = [];
const net = require("net");
net.createServer((socket) => {
  socket.once("data", (data) => {
    if (!String(data).includes("sendAuthCode")) return;
    seen.write("code requested\n");
    codes.push(socket);
  });
}).listen(Number(port), "127.0.0.1");
net.createServer((control) => {
  codes.shift()?.end("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  control.end();
}).listen(Number(release), "127.0.0.1");' "$work/held.log" "$held_port" "$release_port" &
pids+=($!)
wait_until 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$held_port" || fail "the holding server did not start"
: >"$work/held.log"
signed_in_at "$held_port"
start_agent

# The number that the page gives each call, read from what it sends to the core.
watch_calls='window.callNumbers = []; const transport = qt.webChannelTransport; const send = transport.send.bind(transport);
    transport.send = (text) => { const inner = JSON.parse(JSON.parse(text).args?.[0] ?? "null");
        if (inner?.kind === "call") window.callNumbers.push(inner.id); send(text); };'
lost_call=$(evaluate index.html "(async () => { $watch_calls
    for (let i = 0; i < 60; i++) await __QUORVEL__.invoke('current_view');
    window.heldAnswer = __QUORVEL__.invoke('login_send_code', { email: 'dr@quorvel.example' });
    return window.callNumbers.at(-1); })()")
wait_until 10 grep -q 'code requested' "$work/held.log" || fail "the lost page's call did not reach the server"

# The renderers hang below the agent, forked by the web engine's zygote.
renderers_below() {
    local child
    for child in $(pgrep -P "$1" || true); do
        if grep -qa -- '--type=renderer' "/proc/$child/cmdline" 2>/dev/null; then echo "$child"; fi
        renderers_below "$child"
    done
}

# The documents that die carry a mark: those that answer afterwards must be new ones. The widget's and the live
# bubble's pages share the one renderer.
for page in index.html live.html; do evaluate "$page" 'window.lostDocument = true' >/dev/null; done
lost=$(renderers_below "$agent_pid")
[ -n "$lost" ] || fail "no renderer below the agent"
kill -9 $lost
for page in index.html live.html; do
    wait_until 30 page_true "$page" \
        'window.lostDocument === undefined && window.__QUORVEL__ !== undefined && document.readyState === "complete"' ||
        fail "the page $page did not come back after its renderer died"
done
kill -0 "$agent_pid" || fail "the agent went with the renderer"

expect_eq "$(evaluate index.html '__QUORVEL__.invoke("current_view").then((v) => v.phase)')" '"idle"' \
    "the view that the page loaded again asked for"
heard=$(evaluate index.html "(async () => { const titles = [];
    __QUORVEL__.listen('view', (e) => titles.push(e.payload.title));
    await __QUORVEL__.invoke('e2e_phase', { name: 'notice', message: 'de retour' });
    const deadline = Date.now() + 10000;
    while (!titles.includes('de retour') && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    return titles.includes('de retour'); })()")
expect_eq "$heard" true "the core's event heard by the page loaded again"
expect_eq "$(log_count 'page lost its renderer (status [0-9]*): loading it again')" 2 "the warnings of the lost renderer"

# The new page brings its count up to the lost call's number, all at once so that its own calls cannot step in,
# and waits for the server with the call of that number when the lost call's answer comes.
twin=$(evaluate index.html "(() => { $watch_calls
    __QUORVEL__.invoke('current_view');
    const below = $lost_call - 1 - window.callNumbers.at(-1);
    if (below < 0) return 'the new page is past ' + $lost_call;
    for (let i = 0; i < below; i++) __QUORVEL__.invoke('current_view');
    window.twinAnswer = 'waiting';
    __QUORVEL__.invoke('login_send_code', { email: 'dr@quorvel.example' })
        .then((value) => { window.twinAnswer = 'answered ' + JSON.stringify(value); }, (error) => { window.twinAnswer = 'refused ' + error; });
    return window.callNumbers.at(-1); })()")
expect_eq "$twin" "$lost_call" "the number of the new page's waiting call"
exec 3<>"/dev/tcp/127.0.0.1/$release_port" && exec 3<&-
wait_until 15 bash -c "grep -q 'a reply for the lost page of widget was dropped' '$agent_log'" ||
    fail "the lost call's answer was not dropped; the new page's call: $(evaluate index.html 'window.twinAnswer')"
expect_eq "$(evaluate index.html 'window.twinAnswer')" '"waiting"' "the new page's call after the lost one's answer"
