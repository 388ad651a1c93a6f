// Evaluates an expression in a page of the running agent through its DevTools websocket and prints the
// value as JSON. Usage: node --experimental-websocket devtools.mjs PORT PAGE EXPRESSION
// PAGE is the end of the page's address ("index.html"); a promise is awaited.
const [port, page, expression] = process.argv.slice(2);

const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
const target = targets.find((t) => t.type === 'page' && t.url.endsWith(page));
if (!target) {
  console.error(`no page ${page} among ${targets.map((t) => t.url).join(', ')}`);
  process.exit(2);
}
const socket = new WebSocket(target.webSocketDebuggerUrl);
await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
socket.send(JSON.stringify({
  id: 1,
  method: 'Runtime.evaluate',
  params: { expression, awaitPromise: true, returnByValue: true },
}));
const reply = await new Promise((resolve) => {
  socket.onmessage = (m) => resolve(JSON.parse(m.data));
  // The page can close before it answers, as a window that the expression itself closes does.
  socket.onclose = () => {
    console.error(`the page ${page} closed before it answered`);
    process.exit(3);
  };
});
socket.onclose = null;
socket.close();
const result = reply.result ?? {};
if (result.exceptionDetails) {
  // Printed as a value, so that a journey compares it instead of stopping on it.
  console.log(JSON.stringify({ exception: result.exceptionDetails.exception?.value ?? result.exceptionDetails.text }));
  process.exit(0);
}
console.log(JSON.stringify(result.result?.value ?? null));
