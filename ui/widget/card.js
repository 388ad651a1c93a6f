// The card: its title, the fields left unfilled, the links to configure a card
// again, and its buttons.
import { $, el, show, setStyle, setText, setTitle, singleClick } from "../common/dom.js";
import { send } from "../common/ipc.js";
import { copyWith } from "./copy.js";
import { page } from "./state.js";

const RECONFIGURE_TIP = "Ouvre le guide sur cette carte seulement : les autres restent comme elles sont";
const drawn = { reconf: null, missed: null };

export function drawTitle(v, card) {
  const title = $("title");
  show(title, v.phase !== "idle");
  setText(title, v.title ?? "");
  setTitle(title, v.title);
  $("pill").classList.toggle("alert", card && Boolean(v.alert));
}

export function drawReconfigure(v, card) {
  const entries = card && v.text != null ? (v.reconfigure ?? []) : [];
  const box = $("reconf");
  show(box, entries.length > 0);
  const key = JSON.stringify(entries);
  if (key === drawn.reconf) return;
  drawn.reconf = key;
  box.replaceChildren(
    ...entries.map((entry) =>
      el("button", {
        type: "button",
        text: entry.label,
        title: RECONFIGURE_TIP,
        onclick: singleClick(() => send("guide_reconfigure", { key: entry.key })),
      }),
    ),
  );
}

export function drawMissed(v, card) {
  const fields = card && v.missed ? (v.missed.fields ?? []) : [];
  const box = $("missed");
  show(box, fields.length > 0);
  $("pill").classList.toggle("unfilled", fields.length > 0);
  const key = JSON.stringify(fields);
  if (key === drawn.missed) return;
  drawn.missed = key;
  box.replaceChildren(...fields.map(missedItem));
}

function missedItem(field, index) {
  const text = field.text ?? "";
  const line = el(
    "div",
    { class: "missed-line two-lines", title: text },
    el("span", { class: "missed-label", text: field.label }),
  );
  if (text !== "") line.append(` « ${text.replace(/\n/g, " · ")} »`);
  const body = el("div", { class: "missed-body" }, line);
  if (field.reconfigure) {
    body.append(
      el("button", {
        class: "reconf-one",
        type: "button",
        text: field.reconfigure,
        title: RECONFIGURE_TIP,
        onclick: singleClick(() => send("guide_reconfigure", { key: field.key })),
      }),
    );
  }
  const item = el("div", { class: "missed-item" }, body);
  if (text !== "") {
    const copy = el("button", {
      class: "copy-one",
      type: "button",
      text: "Copier",
      title: "Copie le texte de ce champ, à coller vous-même dans le logiciel",
    });
    // The card on show when clicked: the core refuses the fields of a card that this page has not drawn yet.
    copy.addEventListener("click", () => copyWith(copy, "copy_missed", { index, revision: page.view?.revision }));
    item.append(copy);
  }
  return item;
}

// The core gives a long message its room at 52 characters a line, and words too long to share a line wrap sooner:
// the room of the head may then end inside a line. The head stops above that line, so that the message shows whole
// lines and scrolls for the rest; the text box, or the free room under the buttons, takes the pixels left over.
export function fitHead(card) {
  const head = $("head");
  // Measured at its full room, which may briefly pull a message read to its end back a few pixels.
  const scrolled = head.scrollTop;
  setStyle(head, { maxHeight: "" });
  if (!card || head.scrollHeight <= head.clientHeight) return;
  const top = head.getBoundingClientRect().top + head.clientTop - head.scrollTop;
  const edge = head.clientHeight;
  let cut = edge;
  const texts = document.createTreeWalker($("texts"), NodeFilter.SHOW_TEXT);
  for (let node = texts.nextNode(); node; node = texts.nextNode()) {
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const line of range.getClientRects()) {
      if (line.top - top < edge && line.bottom - top > edge) cut = Math.min(cut, line.top - top);
    }
  }
  if (cut > 0 && cut < edge) setStyle(head, { maxHeight: `${Math.floor(cut)}px` });
  if (head.scrollTop !== scrolled) head.scrollTop = scrolled;
}

export function drawButtons(v, card) {
  show($("buttons"), card);
  const hasText = card && (v.text ?? "") !== "";
  show($("copy"), hasText);
  show($("insert"), hasText);
  show($("retry"), card && Boolean(v.retry));
  show($("later"), card && Boolean(v.offer));
  show($("close"), card && !v.offer);
  const action = $("action");
  show(action, card && v.action != null);
  setText(action, v.action?.label ?? "");
  setTitle(action, v.action?.label ?? "");
  if (action.dataset.id !== (v.action?.id ?? "")) action.dataset.id = v.action?.id ?? "";
  if (action.disabled) action.disabled = false;
  setText($("copy"), "Copier");
  setTitle($("copy"), "");
}

export function pillTooltip(v) {
  if (v.phase !== "idle") return "";
  return v.trusted
    ? "Quorvel — ⌃⌥D pour dicter · ⌃⌥C ajouter le texte surligné en note · ⌃⌥R dernier rapport · clic sur le logo : ouvrir Quorvel"
    : "Autoriser Quorvel Agent dans Réglages Système › Accessibilité";
}
