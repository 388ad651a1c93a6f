// The desktop guide's window. The whole walk lives in the core: the page draws the view it is given, at load, from
// each answer and from the core's "guide-state" push, and sends the doctor's answers. No timer, no polling.
import { closeWindow, invoke, listen } from "../common/ipc.js";
import { $, el } from "../common/dom.js";
import { stepElements } from "./steps.js";

let busy = false;
let shownKey = "";

// What decides whether a pushed view redraws: a name or notes being typed stay as they are otherwise.
const keyOf = (view) =>
  JSON.stringify([
    view.step,
    view.index,
    view.found,
    view.lastCheck,
    view.deletionTries,
    view.remaining,
    view.unreadable,
    view.label,
  ]);

function draw(view, forced) {
  if (view === null || view === undefined) {
    shownKey = "";
    $("app").replaceChildren(
      el("p", {
        class: "hint",
        text: "Aucune configuration en cours. Mettez votre logiciel au premier plan, puis cliquez sur « Configurer ce logiciel » dans Quorvel Agent.",
      }),
    );
    return;
  }
  if (busy && !forced) return;
  const key = keyOf(view);
  if (!forced && key === shownKey) return;
  shownKey = key;
  $("app").replaceChildren(...stepElements(view, actions));
}

async function step(action, text = null) {
  if (busy) return;
  busy = true;
  try {
    draw(await invoke("guide_step", { action, text }), true);
  } catch {
    try {
      draw(await invoke("guide_state"), true);
    } catch {
      // The page keeps what it shows.
    }
  } finally {
    busy = false;
  }
}

// The core copies the text itself where it can; otherwise the page's own clipboard does.
async function copied(text) {
  try {
    if ((await invoke("guide_copy")) === true) return true;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

async function copy(button, text) {
  button.textContent = (await copied(text)) ? "Copié" : "Sélectionnez le texte et copiez-le";
}

const actions = { step, copy, close: closeWindow };

listen("guide-state", (view) => draw(view, false));
invoke("guide_state").then(
  (view) => draw(view, false),
  () => {},
);
