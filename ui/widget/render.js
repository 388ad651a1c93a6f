// Draws the whole widget from one View. Called for every view, also when
// nothing changed, so each step writes only what differs.
import { $, setTitle } from "../common/dom.js";
import { page, isCard } from "./state.js";
import { drawBar } from "./bar.js";
import { drawStrip, drawGuide } from "./strip.js";
import { drawTitle, drawReconfigure, drawMissed, drawButtons, fitHead, pillTooltip } from "./card.js";
import { fillKeptText, showInline, reportChipWidth } from "./inline.js";
import { runRecordingClock } from "./clock.js";
import { renderConsultation } from "./consultation.js";
import { renderAudio } from "./player.js";
import { renderHistory } from "./history.js";
import { renderMenu } from "./menu.js";

export function render(v) {
  page.view = v;
  const card = isCard(v);
  const bar = !card;
  const recording = v.phase === "recording";
  const working = v.phase === "busy";
  const liveTake = recording && v.liveText != null;
  const status = v.phase === "busy" || v.phase === "done" || v.phase === "notice" || liveTake;
  const pill = $("pill");
  pill.classList.toggle("card", card);
  pill.classList.toggle("idle", bar);
  $("texts").classList.toggle("hidden", bar);
  drawBar(v, { bar, recording, working });
  drawStrip(v, { status, liveTake });
  drawGuide(v);
  renderConsultation(v);
  renderAudio(v);
  renderHistory(v);
  renderMenu(v);
  drawTitle(v, card);
  fillKeptText(v, card);
  drawReconfigure(v, card);
  drawMissed(v, card);
  drawButtons(v, card);
  showInline(page.currentInline);
  setTitle(pill, pillTooltip(v));
  runRecordingClock(v);
  // Measured last, once everything is written, so that the layout it forces is the one the frame needs anyway.
  if (bar) reportChipWidth(v.modeLabel ?? "");
  fitHead(card);
}
