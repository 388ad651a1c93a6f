// The widget's icons: Lucide line drawings copied in at build time, and one of our own.

// Replaced by ui/build.mjs with the drawing elements of the named Lucide icon.
function lucidePaths(name) {
  console.warn(`icon ${name}: the page was not built`);
  return "";
}

export function lucide(paths) {
  return (
    '<svg class="icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${paths}</svg>`
  );
}

export const CONTEXT_ICON = lucide(lucidePaths("square-pen"));
export const HISTORY_ICON = lucide(lucidePaths("clock"));
export const DOC_ICON = lucide(lucidePaths("file-text"));
export const AUDIO_ICON = lucide(lucidePaths("volume-2"));
export const CAPTURE_ICON = lucide(lucidePaths("camera"));
export const FILE_ICON = lucide(lucidePaths("paperclip"));
export const IMAGE_ICON = lucide(lucidePaths("image"));
export const CLEAR_ICON = lucide(lucidePaths("x"));
export const RECORD_ICON = lucide(lucidePaths("audio-lines"));
export const STOP_ICON = lucide(lucidePaths("square"));
export const PAUSE_ICON = lucide(lucidePaths("pause"));
export const PLAY_ICON = lucide(lucidePaths("play"));
export const PATIENT_ICON = lucide(lucidePaths("user"));
export const UNFOLD_ICON = lucide(lucidePaths("chevron-up"));
export const FOLD_ICON = lucide(lucidePaths("chevron-down"));
export const SEARCH_ICON = lucide(lucidePaths("search"));
export const CAL_DOWN_ICON = lucide(lucidePaths("calendar-arrow-down"));
export const CAL_UP_ICON = lucide(lucidePaths("calendar-arrow-up"));
export const MENU_ICON = lucide(lucidePaths("menu"));
export const CIRCLE_ICON = lucide(lucidePaths("circle"));
export const CHECK_ICON = lucide(lucidePaths("check"));
export const CLOCK_ICON = lucide(lucidePaths("clock"));
export const CHEVRON_ICON = lucide(lucidePaths("chevron-down"));
export const BACK_ICON = lucide(lucidePaths("arrow-left"));
export const PLUS_ICON = lucide(lucidePaths("plus"));
export const OPEN_ICON = lucide(lucidePaths("external-link"));

// A page whose outline opens at the right, with an arrow leaving it: a report going into a field.
export const REPORTS_ICON =
  '<svg class="icon" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.7" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
  '<path d="M10 2.5H4.5A1.5 1.5 0 0 0 3 4v8a1.5 1.5 0 0 0 1.5 1.5H10"/>' +
  '<path d="M7 8h7M11.5 5.5 14 8l-2.5 2.5"/></svg>';

// Play and pause of the page-audio player, filled.
export const PLAYER_PLAY = '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M4 2.5v11l9-5.5z"/></svg>';
export const PLAYER_PAUSE =
  '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M3.5 2.5h3v11h-3zM9.5 2.5h3v11h-3z"/></svg>';

// Puts an icon into an element only when it changes: an icon element replaced
// between a press and its release would swallow the click.
export function setIcon(node, html) {
  if (node.dataset.icon === html) return;
  node.dataset.icon = html;
  node.innerHTML = html;
}
