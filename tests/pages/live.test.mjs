// The live bubble: the take so far in grey, then dark while it is formatted.
import assert from "node:assert/strict";

const look = (p) =>
  p.page.evaluate(() => ({
    text: document.getElementById("text").textContent,
    formatting: document.getElementById("bubble").classList.contains("formatting"),
    style: getComputedStyle(document.getElementById("bubble")).fontStyle,
  }));

export const tests = [
  {
    name: "empty payloads show … in the taking look; formatting switches the look both ways",
    async run({ open }) {
      const p = await open({ file: "live.html" });
      for (const payload of [null, {}, { text: "" }]) {
        await p.emit("live_text", payload);
        assert.deepEqual(await look(p), { text: "…", formatting: false, style: "italic" });
      }
      await p.emit("live_text", { text: "Pas d'épanchement.", formatting: true });
      assert.deepEqual(await look(p), { text: "Pas d'épanchement.", formatting: true, style: "normal" });
      await p.emit("live_text", { text: "Pas d'épanchement. Ménisques" });
      assert.equal((await look(p)).formatting, false);
    },
  },
  {
    name: "a take longer than the window keeps its last line in view",
    async run({ open }) {
      const p = await open({ file: "live.html" });
      const words = Array.from({ length: 60 }, (_, i) => `mot${i}`).join(" ") + " dernier";
      await p.emit("live_text", { text: words });
      const seen = await p.page.evaluate(() => {
        const bubble = document.getElementById("bubble").getBoundingClientRect();
        const range = document.createRange();
        const text = document.getElementById("text").firstChild;
        range.setStart(text, text.length - 7);
        range.setEnd(text, text.length);
        const last = range.getBoundingClientRect();
        return { inside: last.bottom <= bubble.bottom && last.top >= bubble.top, bubbleTop: Math.round(bubble.top) };
      });
      // Three whole lines of 13 px at 1.45 and the bubble's frame, at the foot of the 90 px window.
      assert.deepEqual(seen, { inside: true, bubbleTop: 11 });
    },
  },
];

// Where the bubble's text may be painted: inside its border and padding.
const room = (p) =>
  p.page.evaluate(() => {
    const bubble = document.getElementById("bubble");
    const b = bubble.getBoundingClientRect();
    const s = getComputedStyle(bubble);
    const box = (node) => node.getBoundingClientRect();
    return {
      top: b.top + parseFloat(s.borderTopWidth) + parseFloat(s.paddingTop),
      bottom: b.bottom - parseFloat(s.borderBottomWidth) - parseFloat(s.paddingBottom),
      bubble: { top: b.top, bottom: b.bottom },
      // The words show up to the edge of the nearest box that cuts what overflows it.
      clip: (() => {
        let node = document.getElementById("text");
        while (getComputedStyle(node).overflowY === "visible") node = node.parentElement;
        return { top: box(node).top, bottom: box(node).bottom };
      })(),
      dot: { top: box(document.getElementById("dot")).top, bottom: box(document.getElementById("dot")).bottom },
    };
  });

tests.push({
  name: "a take longer than the window shows whole lines, none cut through its letters at the top",
  async run({ open }) {
    for (const scale of [1, 2]) {
      const p = await open({ file: "live.html", size: { width: 420, height: 90 }, scale });
      await p.emit("live_text", { text: "Électroencéphalographiquement anticonstitutionnellement ".repeat(6) });
      const { shown, line } = await p.page.evaluate(() => {
        const text = document.getElementById("text");
        return { shown: text.getBoundingClientRect().height, line: parseFloat(getComputedStyle(text).lineHeight) };
      });
      const lines = shown / line;
      assert.ok(Math.abs(lines - Math.round(lines)) < 0.02, `${lines} lines shown at scale ${scale}`);
      await p.close();
    }
  },
});

tests.push({
  name: "the bubble keeps its dot before any text, and a long take is cut inside its padding",
  async run({ open }) {
    const p = await open({ file: "live.html" });
    const before = await room(p);
    assert.ok(before.dot.bottom <= before.bubble.bottom, `dot ${before.dot.bottom} > bubble ${before.bubble.bottom}`);
    const words = Array.from({ length: 60 }, (_, i) => `mot${i}`).join(" ");
    for (const formatting of [false, true]) {
      await p.emit("live_text", { text: words, formatting });
      const got = await room(p);
      assert.ok(got.clip.top >= got.top - 0.5 && got.clip.bottom <= got.bottom + 0.5, JSON.stringify(got));
    }
  },
});
