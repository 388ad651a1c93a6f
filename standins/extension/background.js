// The stand-in companion extension: links to the agent through the native-messaging host and answers a few
// page operations on the active tab. Everything else is refused as "unknown-op", as an older extension does.
const HOST = "example.quorvel.agent";
const RELINK_AFTER_MS = 1000;

let port = null;

function link() {
  port = chrome.runtime.connectNative(HOST);
  port.onMessage.addListener((message) => {
    if (typeof message.id !== "string") return; // "linked", "widgetFrame": nothing to answer.
    answer(message).then(
      (reply) => port && port.postMessage({ id: message.id, ...reply }),
      (error) => port && port.postMessage({ id: message.id, ok: false, error: String(error) }),
    );
  });
  // The host ends when the agent quits or restarts: dial again, so that the next agent finds the browser.
  port.onDisconnect.addListener(() => {
    port = null;
    setTimeout(link, RELINK_AFTER_MS);
  });
}

async function activeTab() {
  const [tab] = await chrome.tabs.query({ active: true, lastFocusedWindow: true });
  return tab;
}

async function inPage(fn, ...args) {
  const tab = await activeTab();
  if (!tab || tab.id === undefined) return undefined;
  const [result] = await chrome.scripting.executeScript({ target: { tabId: tab.id }, func: fn, args });
  return result ? result.result : undefined;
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

// Runs in the page: writes at the caret when the text around it is still what the agent read.
function pageInsert(text, expected, before, after) {
  const field = document.activeElement;
  if (!field || typeof field.value !== "string") return { ok: false, reason: "no-field" };
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  if (expected) {
    const count = before || expected.before.length;
    const now = field.value.slice(Math.max(0, start - count), start);
    if (now !== expected.before) return { ok: false, reason: "moved" };
  }
  field.setRangeText(text, start, end, "end");
  field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: text }));
  return { ok: true };
}

function pageFill(text) {
  const field = document.activeElement;
  if (!field || typeof field.value !== "string") return { status: "none" };
  const length = field.value.length;
  field.setRangeText(text, field.selectionStart ?? length, field.selectionEnd ?? length, "end");
  field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: text }));
  return { status: "filled", verified: field.value.includes(text), lengthDelta: field.value.length - length };
}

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
      return { ok: true, text: await inPage(() => document.body.innerText) };
    case "selection":
      return { ok: true, text: await inPage(() => String(getSelection())) };
    case "caretContext":
      return { ok: true, context: await inPage(pageCaret, request.before ?? 0, request.after ?? 0) };
    case "insertTake":
      return { ok: true, result: await inPage(pageInsert, request.markdown, request.expected ?? null, request.before ?? 0, request.after ?? 0) };
    case "fillFocused":
      return { ok: true, ...(await inPage(pageFill, request.text)) };
    default:
      return { ok: false, error: "unknown-op" };
  }
}

link();
