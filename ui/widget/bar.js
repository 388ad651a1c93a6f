// The bar of buttons: which show, which are enabled, their icons and labels.
import { $, show, setText, setTitle } from "../common/dom.js";
import {
  setIcon,
  FOLD_ICON,
  UNFOLD_ICON,
  REPORTS_ICON,
  STOP_ICON,
  RECORD_ICON,
  PLAY_ICON,
  PAUSE_ICON,
} from "./icons.js";

const LIGHT_SPINNER = '<span class="spinner light"></span>';

function setTip(node, tip) {
  if ((node.dataset.tip ?? "") !== tip) node.dataset.tip = tip;
}

function enable(node, enabled) {
  if (node.disabled === enabled) node.disabled = !enabled;
}

export function drawBar(v, { bar, recording, working }) {
  const locked = recording || working;
  show($("tools"), bar);
  show($("adds"), bar);

  const chip = $("chip");
  show(chip, bar);
  enable(chip, !locked);
  setText(chip, v.modeLabel ?? "");

  const acct = $("acct");
  const actingFor = v.actingFor ?? "";
  show(acct, bar && actingFor !== "");
  if (actingFor !== "") {
    setText(acct, `Compte de ${actingFor}`);
    setTitle(acct, `Vous travaillez sur le compte de ${actingFor}`);
  }

  show($("history"), bar);
  enable($("history"), !locked);
  show($("newreport"), bar && !v.onNewDossier);
  enable($("newreport"), !locked);
  drawDossier(v, bar);
  drawReports(v, bar, locked);
  show($("audio"), bar && v.examButton);
  enable($("audio"), !locked);
  drawPatient(v, bar, recording);
  drawRecord(v, bar, recording, working);
  drawPause(v, recording);
  setTitle(
    $("ctx"),
    v.dossier
      ? "Ajouter le texte surligné comme note de la consultation (⌃⌥C)"
      : "Commencer une consultation avec le texte surligné comme première note (⌃⌥C)",
  );
}

function drawDossier(v, bar) {
  const button = $("dossier");
  const dossier = v.dossier;
  show(button, bar && dossier != null);
  if (!dossier) return;
  setIcon(button, dossier.expanded ? FOLD_ICON : UNFOLD_ICON);
  setTip(button, dossier.expanded ? "Replier le dossier" : "Détail du dossier");
  setTitle(
    button,
    dossier.expanded
      ? "Replier le dossier"
      : `Afficher le dossier : dictées, notes, photos et fichiers (${dossier.items})`,
  );
}

function drawReports(v, bar, locked) {
  const button = $("reports");
  const dossier = v.dossier;
  const toWrite = dossier != null && v.consultation != null && v.consultation.written === false;
  show(button, bar);
  enable(button, !locked);
  button.classList.toggle("current", dossier != null);
  setTip(
    button,
    toWrite ? "Générer et insérer le rapport" : dossier ? "Insérer le rapport du dossier" : "Insérer un rapport",
  );
  setIcon(button, v.insertWaiting ? LIGHT_SPINNER : REPORTS_ICON);
  setTitle(
    button,
    toWrite
      ? `Générer le rapport de la consultation en cours (${dossier.label}) puis l'insérer dans le champ où est le curseur`
      : dossier
        ? `Insérer le rapport de la consultation en cours (${dossier.label}) dans le champ où est le curseur`
        : "Insérer le rapport d'une consultation précédente dans le champ où est le curseur",
  );
}

function drawPatient(v, bar, recording) {
  const button = $("patient");
  show(button, bar);
  // An exam is prepared only outside a take; the patient record may be added during one.
  enable(button, !(v.examButton && recording));
  setTip(button, v.examButton ? "Préparer l'examen" : "");
  setTitle(
    button,
    v.examButton
      ? "Préparer l'examen EDL : lit la demande de l'examen ouvert dans Xplore et écrit l'indication dans le compte rendu, avec le modèle de l'examen s'il en a un (⌃⌥E)"
      : "Dossier patient : lit le dossier du patient ouvert dans le navigateur (nom, date de naissance, antécédents, traitements, allergies) et l'ajoute à la consultation",
  );
}

function drawRecord(v, bar, recording, working) {
  const button = $("record");
  show(button, bar);
  button.classList.toggle("rec", recording);
  enable(button, !working);
  $("toolrow").classList.toggle("recording", recording && v.pausable);
  setIcon(button, recording ? STOP_ICON : RECORD_ICON);
  setTip(button, recording ? "Terminer l'enregistrement" : "");
  setTitle(button, recording ? "Terminer l'enregistrement (⌃⌥D)" : "Démarrer l'enregistrement (⌃⌥D)");
}

function drawPause(v, recording) {
  const button = $("pause");
  show(button, recording && v.pausable);
  setIcon(button, v.paused ? PLAY_ICON : PAUSE_ICON);
  setTitle(button, v.paused ? "Reprendre l'enregistrement" : "Mettre l'enregistrement en pause");
  setTip(button, v.paused ? "Reprendre" : "Pause");
}
