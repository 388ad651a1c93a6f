// Views come for every word of a live take and every 2 s while idle: a list
// whose content did not change keeps its rows and its scroll.
import assert from "node:assert/strict";
import { view, consultation, note, pendingCard } from "./views.mjs";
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
      const card = pendingCard;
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
  {
    name: "the consultation's rows say what it holds: counts, reading states, the hint and the take",
    async run({ open }) {
      const at = (minute) => `2026-03-10T08:${String(minute).padStart(2, "0")}:00Z`;
      const material = [
        note("n", { createdAt: at(1), display: "Douleur  thoracique\n atypique " }),
        note("i", { kind: "image", name: "Photo", status: "processing", text: "", display: "", createdAt: at(2) }),
        note("u", { kind: "file", name: "Fichier", status: "uploading", text: "", display: "", createdAt: at(3) }),
        note("s", { kind: "file", name: "Fichier", status: "not_sent", text: "", display: "", createdAt: at(4) }),
        note("a", { kind: "audio", name: "Audio", text: "", display: "", createdAt: at(5) }),
        note("b", { kind: "audio", name: "Audio 0:12", text: "ok", display: "Tension\tnormale", createdAt: at(6) }),
        note("c", { kind: "audio", name: "Audio 1:02", text: "vu", display: "vu", createdAt: at(7) }),
      ];
      const twoNotesOneAudio = [note("x"), note("y"), note("z", { kind: "audio", name: "Audio", text: "" })];
      const recording = { phase: "recording", title: "Écoute", recordingSeconds: 0 };
      // consultation, other view keys, the rows as "name | status line | tone" or what the row is
      const CASES = [
        [
          { notes: material, addedOpen: true },
          {},
          [
            "section: Ajouté au dossier · 1 note, 1 photo, 2 fichiers, 3 audios",
            "Note | Douleur thoracique atypique | ",
            "Photo | Lecture par Quorvel… | reading",
            "Fichier | Envoi à Quorvel… | reading",
            "Fichier | Non envoyé à Quorvel | failed",
            "Audio | Transcription en cours… | reading",
            "Audio 0:12 | Tension normale | ",
            "Audio 1:02 | vu | ",
          ],
        ],
        [{ notes: twoNotesOneAudio }, {}, ["section: Ajouté au dossier · 2 notes, 1 audio"]],
        [{ notes: [], addedOpen: true, pendingAudios: 1 }, {}, ["Audio | Transcription… | reading loading"]],
        [{ draft: true }, {}, ["hint: Nouveau dossier : dictez, ou ajoutez une note, une photo ou un fichier."]],
        [{ draft: true }, recording, ["Audio | Enregistrement 0:00 | loading"]],
      ];
      for (const [keys, other, expected] of CASES) {
        const p = await open({ view: view({ ...other, consultation: consultation(keys) }) });
        const rows = await p.page.$$eval("#notes > *", (all) =>
          all.map((row) => {
            if (row.matches(".section")) return `section: ${row.querySelector(".slabel").textContent}`;
            if (row.matches(".hint")) return `hint: ${row.textContent}`;
            const status = row.querySelector(".fstat");
            const tone = [...status.classList].filter((c) => c !== "fstat").join(" ");
            return `${row.querySelector(".fname").textContent} | ${status.textContent} | ${tone}`;
          }),
        );
        assert.deepEqual(rows, expected, JSON.stringify(keys));
        await p.close();
      }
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
