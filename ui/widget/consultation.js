// The consultation panel: its header, the report card, the work in progress and,
// folded under one line, what was added to the consultation.
import { $, el, show, setStyle, singleClick } from "../common/dom.js";
import { send } from "../common/ipc.js";
import { page } from "./state.js";
import { placePill, placePanel } from "./layout.js";
import {
  DOC_ICON,
  CONTEXT_ICON,
  PATIENT_ICON,
  REPORTS_ICON,
  RECORD_ICON,
  CLEAR_ICON,
  UNFOLD_ICON,
  FOLD_ICON,
} from "./icons.js";
import { closeNote, materialCard, foldClosedCards, selecting } from "./notes.js";

const KIND_ICON = { patient: PATIENT_ICON, note: CONTEXT_ICON, report: REPORTS_ICON, info: CONTEXT_ICON };

export function renderConsultation(v) {
  const c = v.consultation;
  show($("panel"), c != null);
  placePill(v);
  if (!c) {
    if (page.closeOpen) closeNote();
    page.shownNotes = null;
    return;
  }
  placePanel($("panel"), v);
  setStyle($("notes"), { maxHeight: `${v.panelHeight - 58}px` });
  drawHeader(c);
  // A sync must never wipe what the doctor is typing. But once another consultation is shown, without the open
  // card's note, the card closes: left open, it would show that note under the other patient's name. Its text
  // still goes to the core, which finds the note in the consultation that holds it. A sync of the same
  // consultation that briefly lacks the note leaves the card open, as the core could not place its text then.
  if (page.editingId !== null) {
    const notes = c.notes ?? [];
    const elsewhere = c.label !== page.editingUnder && !notes.some((note) => note.id === page.editingId);
    if (!elsewhere) return foldClosedCards(notes);
    closeNote();
  }
  const live = v.phase === "recording" ? (v.paused ? "paused" : "recording") : null;
  const pending = c.pending ?? [];
  const audios = c.pendingAudios ?? 0;
  const key = JSON.stringify([c.notes, audios, pending, live, c.report ?? null, c.addedOpen, c.draft]);
  if (key === page.shownNotes) return;
  const grew = page.shownNotes !== null && rowCount(JSON.parse(page.shownNotes)) < rowCount(JSON.parse(key));
  page.shownNotes = key;
  drawNoteRows(c, pending, audios, live);
  if (grew) $("notes").scrollTop = $("notes").scrollHeight;
}

const rowCount = ([notes, audios, pending, live]) => (notes ?? []).length + audios + pending.length + (live ? 1 : 0);

function drawHeader(c) {
  const session = $("session");
  const label = `${c.label} ▾`;
  if (session.textContent !== label) session.textContent = label;
  const status = $("pstatus");
  const mark = c.unsaved ? "warn" : c.written ? "ok" : "";
  if (status.dataset.mark === mark) return;
  status.dataset.mark = mark;
  status.replaceChildren();
  if (c.unsaved) {
    status.append(el("span", { class: "warn", text: "!" }));
    status.title = "Pas encore enregistré dans Quorvel : nouvel essai à la prochaine note ou dictée";
  } else if (c.written) {
    status.append(el("span", { class: "ok", text: "✓" }));
    status.title = "Rapport rédigé dans Quorvel";
  } else {
    status.title = "";
  }
}

// Notes and cards each oldest first; equal times keep the order received.
function byTime(items) {
  const time = (item) => {
    const t = Date.parse(item.createdAt);
    return Number.isNaN(t) ? 0 : t;
  };
  return items
    .map((item, position) => ({ item, position, t: time(item) }))
    .sort((a, b) => a.t - b.t || a.position - b.position)
    .map(({ item }) => item);
}

function drawNoteRows(c, pending, audios, live) {
  const notes = c.notes ?? [];
  const rows = [];
  if (c.report) rows.push(reportCard(c.report));
  for (const card of byTime(pending)) rows.push(pendingCard(card));
  if (live) rows.push(recordingCard(live === "paused"));
  for (let i = 0; i < audios; i++) rows.push(transcribingCard());
  if (notes.length > 0) rows.push(summaryLine(notes, c.addedOpen));
  if (c.addedOpen) for (const note of byTime(notes)) rows.push(materialCard(note));
  if (c.draft && !c.report && notes.length === 0 && pending.length === 0 && !live && audios === 0) {
    rows.push(
      el("div", {
        class: "note hint",
        text: "Nouveau dossier : dictez, ou ajoutez une note, une photo ou un fichier.",
      }),
    );
  }
  $("notes").replaceChildren(...rows);
}

const kindMark = (icon) => el("span", { class: "kind", html: icon });

function reportCard(report) {
  const body = el("div", { class: "rbody two-lines" });
  body.innerHTML = report.html ?? ""; // rendered by the core, its text escaped
  return el(
    "div",
    {
      class: `note report${report.open ? " unfolded" : ""}`,
      title: report.open ? "Cliquer pour replier" : "Cliquer pour déplier",
      onclick: singleClick((event) => {
        // Only the unfolded report's text can be selected.
        if (!(report.open && selecting(event))) send("set_report_card_open", { open: !report.open });
      }),
    },
    kindMark(DOC_ICON),
    el("div", { class: "ntext" }, el("div", { class: "fname", text: "Rapport" }), body),
  );
}

export function roundButton(title, onclick, tip) {
  const button = el("button", {
    class: "round",
    type: "button",
    title,
    html: CLEAR_ICON,
    onclick: singleClick(onclick),
  });
  if (tip) button.dataset.tip = tip;
  return button;
}

function pendingCard(item) {
  const status = item.loading
    ? readingStatus(item.text)
    : el("div", { class: "fstat message" }, el("span", { text: item.text }));
  const card = statusCard(KIND_ICON[item.kind] ?? CONTEXT_ICON, item.title, status);
  card.title = item.text; // the whole message, which the card may cut
  if (item.action) {
    card.append(
      el("button", {
        class: "primary card-action",
        type: "button",
        text: item.action.label,
        onclick: singleClick(() => send(item.action.command, { id: item.id })),
      }),
    );
  }
  if (item.closable) card.append(roundButton("", () => send("dismiss_card", { id: item.id }), "Fermer"));
  return card;
}

function recordingCard(paused) {
  const status = el(
    "div",
    { class: "fstat loading" },
    el("span", { class: paused ? "dot paused" : "dot" }),
    el("span", { id: "rectime", text: paused ? "En pause" : "Enregistrement…" }),
  );
  return statusCard(RECORD_ICON, "Audio", status);
}

function transcribingCard() {
  return statusCard(RECORD_ICON, "Audio", readingStatus("Transcription…"));
}

// A card of work under way: its kind's mark, its name, and its status under the name.
function statusCard(icon, title, status) {
  return el(
    "div",
    { class: "note" },
    kindMark(icon),
    el("div", { class: "ntext file" }, el("div", { class: "fname", text: title }), status),
  );
}

function readingStatus(text) {
  return el("div", { class: "fstat reading loading" }, el("span", { class: "spinner small" }), el("span", { text }));
}

const SUMMARY_PARTS = [
  ["note", "note", "notes"],
  ["image", "photo", "photos"],
  ["file", "fichier", "fichiers"],
  ["audio", "audio", "audios"],
];

export function addedSummary(notes) {
  return SUMMARY_PARTS.map(([kind, one, many]) => {
    const n = notes.filter((note) => note.kind === kind).length;
    return n === 0 ? null : `${n} ${n > 1 ? many : one}`;
  })
    .filter(Boolean)
    .join(", ");
}

function summaryLine(notes, open) {
  return el(
    "button",
    {
      class: "section",
      type: "button",
      title: open
        ? "Replier ce qui a été ajouté au dossier"
        : "Voir ce qui a été ajouté au dossier : Quorvel en écrit le rapport, tout est utilisé",
      onclick: singleClick(() => send("toggle_added")),
    },
    el("span", { class: "slabel", text: `Ajouté au dossier · ${addedSummary(notes)}` }),
    el("span", { class: "chev", html: open ? UNFOLD_ICON : FOLD_ICON }),
  );
}
