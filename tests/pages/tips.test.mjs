// Hover labels follow the core's pointer events, since the panel gets no mouse
// moves of its own, and the system's tooltip never shows beside them.
import assert from "node:assert/strict";
import { view } from "./views.mjs";
import { scenes } from "./scenes.mjs";

async function pointAt(p, selector, dx = 0, dy = 0) {
  const b = await p.box(selector);
  await p.emit("pointer", { x: Math.round(b.x + b.width / 2 + dx), y: Math.round(b.y + b.height / 2 + dy) });
  return b;
}

const tip = (p) =>
  p.page.evaluate(() => {
    const t = document.getElementById("tip");
    const r = t.getBoundingClientRect();
    return {
      shown: !t.classList.contains("hidden"),
      text: t.textContent,
      top: r.top,
      left: r.left,
      right: r.right,
      bottom: r.bottom,
    };
  });

export const tests = [
  {
    name: "a label shows after 1.2 s of rest and goes at the next pointer event or press",
    async run({ open }) {
      const p = await open({ view: scenes.idle });
      await pointAt(p, "#ctx");
      await p.tick(1199);
      assert.equal((await tip(p)).shown, false);
      await p.tick(1);
      assert.deepEqual([(await tip(p)).shown, (await tip(p)).text], [true, "Note"]);
      await pointAt(p, "#ctx", 1);
      assert.equal((await tip(p)).shown, false);
      await p.tick(1200);
      await p.page.mouse.down();
      assert.equal((await tip(p)).shown, false);
      await p.page.mouse.up();
      await pointAt(p, "#record");
      await p.emit("pointer", null);
      await p.tick(2000);
      assert.equal((await tip(p)).shown, false);
    },
  },
  {
    name: "labels set by the view win; a control without a label shows nothing",
    async run({ open }) {
      const p = await open({
        view: view({ phase: "recording", title: "Écoute", recordingSeconds: 1, pausable: true, paused: true }),
      });
      for (const [selector, label] of [
        ["#record", "Terminer l'enregistrement"],
        ["#pause", "Reprendre"],
        ["#capture", "Photo (capture d'écran)"],
        ["#logo", "Ouvrir Quorvel"],
      ]) {
        await pointAt(p, selector);
        await p.tick(1200);
        assert.equal((await tip(p)).text, label);
      }
      await p.view(view({ phase: "failed", title: "Échec", message: "Le serveur n'a pas répondu." }));
      await pointAt(p, "#close");
      await p.tick(1200);
      assert.equal((await tip(p)).shown, false);
    },
  },
  {
    name: "a label due for a control that the next view hides or moves away from the cursor never shows",
    async run({ open }) {
      // The cursor stays still, so the core sends no pointer event when the card replaces the bar.
      for (const [before, selector, after] of [
        [scenes.idle, "#history", scenes.failed],
        [scenes.recording, "#pause", scenes.busy],
        [scenes.idle, "#chip", scenes.exam],
        [scenes.idle, "#logo", scenes.failed],
      ]) {
        const p = await open({ view: before });
        await pointAt(p, selector);
        await p.view(after);
        await p.tick(1200);
        assert.equal((await tip(p)).shown, false, selector);
        await p.close();
      }
    },
  },
  {
    name: "the label stays inside the window and goes below a control near the top",
    async run({ open }) {
      const p = await open({ view: scenes.idle });
      const { width, height } = p.page.viewportSize();
      for (const selector of ["#chip", "#logo", "#record", "#reports"]) {
        await pointAt(p, selector);
        await p.tick(1200);
        const t = await tip(p);
        const b = await p.box(selector);
        assert.ok(t.left >= 2 && t.right <= width - 2 && t.top >= 2 && t.bottom <= height - 2, selector);
        if (selector === "#chip") assert.ok(t.top >= b.y + b.height, "below the top row");
      }
    },
  },
  {
    name: "the system tooltip is held back while a label is due, and comes back afterwards",
    async run({ open }) {
      const p = await open({ view: scenes.idle });
      const titles = () =>
        p.page.evaluate(() => [
          document.getElementById("capture").getAttribute("title"),
          document.getElementById("pill").getAttribute("title"),
        ]);
      const before = await titles();
      assert.ok(before[0] && before[1]);
      await pointAt(p, "#capture");
      assert.deepEqual(await titles(), [null, null]);
      await p.view(view({ trusted: false, title: "Accessibilité requise" }));
      await p.emit("pointer", null);
      const after = await titles();
      assert.equal(after[0], before[0]);
      assert.match(after[1], /Accessibilité/, "a title changed meanwhile is the one restored");
    },
  },
];
