// Measures taken inside the page, shared by the tests.

// Rectangles of the widget's blocks and of every visible control.
export function layout(p) {
  return p.page.evaluate(() => {
    const rect = (node) => {
      const r = node.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    };
    const visible = (node) => node.getClientRects().length > 0 && getComputedStyle(node).visibility !== "hidden";
    const blocks = {};
    for (const id of ["pill", "status", "guide", "panel", "apanel", "hpanel", "mpanel"]) {
      const node = document.getElementById(id);
      if (visible(node)) blocks[id] = rect(node);
    }
    const controls = [...document.querySelectorAll("#pill button, #pill #logo, #guide button")]
      .filter(visible)
      .map((node) => ({ id: node.id || node.className, block: node.closest("#pill, #guide").id, ...rect(node) }));
    return { blocks, controls, window: { width: innerWidth, height: innerHeight } };
  });
}

export const inside = (inner, outer, slack = 0.5) =>
  inner.left >= outer.left - slack &&
  inner.top >= outer.top - slack &&
  inner.right <= outer.right + slack &&
  inner.bottom <= outer.bottom + slack;

// Elements whose text is cut although it must be shown whole (no ellipsis wanted).
export function overflowing(p, selector) {
  return p.page.evaluate(
    (s) =>
      [...document.querySelectorAll(s)]
        .filter((node) => node.getClientRects().length > 0)
        .filter((node) => node.scrollHeight > node.clientHeight + 1 || node.scrollWidth > node.clientWidth + 1)
        .map((node) => node.id || node.className),
    selector,
  );
}

export const visibleIds = (p, ids) =>
  p.page.evaluate((list) => list.filter((id) => document.getElementById(id)?.getClientRects().length > 0), ids);

// Elements whose text runs past their box without ending in an ellipsis there: the text spills or is cut dead.
// A flex box cannot end its text in an ellipsis, whatever its style says.
export function spilling(p, selector) {
  return p.page.evaluate(
    (s) =>
      [...document.querySelectorAll(s)]
        .filter((node) => node.getClientRects().length > 0 && node.scrollWidth > node.clientWidth + 1)
        .filter((node) => {
          const style = getComputedStyle(node);
          const ends = style.textOverflow === "ellipsis" && style.overflowX !== "visible";
          return !ends || /flex|grid/.test(style.display);
        })
        .map((node) => node.id || node.className || node.textContent),
    selector,
  );
}
