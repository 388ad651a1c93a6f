// The in-widget menu of report templates, as the core sends it.
import { $, el, show, setText, setStyle, singleClick } from "../common/dom.js";
import { send } from "../common/ipc.js";
import { placePanel } from "./layout.js";

let shownMenu = null;

export function renderMenu(v) {
  const panel = $("mpanel");
  show(panel, v.menu != null);
  if (!v.menu) {
    shownMenu = null;
    return;
  }
  placePanel(panel, v);
  setStyle($("mlist"), { maxHeight: `${v.panelHeight - 58}px` });
  const key = JSON.stringify(v.menu);
  if (key === shownMenu) return; // keeps the scroll and whatever is under a press
  shownMenu = key;
  setText($("mtitle"), v.menu.title ?? "");
  const rows = (v.menu.entries ?? []).map(menuRow);
  $("mlist").replaceChildren(...rows);
  $("mlist").querySelector(".mitem.checked")?.scrollIntoView({ block: "nearest" });
}

function menuRow(entry) {
  const pick = singleClick(() => send("menu_pick", { id: entry.id }));
  switch (entry.kind) {
    case "separator":
      return el("div", { class: "msep" });
    case "header":
      return el("div", { class: "mhead" }, el("span", { text: entry.label }));
    case "action":
    case "button":
      return el("button", {
        class: entry.kind === "action" ? "maction" : "mbutton",
        type: "button",
        text: entry.label,
        onclick: pick,
      });
    default: {
      const sub = (entry.sub ?? "") !== "";
      const classes = ["list-row", "mitem", sub && "sub", entry.checked && "checked", !entry.enabled && "disabled"];
      const body = el("div", { class: "mbody" }, el("div", { class: "mlabel", text: entry.label }));
      if (sub) body.append(el("div", { class: "msub", text: entry.sub }));
      return el(
        "div",
        { class: classes.filter(Boolean).join(" "), title: entry.label, onclick: entry.enabled ? pick : undefined },
        body,
      );
    }
  }
}
