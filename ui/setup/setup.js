// The first-run checklist. The core builds the rows from the live system; the page only draws them, refreshes
// them every 1.5 s and after each row's action, and sends « Terminer », which the core refuses while a row is to do.
import { invoke } from "../common/ipc.js";
import { $, el, singleClick } from "../common/dom.js";

const REFRESH_MS = 1500;
const TICK =
  '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="3.5" stroke-linecap="round" ' +
  'stroke-linejoin="round"><path d="M20 6 9 17l-5-5"/></svg>';

function row(check) {
  const mark = el("span", { class: "mark", html: check.state === "ok" ? TICK : undefined });
  const body = el(
    "div",
    { class: "body" },
    el("div", { class: "title", text: check.title }),
    el("div", { class: "detail", text: check.detail }),
  );
  const button = check.action
    ? el("button", {
        type: "button",
        text: check.action,
        // One press, one action: a double click would open the store page or the sign-in twice.
        onclick: singleClick(() => invoke("setup_action", { id: check.id }).then(refresh, () => {})),
      })
    : null;
  return el("li", { class: check.state }, mark, body, button);
}

// The rows drawn last. A refresh that brings the same rows leaves them in place: a press on a button that is
// replaced before its release gives no click, and the list comes every 1.5 s.
let drawnRows = null;

export function render(checks) {
  const key = JSON.stringify(checks);
  if (key !== drawnRows) {
    drawnRows = key;
    $("checks").replaceChildren(...checks.map(row));
  }
  const missing = checks.filter((check) => check.state === "todo").length;
  $("summary").textContent = missing === 0 ? "Tout est prêt" : `Encore ${missing} étape${missing > 1 ? "s" : ""}`;
  $("done").disabled = missing > 0;
}

function refresh() {
  invoke("setup_status").then(
    (checks) => {
      if (Array.isArray(checks)) render(checks);
    },
    () => {},
  );
}

function start() {
  drawnRows = null;
  $("checks").replaceChildren();
  $("done").disabled = true;
  refresh();
}

$("done").addEventListener("click", () => invoke("finish_setup").catch(() => {}));
invoke("setup_page").then(start, start);
setInterval(refresh, REFRESH_MS);
