# The widget page's bridge in the real agent, while its server holds every request unanswered: calls answer in
# the order they were made, a listener made just before the first call hears its event and the events come in
# the order they were sent, raw bytes arrive as an ArrayBuffer, bad arguments get their rejection, and the view
# answers at once.
stalled_port=$(free_port)
node -e '
const [log, port] = process.argv.slice(1);
const seen = require("fs").createWriteStream(log, { flags: "a" });
require("net").createServer((socket) => { seen.write("request\n"); socket.on("data", () => {}); })
  .listen(Number(port), "127.0.0.1");' "$work/stalled.log" "$stalled_port" &
pids+=($!)
wait_until 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$stalled_port" || fail "the stalled server did not start"
: >"$work/stalled.log"
signed_in_at "$stalled_port"

start_agent
wait_until 20 test -s "$work/stalled.log" || fail "the agent asked the stalled server nothing"

phase=$(evaluate index.html '__QUORVEL__.invoke("current_view").then((v) => v.phase)')
expect_eq "$phase" '"idle"' "the view while the server holds its requests"

order=$(evaluate index.html '(async () => { const seen = [];
    await Promise.all(Array.from({ length: 40 }, (_, i) => __QUORVEL__.invoke("current_view").then(() => seen.push(i))));
    return seen.join(","); })()')
expect_eq "$order" "\"$(seq -s, 0 39)\"" "the order of forty answers"

# The listener is not awaited: the call that follows it must still be heard.
until_message='async (messages, last) => { const deadline = Date.now() + 10000;
    while (!messages.includes(last) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20)); }'
first=$(evaluate index.html "(async () => { const messages = []; const wait = $until_message;
    __QUORVEL__.listen('view', (e) => messages.push(e.payload.title));
    await __QUORVEL__.invoke('e2e_phase', { name: 'notice', message: 'premier' });
    await wait(messages, 'premier');
    return messages.includes('premier'); })()")
expect_eq "$first" true "the first call's event heard by a listener made just before it"
events=$(evaluate index.html "(async () => { const messages = []; const wait = $until_message;
    __QUORVEL__.listen('view', (e) => e.payload.title?.startsWith('suite ') && messages.push(e.payload.title));
    for (let i = 0; i < 10; i++) await __QUORVEL__.invoke('e2e_phase', { name: 'notice', message: 'suite ' + i });
    await wait(messages, 'suite 9');
    const numbers = messages.map((m) => Number(m.slice(6)));
    return numbers.every((n, i) => i === 0 || n > numbers[i - 1]) && numbers.at(-1) === 9; })()")
expect_eq "$events" true "views in the order of their phases, the last one seen"

bytes=$(evaluate index.html '__QUORVEL__.invoke("e2e_bytes", { count: 256 }).then((b) =>
    b instanceof ArrayBuffer && b.byteLength === 256 && new Uint8Array(b).every((value, i) => value === i))')
expect_eq "$bytes" true "raw bytes as an ArrayBuffer"
refusal=$(evaluate index.html '__QUORVEL__.invoke("e2e_bytes", { count: "beaucoup" }).then(() => "answered", (e) => e)')
[[ $refusal == '"invalid args `count` for command `e2e_bytes`: '* ]] || fail "a bad argument's rejection: $refusal"

# The server still holds what it was asked: all of the above came without it.
grep -q 'modèles : ' "$agent_log" && fail "templates came from a server that answers nothing"
echo "the bridge kept its order, bytes and rejections while the server held $(grep -c . "$work/stalled.log") request(s)"
