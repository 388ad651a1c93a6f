// Views as the core builds them, with the core's own sizes: the pages must fit
// these numbers exactly, so the fixtures compute them as the core does.

const chars = (text) => [...(text ?? "")].length;

export function statusHeight(v) {
  if (v.liveText != null && v.phase === "recording") {
    const n = chars(v.liveText.trim());
    if (n <= 40) return 36;
    const lines = Math.min(14, Math.max(2, Math.ceil(n / 34)));
    return Math.max(36, 18 * lines + 16);
  }
  const n = chars(v.title);
  if (n <= 40) return 36;
  return Math.max(36, 15 * Math.max(2, Math.ceil(n / 36)) + 14);
}

const messageRows = (message) =>
  (message ?? "").split("\n").reduce((sum, line) => sum + Math.max(1, Math.ceil(chars(line) / 52)), 0);

export function keptTextPillHeight(message) {
  return 300 + Math.min(260, 16 * Math.max(0, messageRows(message) - 4));
}

// A failure without kept text, an exam or an offer holds two lines of its message and grows with the others.
export function cardPillHeight(message) {
  return 132 + Math.min(260, 16 * Math.max(0, messageRows(message) - 2));
}

const MENU_ROW = { header: 26, action: 30, button: 40, separator: 13 };
export function menuHeight(menu) {
  const entries = menu.entries;
  const rows = entries.reduce((sum, e) => sum + (MENU_ROW[e.kind] ?? (e.sub ? 52 : 40)), 0);
  return Math.min(440, 47 + rows + 6 * Math.max(0, entries.length - 1) + 11);
}

export function consultationHeight(c, { recording = false, editing = false } = {}) {
  const rows = [];
  if (c.report) rows.push(c.report.open ? 350 : 66);
  if (c.notes.length > 0) rows.push(28);
  const n = c.pending.length + (c.addedOpen ? c.notes.length : 0) + c.pendingAudios + (recording ? 1 : 0);
  const small = Array(Math.min(4, n)).fill(46);
  if (c.addedOpen && n > 0 && editing) small[small.length - 1] += 114;
  rows.push(...small);
  if (rows.length === 0) rows.push(46);
  return (rows.length - 1) * 6 + rows.reduce((a, b) => a + b, 0) + 58;
}

const CARD_PHASES = new Set(["failed", "exam", "offer"]);

// A whole View: defaults of an idle bar, then the given keys, then the sizes.
export function view(keys = {}) {
  const v = {
    phase: "idle",
    title: "Prêt",
    message: null,
    text: null,
    trusted: true,
    recordingSeconds: null,
    paused: false,
    pausable: false,
    dossier: null,
    history: null,
    insertWaiting: false,
    modeLabel: "Dictée ▾",
    revision: 1,
    retry: false,
    alert: false,
    onNewDossier: false,
    action: null,
    offer: false,
    consultation: null,
    pageAudio: null,
    liveText: null,
    menu: null,
    examButton: false,
    guide: null,
    reconfigure: [],
    missed: null,
    compact: false,
    actingFor: null,
    pillWidth: 336,
    pillHeight: 94,
    panelHeight: 0,
    statusHeight: 36,
    ...keys,
  };
  const card = CARD_PHASES.has(v.phase);
  if (!("pillWidth" in keys)) v.pillWidth = card ? 400 : 336;
  if (!("pillHeight" in keys)) {
    if (card && v.text != null) v.pillHeight = v.compact ? 132 : keptTextPillHeight(v.message);
    else if (v.missed)
      v.pillHeight = v.missed.fields.length === 0 ? 188 : 124 + 64 * Math.min(4, v.missed.fields.length);
    else v.pillHeight = card ? cardPillHeight(v.message) : 94;
  }
  if (!("statusHeight" in keys)) v.statusHeight = statusHeight(v);
  if (!("panelHeight" in keys)) {
    if (v.menu) v.panelHeight = menuHeight(v.menu);
    else if (v.history) v.panelHeight = 440;
    else if (v.pageAudio) v.panelHeight = v.pageAudio.state === "found" ? 142 : 94;
    else if (v.consultation) v.panelHeight = consultationHeight(v.consultation, { recording: v.phase === "recording" });
  }
  return v;
}

// The window's size as the core sets it from the same view.
export function windowSize(v) {
  let h = v.pillHeight;
  let w = v.pillWidth;
  if (["notice", "busy", "done"].includes(v.phase) || v.liveText != null) h += v.statusHeight + 6;
  if (v.guide) h += v.guide.tall ? 138 : 46;
  if (v.consultation || v.pageAudio || v.history || v.menu) {
    w = Math.max(w, 336);
    h += v.panelHeight + 6;
  }
  return { width: w + 8, height: h + 8 };
}

export function consultation(keys = {}) {
  return {
    label: "Mme Éléonore Castelnau-Delacroix",
    unsaved: false,
    written: false,
    notes: [],
    editing: null,
    expanded: true,
    pendingAudios: 0,
    pending: [],
    report: null,
    draft: false,
    addedOpen: false,
    ...keys,
  };
}

// A card of the consultation that waits on something, closable, without an action.
export const pendingCard = (id, createdAt, keys = {}) => ({
  id,
  kind: "weird",
  title: `Carte ${id}`,
  text: "Aucune information patient sur cette page",
  loading: false,
  closable: true,
  action: null,
  createdAt,
  ...keys,
});

export const note = (id, keys = {}) => ({
  id,
  kind: "note",
  text: "Patiente de 67 ans adressée pour douleurs thoraciques atypiques évoluant depuis trois semaines.",
  display: "Patiente de 67 ans adressée pour douleurs thoraciques atypiques évoluant depuis trois semaines.",
  name: null,
  status: null,
  createdAt: "2026-03-10T08:1" + (id.length % 10) + ":00Z",
  ...keys,
});

export const LONG = {
  name: "Mme Marie-Thérèse de La Rochefoucauld-Villeneuve",
  message:
    "Le logiciel de dossier patient n'a pas accepté le texte : la fenêtre « Observation médicale » était fermée au moment de l'insertion. Cliquez dans le champ voulu puis sur « Insérer ».",
  report:
    "Échographie cardiaque transthoracique : ventricule gauche non dilaté, fonction systolique conservée (FEVG estimée à 60 %), pas de valvulopathie significative. Oreillette gauche discrètement dilatée.",
  take: "Patiente de soixante-sept ans adressée pour bilan de douleurs thoraciques atypiques, sans facteur déclenchant identifié, avec une tension artérielle à cent quarante sur quatre-vingt-dix et une fréquence cardiaque régulière à soixante-douze",
  busy: "Rédaction · Compte rendu de consultation de cardiologie avec synthèse des examens complémentaires",
};
