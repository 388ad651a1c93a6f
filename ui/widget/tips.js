// Short hover labels. The panel gets no mouse-moved events while it is not the
// key window, so the core sends the cursor position as "pointer" events.
import { $, show } from "../common/dom.js";

const TIP_DELAY = 1200;
const TIPS = {
  record: "Enregistrer",
  ctx: "Note",
  patient: "Dossier patient",
  capture: "Photo (capture d'écran)",
  attach: "Fichier",
  reports: "Insérer le rapport",
  history: "Historique des rapports",
  chip: "Modèle de rapport",
  logo: "Ouvrir Quorvel",
  audio: "Réécouter",
  pause: "Pause",
  hsearch: "Rechercher un patient",
  hsort: "Trier",
  hselect: "Sélectionner",
  hclose: "Fermer",
  hmore: "Préparer des consultations",
  mclose: "Fermer",
  leave: "Fermer le dossier",
  session: "Changer de consultation",
};

let tipTimer = null;
let heldTitles = []; // [node, title]: native tooltips kept quiet while a label is due

export function labelOf(node) {
  return node.dataset.tip || TIPS[node.id] || "";
}

// The system's tooltip (the long explanation in `title`) would show beside the
// page's own label; it is held back while the pointer rests on a labelled control.
function holdTitles(node) {
  for (let n = node; n && n !== document.documentElement; n = n.parentElement) {
    const title = n.getAttribute("title");
    if (title === null) continue;
    heldTitles.push([n, title]);
    n.removeAttribute("title");
    n.dataset.heldTitle = title;
  }
}

function releaseTitles() {
  for (const [node] of heldTitles) {
    const title = node.dataset.heldTitle;
    delete node.dataset.heldTitle;
    if (title !== undefined && title !== "") node.setAttribute("title", title);
  }
  heldTitles = [];
}

export function hideTip() {
  clearTimeout(tipTimer);
  tipTimer = null;
  show($("tip"), false);
  releaseTitles();
}

export function onPointer(pointer) {
  hideTip();
  if (!pointer) return;
  const target = controlAt(pointer);
  if (!target || labelOf(target) === "") return;
  holdTitles(target);
  tipTimer = setTimeout(() => showTip(target, pointer), TIP_DELAY);
}

const controlAt = (pointer) => document.elementFromPoint(pointer.x, pointer.y)?.closest("button, #logo");

function showTip(target, pointer) {
  tipTimer = null;
  // A view may have hidden or moved the control meanwhile (a card replaced the bar) while the cursor stood still, so
  // that no pointer event came: its label would name a button that is no longer under the cursor, or not shown.
  if (controlAt(pointer) !== target) return;
  const tip = $("tip");
  tip.textContent = labelOf(target);
  show(tip, true);
  const r = target.getBoundingClientRect();
  const { width: w, height: h } = tip.getBoundingClientRect();
  let top = r.top - h - 6;
  if (top < 2) top = r.bottom + 6;
  top = Math.min(top, window.innerHeight - h - 2);
  const left = Math.max(2, Math.min(r.left + r.width / 2 - w / 2, window.innerWidth - w - 2));
  tip.style.top = `${top}px`;
  tip.style.left = `${left}px`;
}

export function wireTips() {
  document.addEventListener("mousedown", hideTip, true);
}
