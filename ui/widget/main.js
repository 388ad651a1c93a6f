// The widget page: listeners first, then the first view, then the idle poll.
import { $ } from "../common/dom.js";
import { listen, invoke } from "../common/ipc.js";
import { page, isCard } from "./state.js";
import { render } from "./render.js";
import { fitHead } from "./card.js";
import { setIcon, CONTEXT_ICON, PATIENT_ICON, CAPTURE_ICON, FILE_ICON, HISTORY_ICON, AUDIO_ICON } from "./icons.js";
import { PLUS_ICON, CLEAR_ICON } from "./icons.js";
import { wireControls } from "./controls.js";
import { wireTips, onPointer } from "./tips.js";
import { wireTour, measureTargets, focusTarget } from "./tour.js";
import { wireKeptText, onInline, insertAtCursor } from "./inline.js";
import { wireNotes, closeNote } from "./notes.js";
import { wireHistory } from "./history.js";
import { wirePlayer, onPedal } from "./player.js";

// Accessibility can be granted while the agent runs: nothing else would redraw an idle widget.
const IDLE_POLL = 2000;

function drawStaticIcons() {
  const icons = {
    ctx: CONTEXT_ICON,
    patient: PATIENT_ICON,
    capture: CAPTURE_ICON,
    attach: FILE_ICON,
    history: HISTORY_ICON,
    audio: AUDIO_ICON,
    newreport: PLUS_ICON,
    leave: CLEAR_ICON,
    aclose: CLEAR_ICON,
    mclose: CLEAR_ICON,
  };
  for (const [id, icon] of Object.entries(icons)) setIcon($(id), icon);
}

function refresh() {
  invoke("current_view").then(
    (v) => v && render(v),
    () => {},
  );
}

function start() {
  drawStaticIcons();
  wireControls();
  wireTips();
  wireTour();
  wireKeptText();
  wireNotes();
  wireHistory();
  wirePlayer();
  listen("view", (v) => v && render(v));
  // The core may resize the window after it sent the view: the card's head is fitted again to the room it has.
  addEventListener("resize", () => page.view && fitHead(isCard(page.view)));
  listen("pointer", onPointer);
  listen("pedal", onPedal);
  listen("tour_measure", measureTargets);
  listen("tour_focus", focusTarget);
  listen("inline", onInline);
  listen("inline_text", insertAtCursor);
  listen("note_commit", closeNote);
  refresh();
  setInterval(() => {
    if (page.view?.phase === "idle") refresh();
  }, IDLE_POLL);
  // The chip's width depends on the face, which may finish loading after the first view.
  document.fonts?.ready.then(() => {
    if (page.view) render(page.view);
  });
}

start();
