// Above the pill: the status strip (work in progress, a result, a notice or the
// live take) and the guide's proposal.
import { $, show, setText, setProse, setTitle, setStyle } from "../common/dom.js";
import { setIcon, CONTEXT_ICON } from "./icons.js";
import { placeAbovePill } from "./layout.js";

const MARKS = {
  take: '<span class="dot"></span>',
  busy: '<span class="spinner"></span>',
  done: '<span class="check">✓</span>',
  notice: `<span class="ctxmark">${CONTEXT_ICON}</span>`,
};

export function drawStrip(v, { status, liveTake }) {
  const strip = $("status");
  show(strip, status);
  if (!status) return;
  placeAbovePill(strip, v);
  setStyle(strip, { height: `${v.statusHeight}px` });
  setIcon($("sicon"), MARKS[liveTake ? "take" : v.phase] ?? MARKS.notice);
  const textNode = $("stext");
  const text = liveTake ? v.liveText.trim() || "…" : (v.title ?? "");
  if (liveTake) setText(textNode, text);
  else setProse(textNode, text);
  textNode.classList.toggle("long", !liveTake && [...text].length > 40);
  textNode.classList.toggle("take", liveTake);
  strip.classList.toggle("tall", liveTake && v.statusHeight > 36);
  setTitle(textNode, liveTake ? "" : v.title);
  // The newest words stay in view once the strip has stopped growing.
  if (liveTake) textNode.scrollTop = textNode.scrollHeight;
}

export function drawGuide(v) {
  const guide = $("guide");
  const g = v.guide;
  show(guide, g != null);
  if (!g) return;
  guide.classList.toggle("tall", Boolean(g.tall));
  placeAbovePill(guide, v);
  setText($("gtext"), g.text ?? "");
  setTitle(guide, g.hint);
  const action = $("gaction");
  show(action, g.action != null);
  setText(action, g.action ?? "");
  setText($("glater"), g.dismiss ?? "");
}
