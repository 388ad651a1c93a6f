// The page-audio panel: every dictation of the report open in the browser,
// fetched through the core, decoded at 16 kHz, joined end to end into one WAV
// held in memory, and played with skips, a seek bar and a clock.
import { $, el, show, setText, setStyle, singleClick, minutesSeconds } from "../common/dom.js";
import { invoke } from "../common/ipc.js";
import { page } from "./state.js";
import { PLAYER_PLAY, PLAYER_PAUSE, setIcon } from "./icons.js";

const RATE = 16000;
const UNPLAYABLE = "Lecture impossible : fermez puis cliquez de nouveau sur « Audio »";
let shownAudio = null;
let joinedUrl = null;
// Bumped at every rebuild and close: a join that began under another number touches nothing. The content key
// alone would not do, since the same content may come back (found, loading, found) while its first join runs.
let build = 0;
// The seek bar is held from the press on it to the release anywhere: the thumb then stays under the pointer. The
// focus would not do, since the bar keeps it after the release and the thumb would stop following the playback.
let seekHeld = false;

export function renderAudio(v) {
  const panel = $("apanel");
  const audio = v.pageAudio;
  if (!audio) {
    show(panel, false);
    if (shownAudio !== null) {
      build++;
      $("player")?.pause();
      $("abody").replaceChildren();
      shownAudio = null;
      dropJoined();
    }
    return;
  }
  show(panel, true);
  setStyle(panel, { height: `${v.panelHeight}px` });
  const key = JSON.stringify(audio);
  if (key === shownAudio) return; // the same content never interrupts playback
  shownAudio = key;
  build++;
  $("player")?.pause();
  dropJoined();
  const body = $("abody");
  if (audio.state !== "found") {
    const message =
      audio.state === "loading"
        ? [el("span", { class: "spinner" }), el("span", { text: "Recherche des audios de cette page…" })]
        : [el("span", { text: audio.message ?? "" })];
    return body.replaceChildren(el("div", { class: "amsg" }, ...message));
  }
  const items = (audio.reports ?? []).flatMap((report) => (report.audios ?? []).map((a) => ({ ...a, report })));
  body.replaceChildren(el("div", { id: "areport", class: "aline", text: reportLine(items) }), ...playerElements());
  setText($("aseg"), "Chargement de l'audio…");
  showPlaying();
  showTime();
  joinSegments(items);
}

export function dropJoined() {
  if (joinedUrl) URL.revokeObjectURL(joinedUrl);
  joinedUrl = null;
}

// Dates in local time, in the Swiss French form: "02.11 14:05".
export function when(iso) {
  return new Date(iso).toLocaleString("fr-CH", {
    day: "2-digit",
    month: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
  });
}

function reportLine(items) {
  const reports = new Set(items.map((item) => item.report));
  if (items.length === 0) return "";
  const first = items[0].report;
  if (reports.size > 1) return `${reports.size} rapports · depuis le ${when(first.createdAt)}`;
  return `${first.title || "Rapport"} · ${when(first.createdAt)}`;
}

function playerElements() {
  const player = el("audio", { id: "player", preload: "auto" });
  for (const name of ["play", "pause", "ended"]) player.addEventListener(name, showPlaying);
  for (const name of ["timeupdate", "durationchange"]) player.addEventListener(name, showTime);
  const skip = (label, title, delta) =>
    el("button", { type: "button", text: label, title, disabled: true, onclick: () => skipBy(delta) });
  const seek = el("input", { id: "aseek", type: "range", min: "0", step: "0.1", value: "0", disabled: true });
  seek.addEventListener("pointerdown", () => (seekHeld = true));
  seek.addEventListener("input", () => {
    player.currentTime = Number(seek.value);
    showTime();
  });
  const play = el("button", { id: "aplay", type: "button", title: "Lecture / pause", disabled: true });
  // A double click is one press: its second click would stop what the first one started.
  play.addEventListener(
    "click",
    singleClick(() => (player.paused ? player.play().catch(() => {}) : player.pause())),
  );
  const controls = el(
    "div",
    { id: "acontrols" },
    skip("−5 s", "Reculer de 5 secondes", -5),
    play,
    skip("+5 s", "Avancer de 5 secondes", 5),
    seek,
    el("span", { id: "atime" }),
  );
  return [player, controls, el("div", { id: "aseg", class: "aline" })];
}

const duration = (player) => (Number.isFinite(player.duration) ? player.duration : 0);

function skipBy(delta) {
  const player = $("player");
  player.currentTime = Math.min(duration(player), Math.max(0, player.currentTime + delta));
  showTime();
}

export function showPlaying() {
  const player = $("player");
  if (!player) return;
  setIcon($("aplay"), player.paused || player.ended ? PLAYER_PLAY : PLAYER_PAUSE);
}

export function showTime() {
  const player = $("player");
  if (!player) return;
  const length = duration(player);
  const now = Math.min(player.currentTime, length);
  const seek = $("aseek");
  seek.max = String(length);
  if (!seekHeld) seek.value = String(now);
  setText($("atime"), `${minutesSeconds(now)} / ${minutesSeconds(length)}`);
}

// Mono, 16 bits, as each segment is decoded: the float samples are dropped at once.
export function toPcm16(buffer) {
  const channels = buffer.numberOfChannels;
  const data = Array.from({ length: channels }, (_, c) => buffer.getChannelData(c));
  const out = new Int16Array(buffer.length);
  for (let i = 0; i < out.length; i++) {
    let sum = 0;
    for (let c = 0; c < channels; c++) sum += data[c][i];
    out[i] = Math.trunc(Math.max(-1, Math.min(1, sum / channels)) * 0x7fff);
  }
  return out;
}

function arrayBufferOf(bytes) {
  if (bytes instanceof ArrayBuffer) return bytes;
  if (ArrayBuffer.isView(bytes)) return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  throw new Error("segment: no audio bytes");
}

export async function joinSegments(items) {
  const started = build;
  const context = new OfflineAudioContext(1, 1, RATE);
  const parts = [];
  let unreadable = 0;
  for (const item of items) {
    try {
      const bytes = await invoke("page_audio_segment", { url: item.url });
      parts.push(toPcm16(await context.decodeAudioData(arrayBufferOf(bytes))));
    } catch (error) {
      console.warn("segment", error);
      unreadable++;
    }
    if (build !== started) return; // closed or rebuilt meanwhile: touch nothing
  }
  if (parts.length === 0) return setText($("aseg"), UNPLAYABLE);
  dropJoined();
  joinedUrl = URL.createObjectURL(wavOf(parts));
  const player = $("player");
  player.src = joinedUrl;
  for (const control of $("acontrols").querySelectorAll("button, input")) control.disabled = false;
  if (page.pedalHeld) player.play().catch(() => {});
  let line = items.length > 1 ? `${items.length} segments à la suite` : `Dictée · ${when(items[0].createdAt)}`;
  if (unreadable > 0) line += ` · ${unreadable} illisible${unreadable > 1 ? "s" : ""}`;
  setText($("aseg"), line);
}

// One PCM WAV of 16-bit mono samples at 16 kHz, the parts end to end.
export function wavOf(parts) {
  const n = parts.reduce((sum, part) => sum + part.length, 0);
  const bytes = new ArrayBuffer(44 + 2 * n);
  const view = new DataView(bytes);
  const ascii = (offset, text) => [...text].forEach((ch, i) => view.setUint8(offset + i, ch.charCodeAt(0)));
  ascii(0, "RIFF");
  view.setUint32(4, 36 + 2 * n, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, RATE, true);
  view.setUint32(28, RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, 2 * n, true);
  const samples = new Int16Array(bytes, 44);
  let offset = 0;
  for (const part of parts) {
    samples.set(part, offset);
    offset += part.length;
  }
  return new Blob([bytes], { type: "audio/wav" });
}

// The pedal plays while held, once the recording is ready.
export function onPedal(held) {
  page.pedalHeld = Boolean(held);
  const player = $("player");
  if (!player || !joinedUrl) return;
  if (page.pedalHeld) player.play().catch(() => {});
  else player.pause();
}

export function wirePlayer() {
  for (const name of ["pointerup", "pointercancel"]) document.addEventListener(name, () => (seekHeld = false), true);
  document.addEventListener(
    "error",
    (event) => {
      if (event.target?.id === "player") setText($("aseg"), UNPLAYABLE);
    },
    true,
  );
}
