// The kept text of a failed card: the doctor's edit survives redraws of the same
// card, dictation goes in at the caret, and the inline take's clock keeps time.
import assert from "node:assert/strict";
import { view, LONG } from "./views.mjs";

const card = (revision, text = "Patiente vue ce jour.", keys = {}) =>
  view({ phase: "failed", title: "Texte en attente", message: LONG.message, text, revision, ...keys });

const selection = (p) => p.page.$eval("#text", (box) => [box.value, box.selectionStart, box.selectionEnd]);

async function caretAt(p, offset) {
  await p.page.$eval("#text", (box, at) => box.setSelectionRange(at, at), offset);
}

export const tests = [
  {
    name: "the same revision keeps the edit and the caret; a new one refills with the caret at the end",
    async run({ open }) {
      const p = await open({ view: card(4) });
      assert.deepEqual(await selection(p), ["Patiente vue ce jour.", 21, 21]);
      await p.page.click("#text");
      await caretAt(p, 8);
      await p.page.keyboard.type(" âgée");
      await p.view(
        card(4, "Patiente vue ce jour.", {
          guide: { text: "Configurer", hint: "", action: null, dismiss: "Plus tard", tall: false },
        }),
      );
      assert.deepEqual(await selection(p), ["Patiente âgée vue ce jour.", 13, 13]);
      const edits = await p.calls("edit_pending");
      assert.deepEqual(edits.at(-1).args, { revision: 4, text: "Patiente âgée vue ce jour." });
      assert.deepEqual((await p.calls("begin_editing")).length, 1);
      await p.view(card(5, "Autre texte"));
      assert.deepEqual(await selection(p), ["Autre texte", 11, 11]);
    },
  },
  {
    name: "a transcript is spaced from its neighbours and can be undone",
    async run({ open }) {
      const CASES = [
        ["patient.", 7, "ok", "patient ok."],
        ["ab", 1, "ok", "a ok b"],
        ["a b", 2, " ok ", "a ok b"],
        ["", 0, "ok", "ok"],
        ["fin", 3, "ok", "fin ok"],
      ];
      const p = await open({ view: card(1, "x") });
      let revision = 2;
      for (const [text, at, transcript, expected] of CASES) {
        await p.view(card(revision++, text));
        await caretAt(p, at);
        await p.clearCalls();
        await p.emit("inline_text", transcript);
        assert.equal(await p.page.inputValue("#text"), expected, `${text} + ${transcript}`);
        assert.equal((await p.calls("edit_pending")).at(-1).args.text, expected);
      }
      await p.page.keyboard.press("Control+z");
      assert.equal(await p.page.inputValue("#text"), "fin");
    },
  },
  {
    name: "a blank transcript changes nothing and sends nothing",
    async run({ open }) {
      const p = await open({ view: card(1) });
      await p.emit("inline_text", "   ");
      assert.equal(await p.page.inputValue("#text"), "Patiente vue ce jour.");
      assert.deepEqual(await p.calls("edit_pending"), []);
    },
  },
  {
    name: "the inline clock starts when its event arrives and redraws never set it back",
    async run({ open }) {
      const p = await open({ view: card(1) });
      await p.emit("inline", { phase: "recording", seconds: 75, message: null });
      assert.equal(await p.page.textContent("#subtitle"), "● Écoute 1:15 — ⌃⌥D pour insérer au curseur");
      assert.equal(await p.page.getAttribute("#subtitle", "class"), "subtitle recording");
      await p.tick(4000);
      await p.view(card(1));
      await p.tick(1000);
      await p.view(card(1));
      assert.equal(await p.page.textContent("#subtitle"), "● Écoute 1:20 — ⌃⌥D pour insérer au curseur");
      assert.ok(await p.page.isDisabled("#insert"));
      assert.ok(await p.page.isDisabled("#copy"));
      await p.emit("inline", { phase: "transcribing", seconds: 0, message: null });
      assert.equal(await p.page.textContent("#subtitle"), "Transcription…");
      assert.ok(await p.page.isDisabled("#insert"));
      await p.emit("inline", {
        phase: "failed",
        seconds: 0,
        message: "Cliquez d'abord dans le champ où insérer le texte, puis « Insérer ».",
      });
      assert.equal(
        await p.page.textContent("#subtitle"),
        "Cliquez d'abord dans le champ où insérer le texte, puis « Insérer ».",
      );
      assert.ok(!(await p.page.isDisabled("#insert")));
      await p.emit("inline", null);
      assert.equal(await p.page.textContent("#subtitle"), LONG.message);
    },
  },
  {
    name: "a quotation mark never ends or begins a line apart from its word, and the text reads the same",
    async run({ open }) {
      const message =
        "L'examen affiché a changé pendant la dictée : son texte est gardé ici. Revenez à l'examen dicté avant « Insérer », ou « Copier ».";
      // Longer and longer openings move every mark across the card's line ends.
      for (let opening = 0; opening < 48; opening += 3) {
        const text = `${"x".repeat(opening)} ${message}`;
        const p = await open({ view: card(1, "Patiente vue ce jour.", { message: text }) });
        assert.equal(await p.page.textContent("#subtitle"), text);
        const split = await p.page.$eval("#subtitle", (node) => {
          const chars = [];
          const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
          for (let leaf = walker.nextNode(); leaf; leaf = walker.nextNode())
            for (let i = 0; i < leaf.length; i++) chars.push([leaf, i]);
          const top = ([leaf, i]) => {
            const range = document.createRange();
            range.setStart(leaf, i);
            range.setEnd(leaf, i + 1);
            return range.getClientRects()[0]?.top;
          };
          const all = chars.map(([leaf, i]) => leaf.data[i]);
          const apart = [];
          all.forEach((char, i) => {
            if (char === "«" && top(chars[i]) !== top(chars[i + 2])) apart.push(i);
            if (char === "»" && top(chars[i]) !== top(chars[i - 2])) apart.push(i);
          });
          return apart;
        });
        assert.deepEqual(split, [], `opening of ${opening}`);
        await p.close();
      }
    },
  },
  {
    name: "a new card drops the inline state of the old one",
    async run({ open }) {
      const p = await open({ view: card(1) });
      await p.emit("inline", { phase: "recording", seconds: 3, message: null });
      await p.view(card(2, "Nouveau texte"));
      assert.equal(await p.page.textContent("#subtitle"), LONG.message);
      assert.ok(!(await p.page.isDisabled("#copy")));
    },
  },
  {
    name: "a compact card hides its text; reconfigure links send their keys",
    async run({ open }) {
      const reconfigure = [
        { key: "anamnese", label: "Anamnèse" },
        { key: "conclusion", label: "Conclusion" },
      ];
      const p = await open({ view: card(1, LONG.report, { compact: true, reconfigure }) });
      assert.ok(await p.page.isHidden("#text"));
      await p.page.click('#reconf button:has-text("Conclusion")');
      assert.deepEqual(
        (await p.calls("guide_reconfigure")).map((c) => c.args),
        [{ key: "conclusion" }],
      );
    },
  },
];

// The subtitle's colour for each state of a dictation into the kept text.
const INLINE_COLOURS = [
  [{ phase: "recording", seconds: 3, message: null }, "rgb(255, 59, 48)"],
  [{ phase: "transcribing", seconds: 0, message: null }, "rgb(112, 92, 238)"],
  [{ phase: "failed", seconds: 0, message: "Transcription échouée : délai dépassé" }, "rgb(255, 149, 0)"],
];

tests.push({
  name: "a dictation into the kept text shows its state's colour on the alert card as on any card",
  async run({ open }) {
    for (const alert of [false, true]) {
      const p = await open({ view: card(1, "Patiente vue ce jour.", { alert }) });
      for (const [inline, colour] of INLINE_COLOURS) {
        await p.emit("inline", inline);
        const got = await p.page.$eval("#subtitle", (node) => getComputedStyle(node).color);
        assert.equal(got, colour, `${inline.phase}, alert ${alert}`);
      }
      await p.close();
    }
  },
});
