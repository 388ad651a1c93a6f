// The widget's main states with long French texts, shared by the tests and by
// the script that makes the README's screenshots.
import { view, consultation, note, LONG } from "./views.mjs";

const item = (id, name, createdAt, status = "completed", extra = {}) => ({
  id,
  name,
  createdAt,
  status,
  current: false,
  search: "",
  ...extra,
});

export const historyItems = [
  item("r1", "M. Jean-Baptiste Lefèvre-Dumoulin", "2026-03-10T08:40:00Z", "processing", { current: true }),
  item("r2", "Mme Éléonore Castelnau-Delacroix", "2026-03-10T07:55:00Z"),
  item("r3", "M. René Dupont", "2026-03-09T16:20:00Z", "failed", { search: "cholécystectomie" }),
  item("r4", "Mme Anaïs Benhamou", "2026-03-09T14:05:00Z", "pending"),
  item("r5", LONG.name, "2026-03-10T13:30:00Z", "pending"),
];

export const scenes = {
  idle: view(),
  recording: view({
    phase: "recording",
    title: "Écoute",
    recordingSeconds: 42,
    pausable: true,
    liveText: LONG.take,
  }),
  busy: view({ phase: "busy", title: LONG.busy }),
  done: view({ phase: "done", title: "Rapport inséré dans « Observation médicale »" }),
  notice: view({ phase: "notice", title: "Note ajoutée à la consultation de Mme Castelnau-Delacroix" }),
  keptText: view({
    phase: "failed",
    title: "⚠️ Rapport non inséré",
    alert: true,
    message: LONG.message,
    text: `${LONG.report}\n\nConclusion : examen rassurant, contrôle dans un an.`,
    revision: 7,
  }),
  failed: view({
    phase: "failed",
    title: "Échec",
    message:
      "La transcription n'a pas abouti : le serveur Quorvel n'a pas répondu dans les délais. Votre dictée est gardée.",
    retry: true,
  }),
  missed: view({
    phase: "failed",
    title: "Rapport inséré en partie : deux champs à remplir vous-même",
    message: "Ces champs n'ont pas été trouvés dans la fiche ouverte.",
    missed: {
      title: "Rapport inséré en partie",
      message: "",
      fields: [
        {
          key: "conclusion",
          label: "Conclusion",
          text: "Examen rassurant.\nContrôle dans un an.",
          reconfigure: "Configurer à nouveau",
        },
        { key: "traitement", label: "Traitement", text: "", reconfigure: "" },
      ],
    },
  }),
  exam: view({
    phase: "exam",
    title: "Examen prêt : IRM du genou droit",
    message: "Indication écrite dans le compte rendu, avec le modèle « IRM ostéo-articulaire ».",
  }),
  offer: view({
    phase: "offer",
    title: "Mise à jour 2.4.0 disponible",
    message: "Quorvel Agent redémarre en quelques secondes ; vos dossiers et réglages sont gardés.",
    offer: true,
    action: { id: "update-install", label: "Installer" },
  }),
  consultation: view({
    dossier: { label: "Mme Éléonore Castelnau-Delacroix", items: 3, expanded: true },
    consultation: consultation({
      written: true,
      report: { html: `<p><b>Échographie cardiaque</b> — ${LONG.report}</p>`, open: false },
      pending: [
        {
          id: "p1",
          kind: "patient",
          title: "Dossier patient",
          text: "Lecture du dossier…",
          loading: true,
          closable: false,
          action: null,
          createdAt: "2026-03-10T08:59:00.000Z",
        },
      ],
      notes: [
        note("n1"),
        note("n2", {
          kind: "image",
          name: "Photo",
          status: "processed",
          text: "Ordonnance : bisoprolol 2,5 mg",
          display: "Ordonnance : bisoprolol 2,5 mg",
        }),
        note("n3", {
          kind: "audio",
          name: "Audio 1:42",
          text: "Pas d'antécédent familial de mort subite.",
          display: "Pas d'antécédent familial de mort subite.",
        }),
      ],
      addedOpen: true,
    }),
  }),
  menu: view({
    menu: {
      title: "Modèle de rapport",
      entries: [
        { kind: "item", id: "mode:dictation", label: "Dictée", sub: null, checked: false, enabled: true },
        {
          kind: "item",
          id: "mode:t1",
          label: "Consultation de cardiologie",
          sub: "Mise en forme : Compte rendu de cardiologie détaillé",
          checked: true,
          enabled: true,
        },
        { kind: "item", id: "mode:t2", label: "Lettre au médecin traitant", sub: null, checked: false, enabled: true },
        { kind: "separator", id: null, label: "", sub: null, checked: false, enabled: true },
        { kind: "action", id: "refresh", label: "Actualiser les modèles", sub: null, checked: false, enabled: true },
      ],
    },
  }),
  history: view({
    dossier: { label: "M. Jean-Baptiste Lefèvre-Dumoulin", items: 0, expanded: false },
    history: { items: historyItems, retentionHours: 72 },
  }),
  audio: view({
    examButton: true,
    pageAudio: {
      state: "found",
      message: null,
      reports: [
        {
          reportId: "a",
          title: "IRM du genou droit — Mme Castelnau-Delacroix",
          createdAt: "2026-03-10T08:10:00Z",
          audios: [
            {
              audioId: "s1",
              createdAt: "2026-03-10T08:10:00Z",
              durationMs: 1000,
              url: "https://store.quorvel.example/s1.m4a",
            },
            {
              audioId: "s2",
              createdAt: "2026-03-10T08:12:00Z",
              durationMs: 1000,
              url: "https://store.quorvel.example/s2.wav",
            },
          ],
        },
      ],
    },
  }),
  guide: view({
    guide: {
      text: "Quorvel peut remplir chaque rubrique de votre logiciel patient.",
      hint: "Deux minutes, une seule fois",
      action: "Configurer",
      dismiss: "Plus tard",
      tall: false,
    },
  }),
};
