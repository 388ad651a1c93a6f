// Views come for every word of a live take and every 2 s while idle: a list
// whose content did not change keeps its rows and its scroll.
import assert from "node:assert/strict";
import { view, consultation, note } from "./views.mjs";
import { historyItems } from "./scenes.mjs";

const many = Array.from({ length: 9 }, (_, i) => note(`n${i}`, { createdAt: `2026-03-10T08:0${i}:00Z` }));
const LISTS = [
  ["consultation", "#notes", view({ consultation: consultation({ notes: many, addedOpen: true }) })],
  [
    "menu",
    "#mlist",
    view({
      menu: {
        title: "Modèle de rapport",
        entries: Array.from({ length: 14 }, (_, i) => ({
          kind: "item",
          id: `mode:${i}`,
          label: `Modèle ${i}`,
          sub: null,
          checked: false,
          enabled: true,
        })),
      },
    }),
  ],
  [
    "history",
    "#hlist",
    view({
      history: { items: [...historyItems, ...historyItems.map((i) => ({ ...i, id: `${i.id}b` }))], retentionHours: 72 },
    }),
  ],
];

export const tests = [
  {
    name: "an unchanged list keeps its scroll and its very rows; a changed one is rebuilt",
    async run({ open }) {
      for (const [name, selector, v] of LISTS) {
        const p = await open({ view: v });
        await p.page.$eval(selector, (list) => {
          list.scrollTop = 60;
          list.firstElementChild.dataset.mark = "kept";
        });
        for (const words of ["Un", "Un deux", "Un deux trois"]) await p.view({ ...v, liveText: null, title: words });
        await p.view(v);
        const [scroll, mark] = await p.page.$eval(selector, (list) => [
          list.scrollTop,
          list.firstElementChild.dataset.mark,
        ]);
        assert.deepEqual([scroll, mark], [60, "kept"], name);
        await p.close();
      }
      const p = await open({ view: LISTS[0][2] });
      await p.page.$eval("#notes", (list) => (list.firstElementChild.dataset.mark = "kept"));
      await p.view(view({ consultation: consultation({ notes: many.slice(1), addedOpen: true }) }));
      assert.equal(await p.page.$eval("#notes", (list) => list.firstElementChild.dataset.mark), undefined);
    },
  },
  {
    name: "a new row scrolls the consultation to its end; the first draw does not",
    async run({ open }) {
      const p = await open({ view: LISTS[0][2] });
      assert.equal(await p.page.$eval("#notes", (l) => l.scrollTop), 0);
      const more = [...many, note("z", { createdAt: "2026-03-10T08:30:00Z" })];
      await p.view(view({ consultation: consultation({ notes: more, addedOpen: true }) }));
      const atEnd = await p.page.$eval("#notes", (l) => l.scrollTop + l.clientHeight >= l.scrollHeight - 1);
      assert.ok(atEnd);
    },
  },
  {
    name: "cards and notes are drawn in their own places, each oldest first",
    async run({ open }) {
      const card = (id, createdAt, keys = {}) => ({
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
      const c = consultation({
        notes: [
          note("late", { createdAt: "2026-03-10T08:50:00Z" }),
          note("early", { createdAt: "2026-03-10T08:00:00Z" }),
          note("undated", { createdAt: "pas une date" }),
        ],
        pending: [
          card("c2", "2026-03-10T08:40:00.000Z", { action: { label: "Oui", command: "exam_normal_yes" } }),
          card("c1", "2026-03-10T08:10:00.000Z", { closable: false }),
        ],
        pendingAudios: 1,
        addedOpen: true,
      });
      const p = await open({
        view: view({ phase: "recording", title: "Écoute", recordingSeconds: 1, consultation: c }),
      });
      const rows = await p.page.$$eval("#notes > *", (r) =>
        r.map((n) => n.dataset.id ?? n.querySelector(".fname")?.textContent ?? n.className),
      );
      assert.deepEqual(rows, ["Carte c1", "Carte c2", "Audio", "Audio", "section", "undated", "early", "late"]);
      assert.equal(await p.page.textContent(".section .slabel"), "Ajouté au dossier · 3 notes");
      await p.page.click('button:has-text("Oui")');
      await p.page.click('.note:has-text("Carte c2") .round');
      assert.deepEqual(
        (await p.calls()).filter((c) => /exam|dismiss/.test(c.command)),
        [
          { command: "exam_normal_yes", args: { id: "c2" } },
          { command: "dismiss_card", args: { id: "c2" } },
        ],
      );
    },
  },
];

tests.push({
  name: "a view that changes only the live text touches only the strip's text",
  async run({ open }) {
    const { LONG } = await import("./views.mjs");
    const take = (words) =>
      view({
        phase: "recording",
        title: "Écoute",
        recordingSeconds: 5,
        pausable: true,
        liveText: words,
        dossier: { label: "M. Dupont", items: 1, expanded: true },
        consultation: consultation({ notes: [note("a")] }),
      });
    const p = await open({ view: take(LONG.take.slice(0, 70)) }); // three lines, as the next ones
    await p.page.evaluate(() => {
      window.__touched = [];
      new MutationObserver((records) => {
        for (const r of records) {
          const node = r.target.nodeType === 1 ? r.target : r.target.parentElement;
          window.__touched.push(
            `${node.id || node.className}:${r.type}${r.attributeName ? `:${r.attributeName}` : ""}`,
          );
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    for (const n of [75, 85, 100]) await p.emit("view", take(LONG.take.slice(0, n)));
    await p.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
    const touched = [...new Set(await p.page.evaluate(() => window.__touched))];
    assert.deepEqual(touched, ["stext:childList"]);
  },
});
