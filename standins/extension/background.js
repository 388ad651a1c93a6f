// The stand-in companion extension: links to the agent through the native-messaging host and answers a few
// page operations on the active tab, and the exam operations on a radiology page that holds an "exam" element and
// a "report" field. Everything else is refused as "unknown-op", as an older extension does.
const HOST = "example.quorvel.agent";
const RELINK_AFTER_MS = 1000;

let port = null;

function link() {
  const linked = chrome.runtime.connectNative(HOST);
  port = linked;
  announceExam().catch(() => {});
  linked.onMessage.addListener((message) => {
    if (typeof message.id !== "string") return; // "linked", "widgetFrame": nothing to answer.
    // An answer goes back only on the link its request came by. The next agent numbers its requests from 1
    // again, so an answer that outlived its link would be taken there for another request.
    const reply = (body) => port === linked && linked.postMessage({ id: message.id, ...body });
    answer(message).then(reply, (error) => reply({ ok: false, error: String(error) }));
  });
  // The host ends when the agent quits or restarts: dial again, so that the next agent finds the browser.
  linked.onDisconnect.addListener(() => {
    if (port === linked) port = null;
    setTimeout(link, RELINK_AFTER_MS);
  });
}

async function activeTab() {
  const [tab] = await chrome.tabs.query({ active: true, lastFocusedWindow: true });
  return tab;
}

async function inTab(tab, fn, ...args) {
  if (!tab || tab.id === undefined) return undefined;
  const [result] = await chrome.scripting.executeScript({ target: { tabId: tab.id }, func: fn, args });
  return result ? result.result : undefined;
}

async function inPage(fn, ...args) {
  return inTab(await activeTab(), fn, ...args);
}

// The text of the page, and whether it is the one in front: its tab active in the browser window that has the
// keyboard. A tab left behind another program may show a patient other than the one on screen.
async function pageText() {
  const tab = await activeTab();
  if (!tab || tab.id === undefined) return { ok: true, focused: false };
  const window = await chrome.windows.get(tab.windowId);
  const text = await inTab(tab, () => document.body.innerText);
  return { ok: true, text, focused: Boolean(tab.active && window.focused) };
}

// Runs in the page: the text around the caret of the focused field.
function pageCaret(before, after) {
  const field = document.activeElement;
  if (!field || typeof field.value !== "string") return null;
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  return {
    before: field.value.slice(Math.max(0, start - before), start),
    selected: field.value.slice(start, end),
    after: field.value.slice(end, end + after),
  };
}

// Runs in the page: writes at the caret when the text on both sides of it, and the selection, are still what the
// agent read. A field of another record can begin as the one read did; what follows the caret tells them apart.
// A write that names its exam (`exam.key`, absent for none: the browser drops a null member on its way to the
// page) goes in only while the page shows that exam.
function pageInsert(text, expected, before, after, exam) {
  if (exam) {
    const shown = document.getElementById("exam")?.dataset.examKey || null;
    if (shown !== (exam.key ?? null)) return { ok: false, reason: "other-exam" };
  }
  const field = document.activeElement;
  if (!field || typeof field.value !== "string") return { ok: false, reason: "no-field" };
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  if (expected) {
    const now = {
      before: field.value.slice(Math.max(0, start - (before || expected.before.length)), start),
      selected: field.value.slice(start, end),
      after: field.value.slice(end, end + (after || (expected.after ?? "").length)),
    };
    if (now.before !== expected.before || now.selected !== (expected.selected ?? "") || now.after !== (expected.after ?? ""))
      return { ok: false, reason: "moved" };
  }
  field.setRangeText(text, start, end, "end");
  field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: text }));
  return { ok: true };
}

// Runs in the page: puts the text at the caret of the focused field. A fill that names its exam is refused
// outright, as a take is, while the page shows another.
function pageFill(text, exam) {
  if (exam) {
    const shown = document.getElementById("exam")?.dataset.examKey || null;
    if (shown !== (exam.key ?? null)) return { ok: false, error: "other-exam" };
  }
  const field = document.activeElement;
  if (!field || typeof field.value !== "string") return { status: "none" };
  const length = field.value.length;
  field.setRangeText(text, field.selectionStart ?? length, field.selectionEnd ?? length, "end");
  field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: text }));
  return { status: "filled", verified: field.value.includes(text), lengthDelta: field.value.length - length };
}

// Runs in the page: the radiology exam that the page shows, from its "exam" element, or null.
function pageExam() {
  const element = document.getElementById("exam");
  if (!element || !element.dataset.examKey) return null;
  const { examKey, exam, modality, patient, dossier } = element.dataset;
  return { examKey, exam: exam ?? "", modality: modality ?? null, patient: patient ?? null, dossier: dossier ?? null, indications: [] };
}

// Runs in the page: one operation on the report of the exam `key`, a textarea whose markdown is its value. The
// report keeps its caret when it has no focus, as the radiology system's editor does.
function pageReport(key, op, request) {
  const exam = document.getElementById("exam");
  const report = document.getElementById("report");
  if (!exam || !report || exam.dataset.examKey !== key) return { ok: false, reason: "no-exam" };
  const start = report.selectionStart ?? report.value.length;
  const end = report.selectionEnd ?? start;
  const around = (before, after) => ({
    before: report.value.slice(Math.max(0, start - before), start),
    selected: report.value.slice(start, end),
    after: report.value.slice(end, end + after),
  });
  const changed = () => report.dispatchEvent(new InputEvent("input", { bubbles: true }));
  switch (op) {
    case "examCaretContext":
      return { ok: true, context: around(request.before ?? 0, request.after ?? 0) };
    case "examInsertTake": {
      const now = around(request.before ?? 0, request.after ?? 0);
      const expected = request.expected ?? {};
      if (now.before !== expected.before || now.selected !== expected.selected || now.after !== expected.after)
        return { ok: false, reason: "moved" };
      report.setRangeText(request.markdown, start, end, "end");
      changed();
      return { ok: true };
    }
    case "readDocument":
      return { ok: true, document: { markdown: report.value } };
    case "applyDocument":
      if (request.expected !== report.value) return { ok: false, reason: "conflict", document: { markdown: report.value } };
      report.value = request.markdown;
      changed();
      return { ok: true, changed: 1 };
  }
  return { ok: false, reason: "unknown" };
}

// Tells the agent which exam the page in front shows, as the radiology system's page announces its exam.
async function announceExam() {
  const tab = await activeTab();
  if (!port || !tab) return;
  const exam = await inPage(pageExam);
  port.postMessage({ event: "examChanged", pageUrl: tab.url ?? "", ...(exam ?? { examKey: null }) });
}

chrome.tabs.onUpdated.addListener((_tabId, change, tab) => {
  if (change.status === "complete" && tab.active) announceExam().catch(() => {});
});

// The exam that a write at the caret names ("examKey", null for none), or null for a write that names none.
const examOf = (request) => ("examKey" in request ? { key: request.examKey ?? null } : null);

async function answer(request) {
  switch (request.op) {
    case "ping": {
      const window = await chrome.windows.getLastFocused();
      return { ok: true, focused: Boolean(window && window.focused) };
    }
    case "version":
      return { ok: true, version: chrome.runtime.getManifest().version };
    case "pageUrl":
      return { ok: true, url: (await activeTab())?.url ?? "" };
    case "pageText":
      return pageText();
    case "selection":
      return { ok: true, text: await inPage(() => String(getSelection())) };
    case "caretContext":
      return { ok: true, context: await inPage(pageCaret, request.before ?? 0, request.after ?? 0) };
    case "insertTake":
      return {
        ok: true,
        result: await inPage(
          pageInsert,
          request.markdown,
          request.expected ?? null,
          request.before ?? 0,
          request.after ?? 0,
          examOf(request),
        ),
      };
    case "fillFocused":
      return { ok: true, ...(await inPage(pageFill, request.text, examOf(request))) };
    case "examContext":
      return { ok: true, exam: (await inPage(pageExam)) ?? null };
    case "openExam": {
      const exam = await inPage(pageExam);
      return { ok: true, exam: exam ? { examKey: exam.examKey } : null };
    }
    case "examCaretContext":
    case "examInsertTake":
    case "readDocument":
    case "applyDocument":
      return { ok: true, result: await inPage(pageReport, request.examKey, request.op, request) };
    default:
      return { ok: false, error: "unknown-op" };
  }
}

link();
