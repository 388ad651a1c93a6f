// The bubble of the guided tour. The core sends each step and places the window; the page draws the step, tells
// its drawn height, and reports « Suivant » and « Passer ».
import { invoke, listen } from "../common/ipc.js";
import { $, onClick } from "../common/dom.js";

export function draw(step) {
  $("title").textContent = step.title;
  $("count").textContent = `${step.index + 1} / ${step.count}`;
  $("text").textContent = step.text;
  $("next").textContent = step.last ? "C'est parti !" : "Suivant";
  $("skip").classList.toggle("hidden", step.last);
  $("wrap").classList.toggle("below", step.below);
  $("wrap").style.setProperty("--arrow-x", `${step.arrowX}px`);
}

// Measured at once: a hidden window may never paint a frame before it is shown.
function onStep(step) {
  draw(step);
  $("wrap").classList.add("pending");
  const height = Math.ceil($("wrap").getBoundingClientRect().height);
  invoke("tour_place", { height }).catch(() => {});
}

function onArrow(step) {
  draw(step);
  $("wrap").classList.remove("pending");
}

// A double click is one answer: its second click would skip the step that the first one brought.
onClick("next", () => invoke("tour_next").catch(() => {}));
onClick("skip", () => invoke("tour_skip").catch(() => {}));
listen("tour_step", onStep);
listen("tour_arrow", onArrow);
invoke("tour_ready").catch(() => {});
