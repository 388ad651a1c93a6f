// Preparing consultations before the patients come: from an agenda that the
// service reads, or one patient typed by hand. Nothing is sent until every
// check has passed.
import { $, el, show, setText, pad2 } from "../common/dom.js";
import { invoke } from "../common/ipc.js";
import { hs } from "./history-state.js";
import { wireInput } from "./inputs.js";
import { setIcon, BACK_ICON, CAPTURE_ICON, FILE_ICON } from "./icons.js";

const INVALID = "Date ou heure invalide (JJ/MM/AAAA, HH:MM).";
const NOTHING = "Ajoutez au moins un nom de patient et une heure.";
const PAST = "Impossible de planifier une consultation dans le passé. Choisissez une date et une heure à venir.";
const READ_FAILED = "Impossible de lire l'agenda. Veuillez réessayer.";
const NONE_READ = "Aucun rendez-vous n'a pu être lu dans cet agenda.";
const CREATE_FAILED = "Impossible de créer les consultations. Veuillez réessayer.";

let redraw = () => {};
// A creation in flight, whatever the form shows: a second click must not create twice.
let creating = false;

export const todayDisplay = () => {
  const d = new Date();
  return `${pad2(d.getDate())}/${pad2(d.getMonth() + 1)}/${d.getFullYear()}`;
};

// "D/M/YYYY" (separators ".", "/" or "-") to "YYYY-MM-DD"; "" for today; null when invalid.
export function isoDay(text) {
  const trimmed = (text ?? "").trim();
  if (trimmed === "") return "";
  const match = /^(\d{1,2})[./-](\d{1,2})[./-](\d{4})$/.exec(trimmed);
  if (!match) return null;
  const [day, month, year] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(year, month - 1, day);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return `${year}-${pad2(month)}-${pad2(day)}`;
}

// "H:MM" or "HH:MM" of a real time of day, as [hours, minutes]; [9, 0] when empty; null when invalid.
export function timeOfDay(text) {
  if (text === "") return [9, 0];
  const match = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!match) return null;
  const [hours, minutes] = [Number(match[1]), Number(match[2])];
  return hours <= 23 && minutes <= 59 ? [hours, minutes] : null;
}

export function appointmentMoment(day, [hours, minutes]) {
  const [year, month, date] = day === "" ? todayParts() : day.split("-").map(Number);
  return new Date(year, month - 1, date, hours, minutes);
}

function todayParts() {
  const d = new Date();
  return [d.getFullYear(), d.getMonth() + 1, d.getDate()];
}

// The form scrolls when it is taller than the panel; the line under its buttons would then say why nothing was
// sent where the doctor cannot see it.
function prepError(text) {
  const line = $("perror");
  setText(line, text);
  if (text === "") return;
  const box = $("pscroll");
  const below = line.getBoundingClientRect().bottom - box.getBoundingClientRect().bottom;
  if (below > 0) box.scrollTop += below;
}

export function openPrep() {
  hs.prep = true;
  hs.rows = null;
  prepError("");
  $("pdate").value = todayDisplay();
  redraw();
}

export function drawPrep() {
  const review = hs.rows !== null;
  show($("pagenda"), !review);
  show($("pmanual"), !review);
  show($("prows"), review);
  show($("pcreate"), review);
  setText($("ptitle"), review ? "Vérifier les consultations" : "Préparer des consultations");
  setText($("phint"), hs.busy === "reading" ? "Lecture de l'agenda…" : "Capture d'écran, photo ou PDF de votre agenda");
  $("pcapture").disabled = hs.busy !== false;
  $("pfile").disabled = hs.busy !== false;
  setText($("padd"), hs.busy === "creating" ? "Création…" : "Ajouter la consultation");
  if (review) {
    const n = hs.rows.filter((row) => row.include).length;
    setText($("pgo"), hs.busy === "creating" ? "Création…" : `Créer ${n} consultation${n > 1 ? "s" : ""}`);
  }
}

// The checked list to send, or the error that stops everything.
export function preparedList(appointments, now = Date.now()) {
  const kept = [];
  for (const appointment of appointments) {
    const day = isoDay(appointment.date);
    const time = timeOfDay(appointment.time ?? "");
    if (day === null || time === null) return { error: INVALID };
    const name = (appointment.patientName ?? "").trim();
    if (name === "") continue;
    const moment = appointmentMoment(day, time);
    kept.push({ name, moment, note: appointment.note ?? null });
  }
  if (kept.length === 0) return { error: NOTHING };
  if (kept.some(({ moment }) => moment.getTime() < now)) return { error: PAST };
  kept.sort((a, b) => a.moment - b.moment);
  return { list: kept.map(({ name, moment, note }) => ({ name, iso: moment.toISOString(), note })) };
}

// The manual fields that a creation empties once it succeeds.
const MANUAL = ["plast", "pfirst", "pbirth", "ptime"];

export async function createPrepared(appointments) {
  if (creating) return;
  const { list, error } = preparedList(appointments);
  if (error) return prepError(error);
  // The fields stay open while the service creates: the next patient may already be typed when it answers.
  const sent = MANUAL.map((id) => $(id).value);
  creating = true;
  hs.busy = "creating";
  prepError("");
  drawPrep();
  try {
    await invoke("create_prepared", { appointments: list });
    hs.prep = false;
    hs.rows = null;
    MANUAL.forEach((id, i) => {
      if ($(id).value === sent[i]) $(id).value = "";
    });
  } catch {
    prepError(CREATE_FAILED);
  } finally {
    creating = false;
    hs.busy = false;
    redraw(true);
  }
}

const displayDay = (iso) =>
  /^\d{4}-\d{2}-\d{2}$/.test(iso ?? "") ? iso.split("-").reverse().join("/") : todayDisplay();

export async function readAgenda(source) {
  hs.busy = "reading";
  prepError("");
  drawPrep();
  try {
    const answer = await invoke("read_agenda", { source });
    if (answer === null || answer === undefined) return;
    if (!Array.isArray(answer)) throw new Error("not a list");
    const rows = answer
      .filter((entry) => typeof entry?.patientName === "string" && entry.patientName !== "")
      .map((entry) => ({
        patientName: entry.patientName,
        date: displayDay(entry.date),
        time: typeof entry.time === "string" ? entry.time : "",
        include: true,
      }));
    if (rows.length === 0) return prepError(NONE_READ);
    hs.rows = rows;
    drawRows();
  } catch {
    prepError(READ_FAILED);
  } finally {
    hs.busy = false;
    drawPrep();
  }
}

function rowField(row, key, className, placeholder) {
  const field = el("input", { class: `field ${className}`, type: "text", placeholder, spellcheck: "false" });
  field.value = row[key];
  field.addEventListener("input", () => (row[key] = field.value));
  wireInput(field);
  return field;
}

export function drawRows() {
  $("prows").replaceChildren(
    ...hs.rows.map((row) => {
      const include = el("input", { type: "checkbox", checked: row.include });
      include.addEventListener("change", () => {
        row.include = include.checked;
        drawPrep();
      });
      return el(
        "div",
        { class: "prow" },
        include,
        rowField(row, "patientName", "pname", "Patient"),
        rowField(row, "date", "pdate", "JJ/MM/AAAA"),
        rowField(row, "time", "ptime", "HH:MM"),
      );
    }),
  );
}

// One patient typed by hand: the identity becomes the title and a note.
function addManual() {
  if (creating) return;
  const last = $("plast").value.trim().toUpperCase();
  const first = $("pfirst").value.trim();
  const birthDay = isoDay($("pbirth").value);
  if (birthDay === null) return prepError(INVALID);
  const birth = birthDay === "" ? "" : birthDay.split("-").reverse().join("/");
  const note = [last && `Nom : ${last}`, first && `Prénom : ${first}`, birth && `Né(e) le : ${birth}`]
    .filter(Boolean)
    .join("\n");
  const patientName = [last, first, birth].filter(Boolean).join(" ");
  createPrepared([{ patientName, date: $("pdate").value, time: $("ptime").value, note }]);
}

export function wirePrep(redrawHistory) {
  redraw = redrawHistory;
  setIcon($("pback"), BACK_ICON);
  $("pcapture").replaceChildren(el("span", { html: CAPTURE_ICON }), "Capturer l'agenda");
  $("pfile").replaceChildren(el("span", { html: FILE_ICON }), "Fichier");
  for (const id of ["plast", "pfirst", "pbirth", "pdate", "ptime"]) wireInput($(id));
  $("pcapture").addEventListener("click", () => readAgenda("capture"));
  $("pfile").addEventListener("click", () => readAgenda("file"));
  $("padd").addEventListener("click", addManual);
  $("pgo").addEventListener("click", () => createPrepared(hs.rows.filter((row) => row.include)));
  $("preset").addEventListener("click", () => {
    hs.rows = null;
    prepError("");
    drawPrep();
  });
  $("pback").addEventListener("click", () => {
    hs.prep = false;
    hs.rows = null;
    hs.busy = false;
    redraw(true);
  });
}
