// What the page remembers between two views. Everything else comes from the
// latest view; nothing of the agent's own state is kept here.
export const page = {
  view: null, // the last View drawn
  cardRevision: null, // revision of the card whose kept text the box holds
  currentInline: null, // the inline dictation shown in the card's subtitle: { phase, message, startedAt }
  reportedChip: null, // "label:width" last sent with set_chip_width
  pedalHeld: false,
  editingId: null, // the consultation card open in place
  editingUnder: null, // the name of the consultation that card was opened in
  closeOpen: null, // closes that card
  shownNotes: null, // key of the consultation list drawn last
};

export const isCard = (v) => v.phase === "failed" || v.phase === "exam" || v.phase === "offer";
