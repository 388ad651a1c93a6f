// The stand-in extension that the journeys link through, run on a fake of the few chrome APIs it uses. Request
// ids start again at 1 with every agent, so an answer must go back only on the link its request came by.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const here = dirname(fileURLToPath(import.meta.url));
const background = readFileSync(join(here, "../../standins/extension/background.js"), "utf8");

function fakePort() {
  const onMessage = [];
  const onDisconnect = [];
  return {
    sent: [],
    postMessage(message) {
      this.sent.push(message);
    },
    onMessage: { addListener: (listener) => onMessage.push(listener) },
    onDisconnect: { addListener: (listener) => onDisconnect.push(listener) },
    receive: (message) => onMessage.forEach((listener) => listener(message)),
    drop: () => onDisconnect.forEach((listener) => listener()),
  };
}

// The extension with its native links, its timers and its tab queries, each query answered when the test says.
function startExtension() {
  const links = [];
  const timers = [];
  const tabQueries = [];
  const chrome = {
    runtime: {
      connectNative: () => links[links.push(fakePort()) - 1],
      getManifest: () => ({ version: "0.1.0" }),
    },
    tabs: {
      query: () => new Promise((resolve) => tabQueries.push(resolve)),
      onUpdated: { addListener: () => {} },
    },
    windows: { getLastFocused: async () => ({ focused: true }) },
    scripting: { executeScript: async () => [] },
  };
  vm.runInNewContext(background, { chrome, setTimeout: (run) => timers.push(run), console });
  return { links, timers, tabQueries };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
// The messages a link carried, as plain objects of this realm.
const answers = (link, id) => JSON.parse(JSON.stringify(link.sent.filter((message) => message.id === id)));

export const tests = [
  {
    name: "an answer that comes after its link went is dropped, never sent to the next agent",
    async run() {
      const extension = startExtension();
      const [first] = extension.links;
      first.receive({ id: "5", op: "pageUrl" });
      await settle();
      const pageUrlQuery = extension.tabQueries.at(-1);
      first.drop();
      extension.timers.shift()();
      assert.equal(extension.links.length, 2, "the extension dials again");
      const second = extension.links[1];
      pageUrlQuery([{ id: 1, url: "http://127.0.0.1/dossier-precedent" }]);
      await settle();
      assert.deepEqual(answers(second, "5"), [], "the late answer reaches no request of the new agent");
      second.receive({ id: "5", op: "version" });
      await settle();
      assert.deepEqual(answers(second, "5"), [{ id: "5", ok: true, version: "0.1.0" }]);
    },
  },
];
