// The elements of each step of the desktop guide, from its view. Texts from the program are set as text.
import { el, singleClick } from "../common/dom.js";

// The second click of a double click would answer the next step, whose button may take this one's place.
const button = (id, label, onclick, ghost = false) =>
  el("button", { id, type: "button", class: ghost ? "ghost" : undefined, text: label, onclick: singleClick(onclick) });

const hint = (text) => el("p", { class: "hint", text });
const status = (text = "", tone = "") => el("p", { class: tone ? `status ${tone}` : "status", text });
const row = (...buttons) => el("div", { class: "row" }, ...buttons);

// « Motif » et « sans nom »
export function places(labels) {
  return labels.map((label) => `« ${label === "" ? "sans nom" : label} »`).join(" et ");
}

function nameStep(view, act) {
  const field = el("input", { id: "name", type: "text", value: view.name || view.defaultName || "" });
  return [
    el("h2", { text: "Votre logiciel" }),
    hint(
      "Ouvrez une consultation, vide de préférence, chez n'importe quel patient. Nous allons vous donner un cas fictif à placer dans vos cases, comme d'habitude.",
    ),
    el("label", { class: "hint", for: "name", text: "Nom du logiciel" }),
    field,
    row(button("start", "Commencer", () => act.step("name", field.value))),
  ];
}

function itemHint(item) {
  if (item.key === "dentalCodes")
    return hint(
      "Collez ce code dans la case Code de la ligne de saisie, puis appuyez sur Entrée pour ajouter la ligne. Cliquez ensuite sur « Suivant ».",
    );
  if (item.kind === "list")
    return hint("S'il faut d'abord ajouter une ligne ou choisir dans une liste, faites-le comme d'habitude.");
  return null;
}

function cardStatus(view) {
  if (view.found) return status(`Trouvé dans ${places(view.found.labels ?? [])}`, "ok");
  if (view.lastCheck === "missing") return status("Pas trouvé : collez-le puis cliquez sur « Vérifier »", "warn");
  return status();
}

function cardsStep(view, act) {
  const items = view.items ?? [];
  const item = items[view.index] ?? { key: "", purpose: "", kind: "text", text: "" };
  const copy = button("copy", "Copier", () => act.copy(copy, item.text));
  return [
    el("p", { class: "progress", text: `Donnée ${view.index + 1} sur ${items.length}` }),
    el("p", { class: "purpose", text: item.purpose }),
    hint("Copiez ce texte et collez-le dans la case de votre logiciel où il irait d'habitude."),
    itemHint(item),
    el("pre", { class: "text", text: item.text }),
    row(
      copy,
      button("check", "Vérifier", () => act.step("check"), true),
      button("skip", "Je n'ai pas ce champ", () => act.step("skip"), true),
    ),
    cardStatus(view),
    view.found ? row(button("next", "Suivant", () => act.step("next"))) : null,
  ];
}

function notesStep(view, act) {
  const area = el("textarea", { id: "notes" });
  area.value = view.notes || "";
  return [
    el("h2", { text: "Remarques" }),
    hint("Quelque chose de particulier dans votre logiciel ? (facultatif)"),
    area,
    row(button("notes-next", "Continuer", () => act.step("notes", area.value))),
  ];
}

function deletionStatus(view) {
  if (view.unreadable)
    return status("Votre logiciel ne répond pas ou a été fermé : Quorvel n'a pas pu vérifier.", "warn");
  if (view.remaining > 0)
    return status(
      `Il reste ${view.remaining} texte${view.remaining > 1 ? "s" : ""} du cas dans votre logiciel.`,
      "warn",
    );
  return status();
}

function deletionStep(view, act) {
  return [
    el("h2", { text: "Suppression" }),
    el("p", {
      class: "deletion",
      text: "Supprimez maintenant cette consultation (ou effacez ces textes). Ne la validez pas, ne la facturez pas.",
    }),
    row(
      button("deleted", "C'est supprimé", () => act.step("deleted")),
      view.deletionTries >= 2
        ? button("deleted-elsewhere", "Je l'ai supprimée ailleurs", () => act.step("deletedElsewhere"), true)
        : null,
    ),
    deletionStatus(view),
  ];
}

function doneStep(view, act) {
  return [
    el("h2", { class: "done", text: "Merci, c'est enregistré." }),
    hint(
      view.targetCount > 0
        ? "Quorvel Agent a reçu la configuration de votre logiciel."
        : "Aucun champ relevé : rien ne sera rempli à « Insérer ».",
    ),
    row(button("close", "Fermer", () => act.close(), true)),
  ];
}

const STEPS = { name: nameStep, cards: cardsStep, notes: notesStep, deletion: deletionStep, done: doneStep };

// The elements of the view's step, in order; none for a step the page does not know, "toString" included.
export function stepElements(view, act) {
  const build = Object.hasOwn(STEPS, view.step) ? STEPS[view.step] : null;
  return build ? build(view, act).filter(Boolean) : [];
}
