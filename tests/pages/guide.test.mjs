// The desktop guide's window: it draws the core's view of the walk, sends each answer once, and keeps what the
// doctor types while the core pushes views that change nothing of what is shown.
import assert from "node:assert/strict";

const SIZE = { width: 560, height: 640 };
const open = (opener) => opener({ file: "guide.html", size: SIZE });

const ITEMS = [
  { key: "reason", purpose: "Motif de consultation", kind: "text", text: "[TEST] Douleur.", row: null },
  { key: "history", purpose: "Antécédents", kind: "list", text: "[TEST] HTA.", row: 1 },
];
const view = (fields = {}) => ({
  step: "name",
  index: 0,
  items: ITEMS,
  name: "",
  defaultName: "Medi Office",
  notes: "",
  found: null,
  lastCheck: null,
  deletionTries: 0,
  remaining: 0,
  unreadable: false,
  targetCount: 0,
  ...fields,
});

const text = (p, selector) => p.page.locator(selector).first().textContent();
const steps = async (p) => (await p.calls("guide_step")).map((call) => call.args);

export const tests = [
  {
    name: "without a guide under way the page says how to start one",
    async run({ open: opener }) {
      const p = await open(opener);
      assert.match(await text(p, "#app"), /^Aucune configuration en cours/);
      await p.emit("guide-state", view());
      assert.equal(await p.page.inputValue("#name"), "Medi Office");
      await p.emit("guide-state", null);
      assert.match(await text(p, "#app"), /^Aucune configuration en cours/);
    },
  },
  {
    name: "a guide that ends is shown at once, also while an answer is on its way, and one that comes back is drawn",
    async run({ open: opener }) {
      const p = await open(opener);
      const notes = view({ step: "notes" });
      await p.emit("guide-state", notes);
      await p.emit("guide-state", null);
      assert.match(await text(p, "#app"), /^Aucune configuration en cours/);
      await p.emit("guide-state", notes);
      assert.equal(await p.page.locator("#notes").count(), 1, "the same step again is drawn after an end");
      await p.defer("guide_step");
      await p.page.click("#notes-next");
      await p.emit("guide-state", null);
      assert.match(await text(p, "#app"), /^Aucune configuration en cours/);
    },
  },
  {
    name: "the name is sent once however quickly it is clicked, and the answer is drawn",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.emit("guide-state", view());
      await p.defer("guide_step");
      await p.page.fill("#name", "  Mon logiciel ");
      await p.page.click("#start");
      await p.page.click("#start");
      assert.deepEqual(await steps(p), [{ action: "name", text: "  Mon logiciel " }]);
      await p.settle("guide_step", view({ step: "cards" }));
      await p.page.waitForSelector("#check");
      assert.equal(await text(p, ".progress"), "Donnée 1 sur 2");
      assert.equal(await text(p, ".purpose"), "Motif de consultation");
      assert.equal(await text(p, "pre.text"), "[TEST] Douleur.");
    },
  },
  {
    name: "a found value names its places and offers the next card; a list item says how to add a line",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.emit("guide-state", view({ step: "cards", found: { split: true, labels: ["Motif", ""] } }));
      assert.equal(await text(p, ".status.ok"), "Trouvé dans « Motif » et « sans nom »");
      await p.page.click("#next");
      assert.deepEqual(await steps(p), [{ action: "next", text: null }]);
      await p.emit("guide-state", view({ step: "cards", index: 1, lastCheck: "missing" }));
      assert.equal(await text(p, ".status.warn"), "Pas trouvé : collez-le puis cliquez sur « Vérifier »");
      assert.match(await text(p, "#app"), /S'il faut d'abord ajouter une ligne/);
      assert.equal(await p.page.locator("#next").count(), 0);
    },
  },
  {
    name: "a pushed view that changes only the name, the notes or the count does not redraw what is typed",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.emit("guide-state", view({ step: "notes" }));
      await p.page.fill("#notes", "Onglet d'abord");
      await p.emit("guide-state", view({ step: "notes", notes: "autre", targetCount: 3, name: "x" }));
      assert.equal(await p.page.inputValue("#notes"), "Onglet d'abord");
      await p.page.click("#notes-next");
      assert.deepEqual(await steps(p), [{ action: "notes", text: "Onglet d'abord" }]);
    },
  },
  {
    name: "the deletion counts what is left and offers the other way out from the second try",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.emit("guide-state", view({ step: "deletion", remaining: 1, deletionTries: 1 }));
      assert.equal(await text(p, ".status.warn"), "Il reste 1 texte du cas dans votre logiciel.");
      assert.equal(await p.page.locator("#deleted-elsewhere").count(), 0);
      await p.emit("guide-state", view({ step: "deletion", remaining: 3, deletionTries: 2 }));
      assert.equal(await text(p, ".status.warn"), "Il reste 3 textes du cas dans votre logiciel.");
      await p.emit("guide-state", view({ step: "deletion", unreadable: true, deletionTries: 3 }));
      assert.match(await text(p, ".status.warn"), /ne répond pas/);
      await p.page.click("#deleted-elsewhere");
      assert.deepEqual(await steps(p), [{ action: "deletedElsewhere", text: null }]);
    },
  },
  {
    name: "the end says whether anything was recorded",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.emit("guide-state", view({ step: "done", targetCount: 0 }));
      assert.equal(await text(p, "h2.done"), "Merci, c'est enregistré.");
      assert.equal(await text(p, ".hint"), "Aucun champ relevé : rien ne sera rempli à « Insérer ».");
      await p.emit("guide-state", view({ step: "done", targetCount: 4, remaining: 1 }));
      assert.equal(await text(p, ".hint"), "Quorvel Agent a reçu la configuration de votre logiciel.");
    },
  },
  {
    name: "a step the page does not know draws an empty section, even one named like a member of every object",
    async run({ open: opener }) {
      const p = await open(opener);
      for (const step of ["unknown", "toString", "constructor", "__proto__"]) {
        await p.emit("guide-state", view({ step: "notes" }));
        assert.equal(await p.page.locator("#notes").count(), 1, step);
        await p.emit("guide-state", view({ step }));
        assert.equal(await p.page.locator("#app > *").count(), 0, step);
      }
    },
  },
  {
    name: "a failed step is answered by the view read again; copying says when it did not work",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.emit("guide-state", view({ step: "cards" }));
      await p.defer("guide_step");
      await p.reply("guide_state", view({ step: "cards", lastCheck: "missing" }));
      await p.page.click("#check");
      await p.fail("guide_step");
      await p.page.waitForSelector(".status.warn");
      await p.reply("guide_copy", true);
      await p.page.click("#copy");
      await p.page.waitForFunction(() => document.getElementById("copy").textContent === "Copié");
      await p.defer("guide_copy");
      await p.page.click("#copy");
      await p.fail("guide_copy");
      await p.page.waitForFunction(
        () => document.getElementById("copy").textContent === "Sélectionnez le texte et copiez-le",
      );
    },
  },
  {
    name: "a double click on « Je n'ai pas ce champ » skips one field, though the next field's button comes under it",
    async run({ open: opener }) {
      const p = await open(opener);
      const items = [ITEMS[0], { ...ITEMS[0], key: "plan", purpose: "Plan de soins" }];
      await p.emit("guide-state", view({ step: "cards", index: 0, items }));
      await p.reply("guide_step", view({ step: "cards", index: 1, items }));
      const box = await p.box("#skip");
      await p.page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
      assert.equal(await text(p, ".purpose"), "Plan de soins");
      assert.deepEqual(await steps(p), [{ action: "skip", text: null }]);
    },
  },
  {
    name: "the guide draws its text in the widget's face, as the other windows do",
    async run({ open: opener }) {
      // The width of one line set in the page's own face against the same line set in the widget's face.
      const widths = (p) =>
        p.page.evaluate(() => {
          const line = (family) => {
            const span = document.createElement("span");
            span.textContent = "Configurer votre logiciel pour Quorvel";
            if (family) span.style.fontFamily = family;
            document.body.append(span);
            const width = span.getBoundingClientRect().width;
            span.remove();
            return Math.round(width);
          };
          return [line(null), line("Inter")];
        });
      const pages = [
        { file: "guide.html", size: SIZE },
        { file: "login.html", size: { width: 420, height: 470 }, clock: false },
        { file: "setup.html", size: { width: 500, height: 800 } },
        { file: "tour.html", size: { width: 300, height: 160 }, clock: false },
      ];
      for (const options of pages) {
        const [own, widget] = await widths(await opener(options));
        assert.equal(own, widget, options.file);
      }
    },
  },
];
