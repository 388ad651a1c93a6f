// Places the pill, the strips and the panels inside the window that the core
// sized from the same view. The page never sizes the window itself.
import { $, setStyle } from "../common/dom.js";

const px = (n) => `${n}px`;

// Something stands above the pill: the pill keeps exactly its size at the bottom right.
export function somethingAbove(v) {
  const status = v.phase === "busy" || v.phase === "done" || v.phase === "notice";
  const liveTake = v.phase === "recording" && v.liveText != null;
  return Boolean(v.consultation || v.pageAudio || v.history || v.menu || v.guide || status || liveTake);
}

export function placePill(v) {
  const pill = $("pill");
  if (somethingAbove(v)) {
    setStyle(pill, { top: "auto", left: "auto", width: px(v.pillWidth), height: px(v.pillHeight) });
  } else {
    setStyle(pill, { top: "", left: "", width: "", height: "" });
  }
}

// Above the pill, at its width.
export function placeAbovePill(node, v) {
  setStyle(node, { bottom: px(4 + v.pillHeight + 6), width: px(v.pillWidth) });
}

// A panel at the top right, as wide as the pill under it and never under 336 px.
export function placePanel(node, v) {
  setStyle(node, { height: px(v.panelHeight), width: px(Math.max(v.pillWidth, 336)) });
}
