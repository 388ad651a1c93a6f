// Evaluates an expression in a page of a running web-engine program (the agent, a bench program) through its
// DevTools websocket. Node runs it with --experimental-websocket.

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class PageClosed extends Error {}

// The DevTools target of the page whose address ends with `page`; looked for again until `deadline` (a Date.now()
// value), while the program has not opened its port or the page yet.
async function findTarget(port, page, deadline) {
  for (;;) {
    let targets = [];
    try {
      targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
    } catch (error) {
      if (Date.now() > deadline) throw new Error(`no DevTools on port ${port}: ${error.message}`);
    }
    const target = targets.find((t) => t.type === "page" && t.url.endsWith(page));
    if (target) return target;
    if (Date.now() > deadline)
      throw new Error(`no page ${page} among ${targets.map((t) => t.url).join(", ") || "none"} on port ${port}`);
    await pause(20);
  }
}

// One evaluation in the page that the target shows now; the answer to our call only, never an event that the
// target sends first. An answer that is an error (a page still being replaced by its first document destroys the
// context of the evaluation) gives null.
async function evaluateOnce(target, expression) {
  const socket = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = reject;
  });
  socket.send(
    JSON.stringify({
      id: 1,
      method: "Runtime.evaluate",
      params: { expression, awaitPromise: true, returnByValue: true },
    }),
  );
  const reply = await new Promise((resolve, reject) => {
    socket.onmessage = (m) => {
      const message = JSON.parse(m.data);
      if (message.id === 1) resolve(message);
    };
    // The page can close before it answers, as a window that the expression itself closes does.
    socket.onclose = () => reject(new PageClosed(`the page closed before it answered`));
  });
  socket.onclose = null;
  socket.close();
  return reply.error ? null : reply;
}

// `{ value }`, or `{ exception }` with the page's text of it. A promise is awaited. For `seconds`, the program, the
// page and an evaluation that its first document does not destroy are waited for.
export async function evaluate(port, page, expression, { seconds = 0 } = {}) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const reply = await evaluateOnce(await findTarget(port, page, deadline), expression);
    if (reply || Date.now() > deadline) {
      const result = reply?.result ?? {};
      const thrown = result.exceptionDetails;
      if (thrown) return { exception: thrown.exception?.value ?? thrown.exception?.description ?? thrown.text };
      return { value: result.result?.value ?? null };
    }
    await pause(20);
  }
}
