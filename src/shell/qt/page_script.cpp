#include "shell/qt/page_script.hpp"

#include <QFile>

namespace quorvel::shell::qt {

namespace {

// Messages leave in the order the page makes them: queued until the channel is up, then posted one by one over
// the one channel. Listeners live in the page, so a listener registered before the first call hears every
// event that the core sends after the page connected, and those it sent before.
constexpr const char* bridge = R"js(
(function () {
  if (location.protocol !== 'quorvel:' || window.__QUORVEL__) return;
  let port = null;
  const outbox = [];
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  function send(message) {
    const text = JSON.stringify(message);
    if (port) port.post(text); else outbox.push(text);
  }
  function request(kind, fields) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      send(Object.assign({ kind, id }, fields));
    });
  }
  function arrayBuffer(base64) {
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }
  function receive(text) {
    const message = JSON.parse(text);
    if (message.kind === 'event') {
      for (const callback of [...(listeners.get(message.event) || [])]) {
        try { callback({ event: message.event, payload: message.payload }); } catch (error) { console.error(error); }
      }
      return;
    }
    const waiting = pending.get(message.id);
    if (!waiting) return;
    pending.delete(message.id);
    if (!message.ok) waiting.reject(message.error);
    else if ('bytes' in message) waiting.resolve(arrayBuffer(message.bytes));
    else waiting.resolve(message.value);
  }

  window.__QUORVEL__ = Object.freeze({
    invoke(command, args) {
      return request('call', { command: String(command), args: args === undefined ? {} : args });
    },
    listen(event, callback) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(callback);
      const unlisten = () => { set.delete(callback); };
      return request('builtin', { op: 'event|listen', args: { event } })
        .then(() => unlisten, (error) => { unlisten(); throw error; });
    },
    window: Object.freeze({
      startDragging: () => request('builtin', { op: 'window|start_dragging', args: {} }),
      close: () => request('builtin', { op: 'window|close', args: {} }),
    }),
  });

  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) { setTimeout(connect, 0); return; }
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const ready = channel.objects.port;
      ready.message.connect(receive);
      ready.post(JSON.stringify({ kind: 'hello' }));
      for (const text of outbox.splice(0)) ready.post(text);
      port = ready;
    });
  }
  connect();
  /*shape*/
})();
)js";

// Without a compositor a window cannot be see-through: the shell cuts it to the page's top-level boxes, with
// their rounded corners, so that only the pill and its panels show. A page whose top-level box holds room
// around what shows (the tour's bubble and its arrow) names the boxes that show with data-shape. Measured again
// whenever the layout may have changed, and sent only when it did.
constexpr const char* shape_watcher = R"js(
  let lastShape = '';
  let measuring = false;
  function shownNodes() {
    const named = document.querySelectorAll('[data-shape]');
    return named.length > 0 ? named : document.body ? document.body.children : [];
  }
  function measureShape() {
    measuring = false;
    const boxes = [];
    for (const node of shownNodes()) {
      const box = node.getBoundingClientRect();
      if (box.width < 1 || box.height < 1) continue;
      const radius = parseFloat(getComputedStyle(node).borderTopLeftRadius) || 0;
      boxes.push([box.x, box.y, box.width, box.height, radius].map(Math.round));
    }
    const text = JSON.stringify(boxes);
    if (text === lastShape) return;
    lastShape = text;
    send({ kind: 'shape', boxes });
  }
  function shapeLater() {
    if (measuring) return;
    measuring = true;
    requestAnimationFrame(measureShape);
  }
  // Only what can move or resize a top-level box is watched: its own class and style, its size, and the set of
  // boxes; a redraw that changes nothing of them costs nothing.
  function watchShape() {
    const sizes = new ResizeObserver(shapeLater);
    const moves = new MutationObserver(shapeLater);
    const watch = (node) => {
      sizes.observe(node);
      moves.observe(node, { attributes: true, attributeFilter: ['class', 'style'] });
    };
    for (const node of document.body.children) watch(node);
    new MutationObserver((changes) => {
      for (const change of changes) for (const node of change.addedNodes) if (node.nodeType === 1) watch(node);
      shapeLater();
    }).observe(document.body, { childList: true });
    addEventListener('resize', shapeLater);
    shapeLater();
  }
  if (document.body) watchShape(); else addEventListener('DOMContentLoaded', watchShape);
)js";

}  // namespace

QString page_script(bool shaped) {
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channel.open(QIODevice::ReadOnly)) return {};
    auto script = QString::fromUtf8(bridge);
    script.replace(QStringLiteral("/*shape*/"), shaped ? QString::fromUtf8(shape_watcher) : QString());
    return QString::fromUtf8(channel.readAll()) + script;
}

}  // namespace quorvel::shell::qt
