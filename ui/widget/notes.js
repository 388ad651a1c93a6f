// Material cards of the consultation, and opening them in place: a note for
// editing, a photo's or a file's text and a dictation's transcript for reading.
import { el, singleClick } from "../common/dom.js";
import { send, invoke } from "../common/ipc.js";
import { page } from "./state.js";
import { copyWith } from "./copy.js";
import { DRAG_DISTANCE } from "./controls.js";
import { CONTEXT_ICON, IMAGE_ICON, RECORD_ICON, DOC_ICON, CLEAR_ICON } from "./icons.js";

const FILE_STATUS = {
  uploading: ["Envoi à Quorvel…", "reading"],
  processing: ["Lecture par Quorvel…", "reading"],
  failed: ["Lecture échouée", "failed"],
  not_sent: ["Non envoyé à Quorvel", "failed"],
};

export const readable = (note) =>
  typeof note.display === "string" ? note.display : typeof note.text === "string" ? note.text : "";
const oneLine = (text) => text.replace(/\s+/g, " ").trim();

function fileStatus(note) {
  const known = FILE_STATUS[note.status];
  if (known) return known;
  return [(note.text ?? "") === "" ? "Lu, sans texte" : oneLine(readable(note)), ""];
}

function removeButton(title, id) {
  return el("button", {
    class: "round",
    type: "button",
    title,
    html: CLEAR_ICON,
    // The second click of a double click would land on the next row, which slides up once this one goes.
    onclick: singleClick(() => send("remove_note", { id })),
  });
}

export function materialCard(note) {
  if (note.kind === "note") {
    return el(
      "div",
      { class: "note", title: "Cliquer pour lire et modifier la note", "data-id": note.id, "data-openable": "note" },
      el("span", { class: "kind", html: CONTEXT_ICON }),
      el(
        "div",
        { class: "ntext file" },
        el("div", { class: "fname", text: "Note" }),
        el("div", { class: "fstat", text: oneLine(readable(note)) }),
      ),
      removeButton("Retirer cette note (aussi du rapport Quorvel)", note.id),
    );
  }
  const audio = note.kind === "audio";
  const [line, tone] = audio
    ? (note.text ?? "") === ""
      ? ["Transcription en cours…", "reading"]
      : [oneLine(readable(note)), ""]
    : fileStatus(note);
  const openable = (note.text ?? "") !== "" && (audio || note.status === "processed");
  const title = !openable
    ? ""
    : audio
      ? "Cliquer pour lire la transcription, la réinsérer ou la copier"
      : "Cliquer pour lire le texte que Quorvel y a trouvé";
  const card = el(
    "div",
    { class: "note", title, "data-id": note.id, "data-openable": openable ? "reading" : false },
    el("span", { class: "kind", html: note.kind === "image" ? IMAGE_ICON : audio ? RECORD_ICON : DOC_ICON }),
    el(
      "div",
      { class: "ntext file" },
      el("div", { class: "fname", text: note.name ?? "" }),
      el("div", { class: `fstat ${tone}`.trim(), text: line }),
    ),
  );
  if (!audio) card.append(removeButton("Retirer (aussi du rapport Quorvel)", note.id));
  card.note = note;
  return card;
}

function noteOf(card) {
  const id = card.dataset.id;
  const notes = page.view?.consultation?.notes ?? [];
  return card.note ?? notes.find((note) => note.id === id);
}

let openCard = null; // the element of the card open now

// Every opening gets one close function, which runs at most once. It is returned, so that the core's answer
// to the opening can tell whether this opening is still the open one.
function openWith(card, note, finish) {
  page.editingId = note.id;
  page.editingUnder = page.view?.consultation?.label ?? null;
  openCard = card;
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    page.editingId = null;
    page.closeOpen = null;
    if (openCard === card) openCard = null;
    page.shownNotes = null; // the next view draws the list anew
    send("end_note_edit", { id: note.id, text: finish() });
  };
  page.closeOpen = close;
  card.classList.add("open");
  return close;
}

// A card closed before the core answered is left alone: focusing its box again would take typing that no close
// would ever send.
const stillOpen = (close) => page.closeOpen === close;

export function openNote(card, note) {
  if (page.editingId !== null) return;
  const shown = readable(note);
  const box = el("textarea", { spellcheck: "false" });
  box.value = shown;
  const close = openWith(card, note, () => (box.value !== shown ? box.value : null));
  card.title = "";
  card.querySelector(".kind")?.remove();
  card.querySelector(".ntext").replaceWith(box);
  box.addEventListener("blur", () => closeNote());
  box.addEventListener("keydown", (event) => {
    if (event.key === "Escape" || (event.key === "Enter" && (event.metaKey || event.ctrlKey))) {
      event.preventDefault();
      box.blur();
      closeNote(); // without the keyboard the box may hold no focus to lose
    }
  });
  invoke("begin_note_edit", { id: note.id }).then(
    () => {
      if (!stillOpen(close)) return;
      box.focus();
      box.setSelectionRange(box.value.length, box.value.length);
      card.scrollIntoView({ block: "nearest" });
    },
    () => {},
  );
}

export function unfoldReading(card, note) {
  if (page.editingId !== null) return;
  const close = openWith(card, note, () => null);
  card.classList.add("reading");
  card.title = "Cliquer pour replier";
  const body = el("div", { class: "rbody", text: readable(note) });
  card.querySelector(".fstat").replaceWith(body);
  if (note.kind === "audio") card.append(dictationActions(note, close));
  invoke("begin_note_edit", { id: note.id, readOnly: true }).then(
    () => {
      if (stillOpen(close)) card.scrollIntoView({ block: "nearest" });
    },
    () => {},
  );
}

// The buttons act only while their card is open: a folded card stays on screen until the next view draws the
// list again, and a second press there would insert the dictation twice.
function dictationActions(note, close) {
  const press = (handler) => (event) => {
    event.preventDefault();
    if (stillOpen(close)) handler(event.currentTarget);
  };
  return el(
    "div",
    { class: "nacts" },
    el("button", {
      class: "primary",
      type: "button",
      text: "Insérer",
      title: "Dans le compte rendu de l'examen ouvert dans Xplore ; sinon dans la carte « Texte en attente »",
      onmousedown: press(() => {
        send("insert_audio", { id: note.id });
        closeNote();
      }),
    }),
    el("button", {
      type: "button",
      text: "Copier",
      title: "Copier la transcription pour la coller vous-même",
      onmousedown: press((button) => copyWith(button, "copy_audio", { id: note.id })),
    }),
  );
}

let pressedAt = null; // where the last press in the page began, on the screen

// The text of an unfolded card can be selected: a press that travels to select a passage is no click on the
// card, which would fold it away from under the selection.
export function selecting(event) {
  return pressedAt !== null && Math.hypot(event.screenX - pressedAt.x, event.screenY - pressedAt.y) > DRAG_DISTANCE;
}

export function closeNote() {
  if (page.closeOpen) page.closeOpen();
}

// A card keeps its open look until the next view, which the core sends once it has the card's text. When the
// press that closed it opened the next card first, that view finds the list frozen under the new one: the card
// closed before folds all the same, or it would stand open beside it with a box whose typing goes nowhere.
export function foldClosedCards(notes) {
  for (const card of document.querySelectorAll("#notes .note.open")) {
    if (card === openCard) continue;
    const note = notes.find((n) => n.id === card.dataset.id);
    if (note) card.replaceWith(materialCard(note));
    else card.remove();
  }
}

// A card opens, or an unfolded one folds, on the release of a press that began
// on it. The press may have closed another card, and the view that follows may
// have redrawn the list before the release (a redrawn card gets no click), so
// the card is found again by its id under the pointer.
let pressedId = null;

function cardAt(x, y) {
  return document.elementFromPoint(x, y)?.closest("#notes .note[data-id]") ?? null;
}

function released(event) {
  const id = pressedId;
  pressedId = null;
  const card = cardAt(event.clientX, event.clientY);
  if (id === null || !card || card.dataset.id !== id) return;
  if (card.classList.contains("open")) {
    if (card.classList.contains("reading") && !selecting(event)) closeNote();
    return;
  }
  const note = noteOf(card);
  if (page.editingId !== null || !note || !card.dataset.openable) return;
  if (card.dataset.openable === "note") openNote(card, note);
  else unfoldReading(card, note);
}

export function wireNotes() {
  document.addEventListener(
    "mousedown",
    (event) => {
      pressedAt = { x: event.screenX, y: event.screenY };
      if (page.closeOpen && !event.target.closest?.(".note.open")) closeNote();
      const card = event.target.closest?.("#notes .note[data-id]");
      pressedId = event.button === 0 && card && !event.target.closest("button") ? card.dataset.id : null;
    },
    true,
  );
  document.addEventListener("mouseup", released);
  window.addEventListener("blur", () => closeNote());
}
