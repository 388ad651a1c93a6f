// The page's input side: presses, drags and clicks on the pill, the bar, the
// card and the panel headers, each turned into one command.
import { $, onClick } from "../common/dom.js";
import { send, startDragging } from "../common/ipc.js";
import { page } from "./state.js";
import { copyWith } from "./copy.js";

// A press that travels further than this drags, the window or across a text to select it, instead of clicking.
export const DRAG_DISTANCE = 4;
const PANEL_HEADS = ["phead", "ahead", "hhead", "mhead"];
let down = null; // { x, y, onLogo, onPanel }

const CLICKS = {
  chip: "show_mode_menu",
  record: "toggle_recording",
  pause: "toggle_pause",
  ctx: "add_note",
  capture: "add_capture",
  attach: "pick_files",
  reports: "insert_report_button",
  history: "toggle_history",
  dossier: "toggle_dossier",
  audio: "toggle_page_audio",
  aclose: "close_page_audio",
  session: "toggle_history",
  leave: "leave_consultation",
  mclose: "close_menu",
  gaction: "guide_start",
  glater: "guide_later",
};

function wireClicks() {
  for (const [id, command] of Object.entries(CLICKS)) onClick(id, () => send(command));
  onClick("patient", () => send(page.view?.examButton ? "prepare_exam" : "add_patient_record"));
  onClick("newreport", () => send("choose_consultation", { id: null }));
  // The text goes in, to the clipboard or to the server again, a card closes and its action runs, only from the card
  // shown here: the core may already hold another one that this page has not drawn yet.
  onClick("insert", () => send("insert_pending", { revision: page.view?.revision }));
  onClick("retry", () => send("retry_transcription", { revision: page.view?.revision }));
  for (const id of ["close", "later"]) onClick(id, () => send("dismiss", { revision: page.view?.revision }));
  onClick("copy", () => copyWith($("copy"), "copy_pending", { revision: page.view?.revision }));
  const action = $("action");
  onClick("action", () => {
    const id = action.dataset.id ?? "";
    if (id === "" || action.disabled) return;
    action.disabled = true; // one click, one command: the next view enables it again
    send("card_action", { id, revision: page.view?.revision });
  });
}

// A press on a card's button that another card replaced before the release acts on nothing: its click would
// otherwise insert, copy, close or run the action of a card that the doctor never saw.
function wireCardButtons() {
  const buttons = $("buttons");
  let pressedOn = null; // the revision of the card under the press
  buttons.addEventListener("mousedown", () => (pressedOn = page.view?.revision ?? null), true);
  buttons.addEventListener(
    "click",
    (event) => {
      const card = pressedOn;
      pressedOn = null;
      if (card !== null && card !== page.view?.revision) event.stopPropagation();
    },
    true,
  );
}

function wirePress() {
  $("pill").addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.target.closest("button, textarea, input")) return;
    down = { x: event.screenX, y: event.screenY, onLogo: Boolean(event.target.closest("#logo")), onPanel: false };
  });
  for (const id of PANEL_HEADS) {
    $(id).addEventListener("mousedown", (event) => {
      if (event.button !== 0 || event.target.closest("button")) return;
      down = { x: event.screenX, y: event.screenY, onLogo: false, onPanel: true };
    });
  }
  document.addEventListener("mousemove", (event) => {
    if (!down) return;
    if (Math.hypot(event.screenX - down.x, event.screenY - down.y) > DRAG_DISTANCE) {
      down = null;
      startDragging();
    }
  });
  document.addEventListener("mouseup", (event) => {
    const press = down;
    down = null;
    if (!press || press.onPanel || event.detail > 1) return;
    send(press.onLogo ? "open_web_app" : "pill_clicked");
  });
}

function wireRightClick() {
  document.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    send(event.target.closest?.("#reports") ? "show_insert_menu" : "show_app_menu");
  });
}

export function wireControls() {
  wireClicks();
  wireCardButtons();
  wirePress();
  wireRightClick();
}
