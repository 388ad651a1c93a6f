// The core as the pages see it, for tests: `invoke` records every call and
// answers from `window.__replies`, `listen` keeps the handlers that `__emit` calls.
// Put into the page before its own scripts run.
(() => {
  const handlers = new Map();
  const calls = [];
  const replies = {};
  const resolvers = {};
  window.__calls = calls;
  window.__replies = replies;
  window.__drags = 0;
  window.__QUORVEL__ = {
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
      const reply = replies[command];
      if (typeof reply === "function") return Promise.resolve().then(() => reply(args));
      return Promise.resolve(reply === undefined ? null : reply);
    },
    listen(event, callback) {
      if (!handlers.has(event)) handlers.set(event, []);
      handlers.get(event).push(callback);
      return Promise.resolve(() => {});
    },
    // The page's own window, as the host hands it: its operations answer with a promise.
    window: {
      startDragging() {
        window.__drags++;
        return Promise.resolve();
      },
      close() {
        return Promise.reject("window|close not allowed on window widget");
      },
    },
  };
  window.__emit = (event, payload) => {
    if (event === "view") window.__view = payload;
    for (const callback of handlers.get(event) ?? []) callback({ event, payload });
  };
  // A reply that waits until the test settles it: __settle(command, value) or __fail(command, error).
  window.__defer = (command) => {
    replies[command] = () =>
      new Promise((resolve, reject) => {
        resolvers[command] = { resolve, reject };
      });
  };
  window.__settle = (command, value) => resolvers[command]?.resolve(value);
  window.__fail = (command, error) => resolvers[command]?.reject(error);
  replies.current_view = () => window.__view ?? null;
})();
