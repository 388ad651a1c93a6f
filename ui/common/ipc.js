// The page's only road to the core. The host puts `window.__QUORVEL__` into the
// page before any script runs: `invoke(command, args)` returns a Promise of the
// command's JSON result (an ArrayBuffer for raw bytes), `listen(event, callback)`
// calls back with `{ payload }`, and `window.startDragging()` moves the page's own window with the pointer.

function host() {
  const core = window.__QUORVEL__;
  if (!core) throw new Error("the page was loaded outside Quorvel Agent");
  return core;
}

export function invoke(command, args = {}) {
  try {
    return Promise.resolve(host().invoke(command, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

// Sends a command whose result the page does not read: the next view shows what happened.
export function send(command, args) {
  invoke(command, args).catch(() => {});
}

export function listen(event, handler) {
  host().listen(event, (message) => handler(message ? message.payload : null));
}

export function startDragging() {
  host()
    .window.startDragging()
    .catch(() => {});
}

// Closes the page's own window; only the guide's window may.
export function closeWindow() {
  host()
    .window.close()
    .catch(() => {});
}
