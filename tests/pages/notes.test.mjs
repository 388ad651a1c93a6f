// Cards of the consultation opened in place: a note edit ends exactly once,
// whichever way it ends, and keeps what the doctor typed.
import assert from "node:assert/strict";
import { view, consultation, note, consultationHeight, LONG } from "./views.mjs";
import { scenes } from "./scenes.mjs";

const notes = [
  note("a", { text: "Tension 14/9.", display: "Tension 14/9." }),
  note("b"),
  note("c", {
    kind: "file",
    name: "Fichier",
    status: "processed",
    text: "Compte rendu opératoire du 2 mars",
    display: "Compte rendu opératoire du 2 mars",
  }),
];
const readableB = notes[1].display;
const withNotes = (keys = {}) => view({ consultation: consultation({ notes, addedOpen: true, ...keys }) });
// While a note is edited the core counts its card 114 px taller.
const editing = (id) => {
  const c = consultation({ notes, addedOpen: true, editing: id });
  return view({ consultation: c, panelHeight: consultationHeight(c, { editing: true }) });
};

async function openFirst(p) {
  await p.page.click('.note[data-id="a"]');
  await p.page.waitForFunction(() => document.activeElement?.tagName === "TEXTAREA");
}

const CLOSERS = {
  Escape: (p) => p.page.keyboard.press("Escape"),
  "Control+Enter": (p) => p.page.keyboard.press("Control+Enter"),
  "an outside press": async (p) => {
    const chip = await p.box("#chip");
    await p.page.mouse.click(chip.x + chip.width + 40, chip.y + 10);
  },
  "the window's blur": (p) => p.page.evaluate(() => window.dispatchEvent(new Event("blur"))),
  note_commit: (p) => p.emit("note_commit"),
};

export const tests = [
  {
    name: "Escape, Ctrl+Enter, an outside press, blur and note_commit each end the edit exactly once",
    async run({ open }) {
      for (const [name, close] of Object.entries(CLOSERS)) {
        const p = await open({ view: withNotes() });
        await openFirst(p);
        await p.page.keyboard.type(" Pouls 72.");
        await close(p);
        for (const other of Object.values(CLOSERS)) await other(p);
        const ends = await p.calls("end_note_edit");
        assert.deepEqual(
          ends.map((c) => c.args),
          [{ id: "a", text: "Tension 14/9. Pouls 72." }],
          name,
        );
        await p.close();
      }
    },
  },
  {
    name: "Enter alone adds a line; a note left as it was sends no text",
    async run({ open }) {
      const p = await open({ view: withNotes() });
      await openFirst(p);
      await p.page.keyboard.press("Enter");
      assert.equal(await p.page.inputValue(".note.open textarea"), "Tension 14/9.\n");
      await p.page.keyboard.press("Backspace");
      await p.page.keyboard.press("Escape");
      assert.deepEqual(
        (await p.calls("end_note_edit")).map((c) => c.args),
        [{ id: "a", text: null }],
      );
      assert.deepEqual(
        (await p.calls("begin_note_edit")).map((c) => c.args),
        [{ id: "a" }],
      );
    },
  },
  {
    name: "pressing a second card closes the first and opens the second, though the list is redrawn in between",
    async run({ open }) {
      const p = await open({ view: withNotes() });
      await openFirst(p);
      await p.view(editing("a"));
      await p.page.keyboard.type("!");
      const b = await p.box('.note[data-id="b"]');
      await p.page.mouse.move(b.x + 60, b.y + 20);
      await p.page.mouse.down();
      assert.deepEqual(
        (await p.calls("end_note_edit")).map((c) => c.args),
        [{ id: "a", text: "Tension 14/9.!" }],
      );
      await p.view(withNotes()); // the core saved the note and sends the list again
      // The window shrank from its top by what the open card took: on screen the
      // cursor is still over the second card, now drawn anew higher in the page.
      const moved = await p.box('.note[data-id="b"]');
      await p.page.mouse.move(moved.x + 60, moved.y + 20);
      await p.page.mouse.up();
      assert.deepEqual(
        (await p.calls("begin_note_edit")).map((c) => c.args.id),
        ["a", "b"],
      );
      assert.equal(await p.page.locator(".note.open").count(), 1);
      assert.equal(await p.page.getAttribute(".note.open", "data-id"), "b");
    },
  },
  {
    name: "a card closed by the press that opens the next folds at the next view, though the list stays frozen",
    async run({ open }) {
      // What the doctor does to the first note, and what its folded card shows once the core kept it (or none).
      const CASES = [
        ["types at its end", (p) => p.page.keyboard.type("!"), "Tension 14/9.!"],
        ["empties it", (p) => p.page.fill(".note.open textarea", ""), null],
      ];
      for (const [name, edit, kept] of CASES) {
        const p = await open({ view: withNotes() });
        await openFirst(p);
        await edit(p);
        // The core's answer to the close comes only after the release has opened the second card.
        await p.page.click('.note[data-id="b"]', { position: { x: 60, y: 20 } });
        await p.page.waitForFunction(() => document.activeElement?.closest(".note")?.dataset.id === "b");
        await p.page.keyboard.type(" Vu.");
        const saved = notes.flatMap((n) =>
          n.id !== "a" ? [n] : kept === null ? [] : [{ ...n, text: kept, display: kept }],
        );
        const c = consultation({ notes: saved, addedOpen: true, editing: "b" });
        await p.view(view({ consultation: c, panelHeight: consultationHeight(c, { editing: true }) }));
        assert.deepEqual(
          await p.page.$$eval("#notes .note[data-id]", (cards) =>
            cards.map((card) => [card.dataset.id, card.classList.contains("open")]),
          ),
          [...(kept === null ? [] : [["a", false]]), ["b", true], ["c", false]],
          `${name}: only the card being edited stays open`,
        );
        if (kept !== null) assert.equal(await p.page.textContent('.note[data-id="a"] .fstat'), kept, name);
        assert.equal(await p.page.inputValue('.note[data-id="b"] textarea'), `${readableB} Vu.`, name);
        assert.equal(await p.page.evaluate(() => document.activeElement?.closest(".note")?.dataset.id), "b", name);
        await p.page.keyboard.press("Escape");
        assert.deepEqual(
          (await p.calls("end_note_edit")).map((call) => call.args),
          [
            { id: "a", text: kept ?? "" },
            { id: "b", text: `${readableB} Vu.` },
          ],
          name,
        );
        await p.close();
      }
    },
  },
  {
    name: "while a card is open the list is frozen; it is drawn anew once the card closes",
    async run({ open }) {
      const p = await open({ view: withNotes() });
      await openFirst(p);
      const more = [...notes, note("d", { createdAt: "2026-03-10T08:59:00Z" })];
      await p.view(view({ consultation: consultation({ notes: more, addedOpen: true, unsaved: true }) }));
      assert.equal(await p.page.locator("#notes .note").count(), 3);
      assert.equal(await p.page.textContent("#pstatus"), "!", "the header still follows the view");
      await p.page.keyboard.press("Escape");
      await p.view(view({ consultation: consultation({ notes: more, addedOpen: true }) }));
      assert.equal(await p.page.locator("#notes .note").count(), 4);
    },
  },
  {
    name: "an open note closes with the doctor's text once another consultation is shown, and only then",
    async run({ open }) {
      const martin = [note("x", { text: "Genou droit.", display: "Genou droit." })];
      const CASES = [
        {
          name: "another consultation made current",
          next: consultation({ label: "M. Jean Martin", notes: martin, addedOpen: true }),
          ends: [{ id: "a", text: "Tension 14/9. Pouls 72." }],
          shown: ["x"],
        },
        {
          name: "a sync of the same consultation that lacks the note for a moment",
          next: consultation({ notes: notes.slice(1), addedOpen: true }),
          ends: [],
          shown: ["a", "b", "c"],
        },
        {
          name: "the same consultation renamed, its note still there",
          next: consultation({ label: "Mme Castelnau", notes, addedOpen: true }),
          ends: [],
          shown: ["a", "b", "c"],
        },
      ];
      for (const { name, next, ends, shown } of CASES) {
        const p = await open({ view: withNotes() });
        await openFirst(p);
        await p.page.keyboard.type(" Pouls 72.");
        await p.view(view({ consultation: next }));
        assert.deepEqual(
          (await p.calls("end_note_edit")).map((c) => c.args),
          ends,
          name,
        );
        const ids = await p.page.$$eval("#notes .note[data-id]", (cards) => cards.map((card) => card.dataset.id));
        assert.deepEqual(ids, shown, name);
        assert.equal(await p.page.locator("#notes textarea").count(), ends.length === 0 ? 1 : 0, name);
        await p.close();
      }
    },
  },
  {
    name: "a file unfolds for reading and folds on a click; a dictation copies and inserts",
    async run({ open }) {
      const p = await open({ view: scenes.consultation });
      await p.page.click('.note[data-id="n2"]');
      assert.equal(await p.page.textContent(".note.open .rbody"), "Ordonnance : bisoprolol 2,5 mg");
      await p.page.click(".note.open");
      await p.view(scenes.consultation);
      await p.page.click('.note[data-id="n3"]');
      await p.page.click('.note.open button:has-text("Copier")');
      assert.equal(await p.page.textContent('.note.open button:has-text("Copié")'), "Copié ✓");
      await p.page.click('.note.open button:has-text("Insérer")');
      const sent = (await p.calls()).filter((c) => /note_edit|_audio/.test(c.command));
      assert.deepEqual(sent, [
        { command: "begin_note_edit", args: { id: "n2", readOnly: true } },
        { command: "end_note_edit", args: { id: "n2", text: null } },
        { command: "begin_note_edit", args: { id: "n3", readOnly: true } },
        { command: "copy_audio", args: { id: "n3" } },
        { command: "insert_audio", args: { id: "n3" } },
        { command: "end_note_edit", args: { id: "n3", text: null } },
      ]);
      assert.notEqual(await p.page.evaluate(() => document.activeElement.tagName), "TEXTAREA");
    },
  },
  {
    name: "text selected in the unfolded report or in a card unfolded for reading leaves it open; a click folds it",
    async run({ open }) {
      const file = note("f", {
        kind: "file",
        name: "Fichier",
        status: "processed",
        text: LONG.report,
        display: LONG.report,
      });
      const c = consultation({ report: { html: `<p>${LONG.report}</p>`, open: true }, notes: [file], addedOpen: true });
      const CASES = [
        ["the report", ".note.report .rbody", null, "set_report_card_open"],
        ["a file's text", ".note.open .rbody", '.note[data-id="f"]', "end_note_edit"],
      ];
      for (const [name, body, unfold, folds] of CASES) {
        const p = await open({ view: view({ consultation: c }) });
        if (unfold) await p.page.click(unfold, { position: { x: 60, y: 20 } });
        const r = await p.box(body);
        await p.page.mouse.move(r.x + 4, r.y + 6);
        await p.page.mouse.down();
        await p.page.mouse.move(r.x + 150, r.y + 22, { steps: 5 });
        await p.page.mouse.up();
        assert.notEqual(await p.page.evaluate(() => String(getSelection())), "", name);
        assert.deepEqual(await p.calls(folds), [], `${name}: selecting is no click`);
        await p.page.mouse.click(r.x + 60, r.y + 10); // inside the selection
        assert.equal((await p.calls(folds)).length, 1, `${name}: a click folds`);
        await p.close();
      }
    },
  },
  {
    name: "a second click on a card that is opening opens it once; a failed opening still closes",
    async run({ open }) {
      const p = await open({ view: withNotes() });
      await p.defer("begin_note_edit");
      await p.page.click('.note[data-id="a"]');
      await p.page.click('.note[data-id="a"]');
      assert.equal((await p.calls("begin_note_edit")).length, 1);
      await p.fail("begin_note_edit");
      await p.emit("note_commit");
      assert.deepEqual(
        (await p.calls("end_note_edit")).map((c) => c.args),
        [{ id: "a", text: null }],
      );
    },
  },
  {
    name: "a second press on « Insérer » before the list is drawn again inserts the dictation once",
    async run({ open }) {
      const p = await open({ view: scenes.consultation });
      await p.page.click('.note[data-id="n3"]');
      const insert = '.note[data-id="n3"] button:has-text("Insérer")';
      await p.page.click(insert);
      await p.page.click(insert);
      assert.deepEqual(await p.calls("insert_audio"), [{ command: "insert_audio", args: { id: "n3" } }]);
    },
  },
  {
    name: "a note closed before the core answers its opening is not focused again when the answer comes",
    async run({ open }) {
      const p = await open({ view: withNotes() });
      await p.defer("begin_note_edit");
      await p.page.click('.note[data-id="a"]');
      await p.emit("note_commit");
      await p.settle("begin_note_edit");
      await p.tick(1);
      assert.notEqual(await p.page.evaluate(() => document.activeElement.tagName), "TEXTAREA");
      await p.page.keyboard.type("perdu");
      assert.deepEqual(
        (await p.calls("end_note_edit")).map((c) => c.args),
        [{ id: "a", text: null }],
      );
    },
  },
  {
    name: "cards that cannot be read do not open; their remove buttons still work",
    async run({ open }) {
      const unread = [
        note("f", { kind: "file", name: "Fichier", status: "failed", text: "" }),
        note("g", { kind: "audio", name: "Audio", text: "", display: "" }),
        note("h", { kind: "image", name: "Photo", status: "processed", text: "", display: "" }),
      ];
      const p = await open({ view: view({ consultation: consultation({ notes: unread, addedOpen: true }) }) });
      for (const id of ["f", "g", "h"]) await p.page.click(`.note[data-id="${id}"]`, { position: { x: 60, y: 20 } });
      assert.deepEqual(await p.page.$$eval("#notes .fstat", (s) => s.map((n) => n.textContent)), [
        "Lecture échouée",
        "Transcription en cours…",
        "Lu, sans texte",
      ]);
      await p.page.click('.note[data-id="f"] button');
      assert.deepEqual(await p.commands(), ["remove_note"]);
    },
  },
];
