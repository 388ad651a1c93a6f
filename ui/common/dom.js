// Small helpers to build and show elements. Text from outside is always set as
// text (textContent), never parsed as markup.

export const $ = (id) => document.getElementById(id);

// el("div", { class: "note", title: "…", text: "…" }, child, …)
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key === "html")
      node.innerHTML = value; // only for our own icons and escaped report HTML
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else if (key in node && typeof value !== "string") node[key] = value;
    else node.setAttribute(key, value === true ? "" : value);
  }
  for (const child of children) if (child) node.append(child);
  return node;
}

// The second click of a double click is no second command: whoever double-clicks a button means one press.
export const singleClick = (handler) => (event) => {
  if (event.detail > 1) return;
  handler(event);
};

// Wires the element of this id to one press's handler.
export function onClick(id, handler) {
  $(id).addEventListener("click", singleClick(handler));
}

export function show(node, visible) {
  node.classList.toggle("hidden", !visible);
}

// Writes only when the value changes, so that a frequent redraw costs nothing.
export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// A quotation mark stays on the line of the word beside it, as French is set: the texts keep plain spaces inside
// their « », so each mark and its word are put in one piece that the page never breaks (class "keep").
const QUOTE_EDGE = /«[ \u00a0]+[^\s»]+(?:[ \u00a0]+»)?|[^\s«]+[ \u00a0]+»/gu;

// Like setText, for prose that may quote.
export function setProse(node, text) {
  if (node.textContent === text) return;
  const pieces = [];
  let at = 0;
  for (const match of text.matchAll(QUOTE_EDGE)) {
    if (match.index > at) pieces.push(text.slice(at, match.index));
    pieces.push(el("span", { class: "keep", text: match[0] }));
    at = match.index + match[0].length;
  }
  if (at < text.length) pieces.push(text.slice(at));
  node.replaceChildren(...pieces);
}

// A title held back while the page shows its own hover label is updated where it waits.
export function setTitle(node, title) {
  const value = title ?? "";
  if (node.dataset.heldTitle !== undefined) node.dataset.heldTitle = value;
  else if (node.title !== value) node.title = value;
}

// Style writes too: an unchanged value written again still counts as a change of the element.
export function setStyle(node, props) {
  for (const [key, value] of Object.entries(props)) if (node.style[key] !== value) node.style[key] = value;
}

export const pad2 = (n) => String(n).padStart(2, "0");

// "m:ss" from whole seconds.
export function minutesSeconds(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${pad2(s % 60)}`;
}
