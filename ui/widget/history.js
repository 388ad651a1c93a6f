// The history panel: recent consultations by day, the search (local, then the
// server's), the two orders, and deletion after a confirming second click.
import { $, el, show, setText, setTitle, pad2, onClick } from "../common/dom.js";
import { send, invoke } from "../common/ipc.js";
import { placePanel } from "./layout.js";
import { wireInput } from "./inputs.js";
import {
  setIcon,
  SEARCH_ICON,
  CAL_DOWN_ICON,
  CAL_UP_ICON,
  MENU_ICON,
  CLEAR_ICON,
  CLOCK_ICON,
  CHECK_ICON,
  CIRCLE_ICON,
  PLUS_ICON,
  CHEVRON_ICON,
} from "./icons.js";
import { drawPrep, openPrep, wirePrep } from "./agenda.js";
import { hs } from "./history-state.js";

const SEARCH_DELAY = 450;
const HOUR = 3600000;
let historyView = null;
let historyKey = null; // JSON text of historyView, made once per view
let itemKeys = new Map(); // id → JSON text of the item, made once per content
let shownHistory = null;
let searchTimer = null;

export function renderHistory(v) {
  historyView = v.history ?? null;
  const panel = $("hpanel");
  show(panel, historyView != null);
  if (!historyView) {
    shownHistory = null;
    historyKey = null;
    // A confirmation armed before the panel closed must not delete on a single click when it reopens.
    hs.selected = [];
    hs.confirm = false;
    return;
  }
  const key = JSON.stringify(historyView);
  if (key !== historyKey) {
    historyKey = key;
    const items = historyView.items ?? [];
    itemKeys = new Map(items.map((item) => [item.id, JSON.stringify(item)]));
    // Folded when the content arrives, not at the first keystroke; unchanged items keep theirs.
    forgetGoneItems(items);
    for (const item of items) foldedText(item);
  }
  placePanel(panel, v);
  drawHistory();
}

// Accents and case aside, as the web application compares names.
export function fold(text) {
  return String(text ?? "")
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .trim();
}

// Each item is folded once, not at every keystroke.
let foldedItems = new Map();
function foldedText(item) {
  const source = `${item.name ?? ""} ${item.search ?? ""}`;
  let entry = foldedItems.get(item.id);
  if (!entry || entry.source !== source) {
    entry = { source, folded: fold(source) };
    foldedItems.set(item.id, entry);
  }
  return entry.folded;
}
function forgetGoneItems(items) {
  if (foldedItems.size <= items.length) return;
  const live = new Set(items.map((item) => item.id));
  foldedItems = new Map([...foldedItems].filter(([id]) => live.has(id)));
}

export function matches(item, words) {
  const text = foldedText(item);
  return words.every((word) => text.includes(word));
}

// A confirmation holds for the list the doctor saw when arming it: a change of the listed cards or of the
// selection disarms it, and only selected cards still listed are deleted.
let armedFor = null; // JSON text of the listing when the confirmation was armed

function deletion() {
  if (hs.selected.length === 0) return { ids: [], key: "" };
  const listed = listedItems().map((item) => item.id);
  const visible = new Set(listed);
  const ids = hs.selected.filter((id) => visible.has(id));
  return { ids, key: JSON.stringify([listed, ids]) };
}

function drawControls() {
  show($("hsearchrow"), hs.search);
  $("hsearch").classList.toggle("on", hs.search);
  const todo = hs.sort === "todo";
  setIcon($("hsort"), todo ? CAL_UP_ICON : CAL_DOWN_ICON);
  setTitle($("hsort"), todo ? "Trié dans l'ordre des consultations" : "Trié par plus récent");
  $("hselect").classList.toggle("on", hs.selecting);
  setTitle($("hselect"), hs.selecting ? "Annuler la sélection" : "Sélectionner");
  show($("hlistview"), !hs.prep);
  show($("hprep"), hs.prep);
  show($("hmenu"), hs.menu);
  const { ids, key } = deletion();
  if (hs.confirm && key !== armedFor) hs.confirm = false;
  const count = ids.length;
  const button = $("hdelete");
  show(button, hs.selecting && count > 0);
  const noun = count > 1 ? "rapports" : "rapport";
  setText(button, hs.confirm ? `Confirmer : supprimer ${count} ${noun}` : `Supprimer ${count} ${noun}`);
}

export function drawHistory(force = false) {
  if (!historyView) return;
  drawControls();
  if (hs.prep) return drawPrep();
  const key = historyKey + JSON.stringify([hs.query, hs.search, hs.sort, hs.selecting, hs.selected, hs.server]);
  if (key === shownHistory && !force) return;
  shownHistory = key;
  drawList();
}

function listedItems() {
  const items = historyView.items ?? [];
  const query = hs.query.trim();
  if (!hs.search || query === "") return items;
  const words = fold(query).split(/\s+/).filter(Boolean);
  const serverIds = hs.server && hs.server.query === query ? new Set(hs.server.ids) : null;
  return items.filter((item) => matches(item, words) || serverIds?.has(item.id));
}

// A time the service did not give, or gave unreadably, is unknown: it is never formatted (that would throw and
// stop every redraw) and its cards gather in their own group, taken as the oldest.
const UNKNOWN_DAY = "Date inconnue";
function dateOf(iso) {
  const date = typeof iso === "string" ? new Date(iso) : null;
  return date && !Number.isNaN(date.getTime()) ? date : null;
}
const dayOf = (date) => (date ? `${date.getFullYear()}-${date.getMonth()}-${date.getDate()}` : UNKNOWN_DAY);
const timeOf = (date) => date?.getTime() ?? -Infinity;

function groupByDay(items) {
  const sorted = items
    .map((item) => ({ item, date: dateOf(item.createdAt) }))
    .sort((a, b) => timeOf(b.date) - timeOf(a.date) || 0);
  const groups = new Map();
  for (const entry of sorted) {
    const day = dayOf(entry.date);
    if (!groups.has(day)) groups.set(day, { date: entry.date, entries: [] });
    groups.get(day).entries.push(entry);
  }
  const list = [...groups.values()];
  if (hs.sort === "todo") {
    list.reverse();
    for (const group of list) group.entries.reverse();
  }
  return list;
}

// Formatters are made once: making one per card costs more than the card itself. They are made at the first
// history drawn, not as the page loads: the first one reads the locale's data, some tens of milliseconds that
// would hold back the widget's first frame.
let formatters = null;
function formatter() {
  formatters ??= {
    weekday: new Intl.DateTimeFormat("fr-FR", { weekday: "long" }),
    time: new Intl.DateTimeFormat("fr-FR", { hour: "2-digit", minute: "2-digit" }),
  };
  return formatters;
}

const headings = new Map();
function dayHeading(date) {
  if (!date) return cachedHeading(UNKNOWN_DAY);
  const weekday = formatter().weekday.format(date);
  const text = `${weekday} ${pad2(date.getDate())}/${pad2(date.getMonth() + 1)}`;
  return cachedHeading(text.charAt(0).toUpperCase() + text.slice(1));
}
function cachedHeading(label) {
  if (!headings.has(label)) headings.set(label, el("div", { class: "hday", text: label }));
  return headings.get(label);
}

// The list holds a card for every item, grouped and ordered; the filter only
// shows or hides them, so a keystroke lays out no card anew.
let built = { key: null, groups: [], empty: null };

function drawList() {
  const list = $("hlist");
  const now = Date.now();
  const structure = historyKey + JSON.stringify([hs.sort, hs.selecting, hs.selected, Math.floor(now / 60000)]);
  if (structure !== built.key) buildList(list, now, structure);
  const listed = new Set(listedItems().map((item) => item.id));
  for (const group of built.groups) {
    let any = false;
    for (const { id, node } of group.cards) {
      const shown = listed.has(id);
      show(node, shown);
      any ||= shown;
    }
    show(group.heading, any);
  }
  const searching = hs.search && hs.query.trim() !== "";
  setText(built.empty, searching ? "Aucun rapport ne correspond à ce patient." : "Aucun rapport trouvé");
  show(built.empty, listed.size === 0);
}

function buildList(list, now, key) {
  const rows = [];
  const drawn = new Map();
  const groups = groupByDay(historyView.items ?? []).map((group) => ({
    heading: dayHeading(group.date),
    cards: group.entries.map(({ item, date }) => ({ id: item.id, node: cachedCard(item, date, now, drawn) })),
  }));
  cards = drawn;
  for (const group of groups) rows.push(group.heading, ...group.cards.map(({ node }) => node));
  const empty = built.empty ?? el("div", { class: "hempty" });
  built = { key, groups, empty };
  rows.push(empty);
  const same = rows.length === list.children.length && rows.every((row, i) => row === list.children[i]);
  if (!same) list.replaceChildren(...rows); // re-inserting the same cards would lay them all out again
}

// A keystroke mostly shows cards drawn before: they are kept while they stay the same.
let cards = new Map();
function cachedCard(item, date, now, drawn) {
  const state = cardState(item, date, now);
  const key = itemKeys.get(item.id) + JSON.stringify(state);
  const kept = cards.get(item.id);
  const node = kept && kept.key === key ? kept.node : historyCard(item, state);
  drawn.set(item.id, { key, node });
  return node;
}

function cardState(item, date, now) {
  const planned = date !== null && date.getTime() > now;
  const checked = hs.selected.includes(item.id);
  return {
    planned,
    checked,
    current: !checked && item.current && !hs.selecting,
    selecting: hs.selecting,
    time: date && formatter().time.format(date),
    left: date && Math.max(0, (historyView.retentionHours ?? 0) - Math.floor((now - date.getTime()) / HOUR)),
  };
}

function historyCard(item, { planned, checked, current, time, left }) {
  const mark = planned
    ? el("span", { class: "hsched", html: CLOCK_ICON })
    : el("span", { class: `hdot ${item.status ?? ""}`.trim() });
  const card = el(
    "div",
    {
      class: `list-row hitem${checked ? " checked" : current ? " current" : ""}`,
      title: hs.selecting ? "" : item.current ? "Consultation ouverte" : "Ouvrir ce dossier",
      onclick: () => clickCard(item.id),
    },
    mark,
    el(
      "div",
      { class: "hbody" },
      el("div", { class: "hname", text: item.name ?? "" }),
      el("div", {
        class: planned ? "hwhen sched" : "hwhen",
        text: whenLine(planned, time, left),
      }),
    ),
  );
  if (hs.selecting) {
    card.append(el("span", { class: checked ? "hcheck on" : "hcheck", html: checked ? CHECK_ICON : CIRCLE_ICON }));
  }
  return card;
}

function whenLine(planned, time, left) {
  if (time === null) return "Heure inconnue";
  return planned ? `${time} · Planifiée` : `${time} · Expire dans ${left} h`;
}

function clickCard(id) {
  if (!hs.selecting) return send("choose_consultation", { id });
  hs.selected = hs.selected.includes(id) ? hs.selected.filter((other) => other !== id) : [...hs.selected, id];
  hs.confirm = false;
  drawHistory();
}

// The server also searches the dictations, which the list does not carry.
function runSearch() {
  clearTimeout(searchTimer);
  searchTimer = null;
  const query = hs.query.trim();
  if (query.length < 2) {
    hs.server = null;
    return;
  }
  searchTimer = setTimeout(() => {
    searchTimer = null;
    invoke("search_reports", { query }).then(
      (ids) => {
        if (hs.query.trim() !== query || !Array.isArray(ids)) return;
        hs.server = { query, ids };
        drawHistory();
      },
      () => {},
    );
  }, SEARCH_DELAY);
}

function endSearch() {
  hs.search = false;
  hs.query = "";
  $("hquery").value = "";
  hs.server = null;
  clearTimeout(searchTimer);
  drawHistory();
}

function deleteClicked() {
  const { ids, key } = deletion();
  if (!hs.confirm || key !== armedFor) {
    hs.confirm = true;
    armedFor = key;
    return drawHistory();
  }
  hs.selecting = false;
  hs.selected = [];
  hs.confirm = false;
  drawHistory();
  send("delete_reports", { ids });
}

export function wireHistory() {
  setIcon($("hsearch"), SEARCH_ICON);
  setIcon($("hselect"), MENU_ICON);
  setIcon($("hclose"), CLEAR_ICON);
  setIcon($("hcancel"), CLEAR_ICON);
  setIcon($("hmore"), CHEVRON_ICON);
  $("hnew").replaceChildren(el("span", { html: PLUS_ICON }), "Nouveau rapport");
  onClick("hclose", () => send("toggle_history"));
  onClick("hsearch", () => {
    if (hs.search) return endSearch();
    hs.search = true;
    drawHistory();
    $("hquery").focus();
  });
  $("hcancel").addEventListener("click", endSearch);
  const query = $("hquery");
  wireInput(query);
  query.addEventListener("keydown", (event) => {
    if (event.key === "Escape") endSearch();
  });
  query.addEventListener("input", () => {
    hs.query = query.value;
    drawHistory();
    runSearch();
  });
  onClick("hsort", () => {
    hs.sort = hs.sort === "todo" ? "newest" : "todo";
    drawHistory();
  });
  onClick("hselect", () => {
    hs.selecting = !hs.selecting;
    hs.selected = [];
    hs.confirm = false;
    drawHistory();
  });
  onClick("hdelete", deleteClicked);
  onClick("hnew", () => send("choose_consultation", { id: null }));
  onClick("hmore", () => {
    hs.menu = !hs.menu;
    drawHistory();
  });
  $("hprepare").addEventListener("click", () => {
    hs.menu = false;
    openPrep();
  });
  wirePrep(drawHistory);
}
