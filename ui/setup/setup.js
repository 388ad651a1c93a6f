// The first-run checklist, then the page that configures the EHR program. The core builds the rows from the live
// system; the page only draws them, refreshes them every 1.5 s and after each row's action, and sends « Terminer »,
// which the core refuses while a row is to do. The EHR page follows when the core's first answer names it or when
// the checklist's finish hands over to it; it begins the configuration once and can be skipped.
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

// Each page's commands: its rows and its finish.
const PAGES = {
  1: { status: "setup_status", finish: "finish_setup" },
  2: { status: "dpi_setup_status", finish: "dpi_setup_finish" },
};
let page = PAGES[1];

function refresh() {
  const asked = page;
  invoke(asked.status).then(
    (checks) => {
      // Rows asked for before a switch belong to the page before.
      if (asked === page && Array.isArray(checks)) render(checks);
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

function toEhrPage() {
  if (page === PAGES[2]) return;
  page = PAGES[2];
  $("skip").hidden = false;
  start();
  invoke("dpi_setup_begin").catch(() => {});
}

$("done").addEventListener("click", () => {
  const finished = page;
  invoke(finished.finish).then(
    (next) => {
      if (finished === PAGES[1] && next === true) toEhrPage();
    },
    () => {},
  );
});
$("skip").addEventListener(
  "click",
  singleClick(() => invoke("dpi_setup_skip").catch(() => {})),
);
invoke("setup_page").then((first) => (first === 2 ? toEhrPage() : start()), start);
setInterval(refresh, REFRESH_MS);
