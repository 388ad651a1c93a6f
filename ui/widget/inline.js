// The kept text of a failed card: the box the doctor edits, dictation at its
// caret, and the subtitle that shows the inline take.
import { $, show, setText, setProse, minutesSeconds } from "../common/dom.js";
import { send, invoke } from "../common/ipc.js";
import { page, isCard } from "./state.js";

let inlineTimer = null;

// Fills the box for a new card only: redraws of the same card keep the doctor's edit and caret.
export function fillKeptText(v, card) {
  const box = $("text");
  const kept = card && v.text != null;
  show(box, card && (v.text ?? "") !== "" && !v.compact);
  if (kept && v.revision !== page.cardRevision) {
    box.value = v.text;
    box.setSelectionRange(v.text.length, v.text.length);
    box.scrollTop = box.scrollHeight;
    page.currentInline = null;
  }
  page.cardRevision = kept ? v.revision : null;
  if (!card) page.currentInline = null;
}

// The start of an inline take is fixed when its event arrives, so that the
// redraws of the page (one per view) never set its clock back.
export function onInline(payload) {
  page.currentInline = payload
    ? {
        phase: payload.phase,
        message: payload.message ?? null,
        startedAt: Date.now() - (payload.seconds ?? 0) * 1000,
      }
    : null;
  showInline(page.currentInline);
}

export function showInline(inline) {
  page.currentInline = inline;
  clearInterval(inlineTimer);
  inlineTimer = null;
  const subtitle = $("subtitle");
  const v = page.view;
  const hidden = !v || !isCard(v);
  const className = ["subtitle", inline?.phase, hidden && "hidden"].filter(Boolean).join(" ");
  if (subtitle.className !== className) subtitle.className = className;
  const busy = inline?.phase === "recording" || inline?.phase === "transcribing";
  $("insert").disabled = busy;
  $("copy").disabled = busy;
  if (!inline) return setProse(subtitle, v?.message ?? "");
  if (inline.phase === "recording") {
    const tick = () => {
      const elapsed = (Date.now() - inline.startedAt) / 1000;
      setText(subtitle, `● Écoute ${minutesSeconds(elapsed)} — ⌃⌥D pour insérer au curseur`);
    };
    tick();
    inlineTimer = setInterval(tick, 500);
  } else if (inline.phase === "transcribing") {
    setText(subtitle, "Transcription…");
  } else {
    setProse(subtitle, inline.message ?? "");
  }
}

const SPACE = /\s/u;
const PUNCTUATION = /\p{P}/u;

// Puts a transcript at the caret of the box, spaced from its neighbours, as an
// edit that Ctrl+Z undoes.
export function insertAtCursor(transcript) {
  const words = (transcript ?? "").trim();
  if (words === "") return;
  const box = $("text");
  const { selectionStart: start, selectionEnd: end, value } = box;
  let text = words;
  if (start > 0 && !SPACE.test(value[start - 1])) text = ` ${text}`;
  if (end < value.length && !SPACE.test(value[end]) && !PUNCTUATION.test(value[end])) text = `${text} `;
  box.focus();
  box.setSelectionRange(start, end);
  if (!document.execCommand("insertText", false, text)) {
    box.setRangeText(text, start, end, "end");
    box.dispatchEvent(new Event("input", { bubbles: true }));
  }
}

export function wireKeptText() {
  const box = $("text");
  box.addEventListener("mousedown", () => {
    invoke("begin_editing")
      .catch(() => {})
      .then(() => box.focus());
  });
  box.addEventListener("input", () => {
    if (page.cardRevision !== null) send("edit_pending", { revision: page.cardRevision, text: box.value });
  });
}

// The core sizes the window from the chip's real width, which depends on the
// face and its metrics on the screen shown. A chip not laid out yet measures 0
// and is measured again at the next redraw.
export function reportChipWidth(label) {
  const width = Math.ceil($("chip").scrollWidth);
  if (width === 0) return;
  const key = `${label}:${width}`;
  if (key !== page.reportedChip) {
    page.reportedChip = key;
    send("set_chip_width", { label, width });
  }
}
