// Evaluates an expression in a page of a running web-engine program through its DevTools websocket, waiting for
// the program and the page to appear, and prints the value as JSON.
// Usage: node --experimental-websocket devtools_page.mjs PORT PAGE-END SECONDS EXPRESSION (a promise is awaited)
const [port, page, seconds, expression] = process.argv.slice(2);
const deadline = Date.now() + Number(seconds) * 1000;

async function findTarget() {
  for (;;) {
    try {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      const target = targets.find((t) => t.type === 'page' && t.url.endsWith(page));
      if (target) return target;
    } catch {
      // The program has not opened its port yet.
    }
    if (Date.now() > deadline) throw new Error(`no page ${page} on port ${port}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// One evaluation in the page that the target shows now. A page that is still being replaced by its first document
// destroys the context of the evaluation, and CDP answers with an error instead of a result: null then.
async function evaluateOnce() {
  const target = await findTarget();
  const socket = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
  socket.send(JSON.stringify({
    id: 1,
    method: 'Runtime.evaluate',
    params: { expression, awaitPromise: true, returnByValue: true },
  }));
  // Only the answer to our call: the target may send events of its own first.
  const reply = await new Promise((resolve) => {
    socket.onmessage = (m) => {
      const message = JSON.parse(m.data);
      if (message.id === 1) resolve(message);
    };
  });
  socket.close();
  return reply.error ? null : reply;
}

let reply = await evaluateOnce();
while (!reply) {
  if (Date.now() > deadline) throw new Error(`no evaluation in page ${page} on port ${port}`);
  await new Promise((resolve) => setTimeout(resolve, 20));
  reply = await evaluateOnce();
}
const result = reply.result ?? {};
if (result.exceptionDetails) {
  console.error(result.exceptionDetails.exception?.description ?? result.exceptionDetails.text);
  process.exit(1);
}
console.log(JSON.stringify(result.result?.value ?? null));
