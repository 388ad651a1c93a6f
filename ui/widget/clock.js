// The running time of a take, shown on its card in the consultation panel. The
// core's count is taken up again at every view.
import { $, minutesSeconds } from "../common/dom.js";

let timer = null;

export function runRecordingClock(v) {
  clearInterval(timer);
  timer = null;
  if (v.phase !== "recording") return;
  const seconds = v.recordingSeconds ?? 0;
  const start = Date.now() - seconds * 1000;
  const tick = () => {
    const node = $("rectime");
    if (!node) return;
    const s = v.paused ? seconds : Math.floor((Date.now() - start) / 1000);
    const text = `${v.paused ? "En pause" : "Enregistrement"} ${minutesSeconds(s)}`;
    if (node.textContent !== text) node.textContent = text;
  };
  tick();
  if (!v.paused) timer = setInterval(tick, 500);
}
