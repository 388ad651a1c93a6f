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

// A focused text field of the page, as the scripts that the extension runs in the page see it.
function focusedField(value, selectionStart, selectionEnd = selectionStart) {
  return {
    value,
    selectionStart,
    selectionEnd,
    setRangeText(text, start, end) {
      this.value = this.value.slice(0, start) + text + this.value.slice(end);
    },
    dispatchEvent: () => true,
  };
}

const carried = (value) =>
  value === undefined
    ? value
    : JSON.parse(JSON.stringify(value, (key, member) => (key && member === null ? undefined : member)));

// The extension with its native links, its timers and its tab queries, each query answered when the test says.
// Scripts meant for the page run at once against `page`.
function startExtension(page = {}) {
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
    // The arguments reach the page as the browser carries them: copied, without an object's null members.
    scripting: { executeScript: async ({ func, args }) => [{ result: func(...args.map(carried)) }] },
  };
  const context = { chrome, setTimeout: (run) => timers.push(run), console, document: page, InputEvent: Object };
  vm.runInNewContext(background, context);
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
  {
    name: "a take is written at the caret only when the text on both sides of it and the selection are as read",
    async run() {
      const read = { before: "Conclusion : ", selected: "", after: "" };
      const moved = { ok: false, reason: "moved" };
      const cases = [
        ["the caret as read", focusedField("Conclusion : ", 13), { ok: true }, "Conclusion : normal."],
        ["text after the caret", focusedField("Conclusion : Dupont", 13), moved, "Conclusion : Dupont"],
        ["a selection", focusedField("Conclusion : Dupont", 13, 19), moved, "Conclusion : Dupont"],
      ];
      for (const [name, field, result, value] of cases) {
        const extension = startExtension({ activeElement: field });
        const request = { id: "2", op: "insertTake", markdown: "normal.", expected: read, before: 80, after: 80 };
        extension.links[0].receive(request);
        // Every tab query is answered with the page's tab, however many the answer takes.
        for (let round = 0; round < 5; round++) {
          extension.tabQueries.splice(0).forEach((resolve) => resolve([{ id: 1, url: "http://127.0.0.1/" }]));
          await settle();
        }
        assert.deepEqual(answers(extension.links[0], "2"), [{ id: "2", ok: true, result }], name);
        assert.equal(field.value, value, name);
      }
    },
  },
  {
    name: "a take that names its exam, or none, is written only while the page shows that exam",
    async run() {
      const read = { before: "Conclusion : ", selected: "", after: "" };
      const other = { ok: false, reason: "other-exam" };
      const cases = [
        ["its exam", "exa:1", { examKey: "exa:1" }, { ok: true }],
        ["another exam", "exa:1", { examKey: "exa:2" }, other],
        ["an exam opened under a take without", null, { examKey: "exa:2" }, other],
        ["no exam, as the take", null, {}, { ok: true }],
        ["its exam gone", "exa:1", {}, other],
        ["a take that names none on a page with an exam", undefined, { examKey: "exa:2" }, { ok: true }],
      ];
      for (const [name, examKey, dataset, result] of cases) {
        const field = focusedField("Conclusion : ", 13);
        const exam = { dataset };
        const page = { activeElement: field, getElementById: (id) => (id === "exam" ? exam : null) };
        const extension = startExtension(page);
        const request = { id: "3", op: "insertTake", markdown: "normal.", expected: read, before: 80, after: 80 };
        if (examKey !== undefined) request.examKey = examKey;
        extension.links[0].receive(request);
        for (let round = 0; round < 5; round++) {
          extension.tabQueries.splice(0).forEach((resolve) => resolve([{ id: 1, url: "http://127.0.0.1/" }]));
          await settle();
        }
        assert.deepEqual(answers(extension.links[0], "3"), [{ id: "3", ok: true, result }], name);
        assert.equal(field.value, result.ok ? "Conclusion : normal." : "Conclusion : ", name);
      }
    },
  },
  {
    name: "a fill of the focused field that names its exam, or none, goes in only while the page shows that exam",
    async run() {
      const filled = { ok: true, status: "filled", verified: true, lengthDelta: 7 };
      const other = { ok: false, error: "other-exam" };
      const cases = [
        ["its exam", "exa:1", { examKey: "exa:1" }, filled],
        ["another exam", "exa:1", { examKey: "exa:2" }, other],
        ["an exam opened under a text without", null, { examKey: "exa:2" }, other],
        ["no exam, as the text", null, {}, filled],
        ["its exam gone", "exa:1", {}, other],
        ["a fill that names none on a page with an exam", undefined, { examKey: "exa:2" }, filled],
      ];
      for (const [name, examKey, dataset, result] of cases) {
        const field = focusedField("Conclusion : ", 13);
        const exam = { dataset };
        const page = { activeElement: field, getElementById: (id) => (id === "exam" ? exam : null) };
        const extension = startExtension(page);
        const request = { id: "4", op: "fillFocused", text: "normal.", mode: "insert", html: "" };
        if (examKey !== undefined) request.examKey = examKey;
        extension.links[0].receive(request);
        for (let round = 0; round < 5; round++) {
          extension.tabQueries.splice(0).forEach((resolve) => resolve([{ id: 1, url: "http://127.0.0.1/" }]));
          await settle();
        }
        assert.deepEqual(answers(extension.links[0], "4"), [{ id: "4", ...result }], name);
        assert.equal(field.value, result.ok ? "Conclusion : normal." : "Conclusion : ", name);
      }
    },
  },
];
