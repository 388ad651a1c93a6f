// The guided tour's hooks: the page measures the controls it explains, rings
// the one of the current step, and tells when the doctor clicks it.
import { $ } from "../common/dom.js";
import { send } from "../common/ipc.js";

const TOUR_TARGETS = [
  "chip",
  "record",
  "ctx",
  "patient",
  "capture",
  "attach",
  "reports",
  "newreport",
  "history",
  "dossier",
  "audio",
  "logo",
];

export function measureTargets() {
  const targets = {};
  for (const id of TOUR_TARGETS) {
    const node = $(id);
    if (!node || node.classList.contains("hidden")) continue;
    const r = node.getBoundingClientRect();
    if (r.width === 0) continue;
    targets[id] = [r.left, r.top, r.width, r.height];
  }
  send("tour_targets", { targets });
}

export function focusTarget(id) {
  for (const node of document.querySelectorAll(".tour-focus")) node.classList.remove("tour-focus");
  if (id != null) $(id)?.classList.add("tour-focus");
}

export function wireTour() {
  document.addEventListener(
    "click",
    (event) => {
      const focused = document.querySelector(".tour-focus");
      if (focused && focused.contains(event.target)) send("tour_clicked", { target: focused.id });
    },
    true,
  );
}
