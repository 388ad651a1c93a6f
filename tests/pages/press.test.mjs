// Presses, drags and clicks: one gesture, one command, whatever views arrive meanwhile.
import assert from "node:assert/strict";
import { view, consultation, note, pendingCard } from "./views.mjs";
import { scenes } from "./scenes.mjs";

const recording = (liveText) =>
  view({ phase: "recording", title: "Écoute", recordingSeconds: 12, pausable: true, liveText });

async function centre(p, selector) {
  const b = await p.box(selector);
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

// An empty spot of the bar: between the mode chip and the new-report button.
async function emptySpot(p) {
  const chip = await p.box("#chip");
  return { x: chip.x + chip.width + 40, y: chip.y + chip.height / 2 };
}

export const tests = [
  {
    name: "one press on stop or pause while views arrive sends exactly one command",
    async run({ open }) {
      const p = await open({ view: recording("Patiente") });
      for (const [button, command] of [
        ["#record", "toggle_recording"],
        ["#pause", "toggle_pause"],
      ]) {
        await p.clearCalls();
        const { x, y } = await centre(p, button);
        await p.page.mouse.move(x, y);
        await p.page.mouse.down();
        // Short takes keep the window's size: the cursor stays on the button, as it does on
        // screen when the window grows upward from its corner.
        for (const words of ["Patiente de", "Patiente de soixante", "Patiente de soixante-sept ans"]) {
          await p.view(recording(words));
        }
        await p.view(view({ ...recording("Patiente de soixante-sept ans"), paused: true }));
        await p.page.mouse.up();
        assert.deepEqual(await p.commands(), [command], button);
      }
    },
  },
  {
    name: "a press that moves 4 px clicks, 5 px drags the window",
    async run({ open }) {
      const p = await open({ view: scenes.idle });
      const { x, y } = await emptySpot(p);
      const gesture = async (dx, dy) => {
        await p.clearCalls();
        await p.page.evaluate(() => (window.__drags = 0));
        await p.page.mouse.move(x, y);
        await p.page.mouse.down();
        await p.page.mouse.move(x + dx, y + dy);
        await p.page.mouse.up();
        return { commands: await p.commands(), drags: await p.page.evaluate(() => window.__drags) };
      };
      assert.deepEqual(await gesture(4, 0), { commands: ["pill_clicked"], drags: 0 });
      assert.deepEqual(await gesture(0, -4), { commands: ["pill_clicked"], drags: 0 });
      assert.deepEqual(await gesture(3, 4), { commands: [], drags: 1 });
      assert.deepEqual(await gesture(-5, 0), { commands: [], drags: 1 });
    },
  },
  {
    name: "the logo opens the web application; a right-button press neither clicks nor drags",
    async run({ open }) {
      const p = await open({ view: scenes.idle });
      const logo = await centre(p, "#logo");
      await p.page.mouse.click(logo.x, logo.y);
      assert.deepEqual(await p.commands(), ["open_web_app"]);
      await p.clearCalls();
      const spot = await emptySpot(p);
      await p.page.mouse.move(spot.x, spot.y);
      await p.page.mouse.down({ button: "right" });
      await p.page.mouse.move(spot.x + 30, spot.y);
      await p.page.mouse.up({ button: "right" });
      assert.deepEqual(await p.commands(), ["show_app_menu"]);
      assert.equal(await p.page.evaluate(() => window.__drags), 0);
    },
  },
  {
    name: "panel headers drag the window, and their buttons are not a press on the header",
    async run({ open }) {
      const p = await open({ view: scenes.menu });
      const title = await centre(p, "#mtitle");
      await p.page.mouse.click(title.x, title.y);
      assert.deepEqual(await p.commands(), []);
      await p.page.mouse.move(title.x, title.y);
      await p.page.mouse.down();
      await p.page.mouse.move(title.x - 20, title.y);
      await p.page.mouse.up();
      assert.equal(await p.page.evaluate(() => window.__drags), 1);
      await p.page.click("#mclose");
      assert.deepEqual(await p.commands(), ["close_menu"]);
    },
  },
  {
    name: "a right-click on the report button opens the insert menu, anywhere else the app menu",
    async run({ open }) {
      const p = await open({ view: scenes.idle });
      await p.page.click("#reports svg", { button: "right", force: true });
      await p.page.click("#ctx", { button: "right" });
      await p.page.click("#chip", { button: "right" });
      assert.deepEqual(await p.commands(), ["show_insert_menu", "show_app_menu", "show_app_menu"]);
    },
  },
  {
    name: "bar buttons send their commands; the patient button follows the last view",
    async run({ open }) {
      const p = await open({ view: view({ dossier: { label: "M. Dupont", items: 2, expanded: false } }) });
      for (const id of [
        "chip",
        "ctx",
        "patient",
        "capture",
        "attach",
        "reports",
        "history",
        "dossier",
        "newreport",
        "record",
      ]) {
        await p.page.click(`#${id}`);
      }
      await p.view(view({ examButton: true }));
      await p.page.click("#patient");
      await p.page.click("#audio");
      assert.deepEqual(await p.commands(), [
        "show_mode_menu",
        "add_note",
        "add_patient_record",
        "add_capture",
        "pick_files",
        "insert_report_button",
        "toggle_history",
        "toggle_dossier",
        "choose_consultation",
        "toggle_recording",
        "prepare_exam",
        "toggle_page_audio",
      ]);
      assert.deepEqual((await p.calls("choose_consultation"))[0].args, { id: null });
    },
  },
  {
    name: "card buttons: the action sends once until the next view, copy reads Copié until a redraw",
    async run({ open }) {
      const p = await open({ view: scenes.offer });
      await p.page.click("#action");
      await p.page.click("#action", { force: true });
      assert.deepEqual(await p.calls("card_action"), [
        { command: "card_action", args: { id: "update-install", revision: scenes.offer.revision } },
      ]);
      await p.view(scenes.offer);
      await p.page.click("#action");
      await p.page.click("#later");
      assert.deepEqual(await p.commands(), ["card_action", "card_action", "dismiss"]);
      await p.view(view({ phase: "failed", title: "Échec", message: "x", action: { id: "", label: "Rien" } }));
      await p.clearCalls();
      await p.page.click("#action");
      assert.deepEqual(await p.commands(), []);
      await p.view(scenes.keptText);
      await p.page.click("#copy");
      assert.equal(await p.page.textContent("#copy"), "Copié ✓");
      await p.view(scenes.keptText);
      assert.equal(await p.page.textContent("#copy"), "Copier");
      await p.page.click("#insert");
      await p.page.click("#close");
      assert.deepEqual(await p.commands(), ["copy_pending", "insert_pending", "dismiss"]);
    },
  },
  {
    name: "a double click on a control sends its command once",
    async run({ open }) {
      const dossier = { label: "M. Dupont", items: 1, expanded: true };
      const inConsultation = view({
        dossier,
        consultation: consultation({ notes: [note("a")], report: { html: "<p>Rapport</p>", open: false } }),
      });
      const exam = { id: "c1", kind: "exam", title: "Examen normal ?", text: "", loading: false, closable: false };
      const withAction = view({
        consultation: consultation({ pending: [{ ...exam, action: { label: "Oui", command: "exam_normal_yes" } }] }),
      });
      const CASES = [
        [view({ dossier }), "#record", "toggle_recording"],
        [view({ dossier }), "#chip", "show_mode_menu"],
        [view({ dossier }), "#ctx", "add_note"],
        [view({ dossier }), "#patient", "add_patient_record"],
        [view({ dossier }), "#capture", "add_capture"],
        [view({ dossier }), "#attach", "pick_files"],
        [view({ dossier }), "#reports", "insert_report_button"],
        [view({ dossier }), "#history", "toggle_history"],
        [view({ dossier }), "#dossier", "toggle_dossier"],
        [view({ dossier }), "#newreport", "choose_consultation"],
        [view({ dossier }), "#logo", "open_web_app"],
        [view({ examButton: true }), "#audio", "toggle_page_audio"],
        [recording("Patiente"), "#record", "toggle_recording"],
        [recording("Patiente"), "#pause", "toggle_pause"],
        [scenes.keptText, "#insert", "insert_pending"],
        [scenes.keptText, "#copy", "copy_pending"],
        [scenes.keptText, "#close", "dismiss"],
        [scenes.failed, "#retry", "retry_transcription"],
        [scenes.offer, "#later", "dismiss"],
        [inConsultation, "#session", "toggle_history"],
        [inConsultation, "#leave", "leave_consultation"],
        [inConsultation, ".note.report", "set_report_card_open"],
        [inConsultation, ".section", "toggle_added"],
        [scenes.menu, '.mitem:has-text("Lettre")', "menu_pick"],
        [scenes.missed, ".reconf-one", "guide_reconfigure"],
        [
          view({ ...scenes.keptText, reconfigure: [{ key: "k", label: "Reconfigurer" }] }),
          "#reconf button",
          "guide_reconfigure",
        ],
        [withAction, ".card-action", "exam_normal_yes"],
      ];
      const p = await open({ view: scenes.idle });
      for (const [v, selector, command] of CASES) {
        await p.view(v);
        await p.clearCalls();
        await p.page.dblclick(selector);
        assert.deepEqual(await p.commands(), [command], selector);
      }
    },
  },
  {
    name: "a double click on a row's remove button removes that row alone, though the next one slides under it",
    async run({ open }) {
      const card = (id) => pendingCard(id, "2026-03-10T08:10:00.000Z");
      const rows = { notes: [note("n1"), note("n2")], pending: [card("c1"), card("c2")] };
      const CASES = [
        ["remove_note", "notes", '.note[data-id="n1"] .round'],
        ["dismiss_card", "pending", '.note:has-text("Carte c1") .round'],
      ];
      for (const [command, list, selector] of CASES) {
        const shown = (items) => view({ consultation: consultation({ ...rows, [list]: items, addedOpen: true }) });
        const p = await open({ view: shown(rows[list]) });
        // The core answers the first click with the list that lost its row, before the second click comes.
        await p.page.evaluate(
          ([name, v]) => (window.__replies[name] = () => window.__emit("view", v)),
          [command, shown(rows[list].slice(1))],
        );
        const before = await p.box(selector);
        await p.page.mouse.dblclick(before.x + before.width / 2, before.y + before.height / 2);
        assert.deepEqual(
          (await p.calls(command)).map((c) => c.args),
          [{ id: rows[list][0].id }],
          command,
        );
        await p.close();
      }
    },
  },
  {
    name: "« Insérer », « Copier », « Réessayer » and « Fermer » name the card they were clicked on",
    async run({ open }) {
      const p = await open({ view: scenes.keptText });
      await p.page.click("#insert");
      await p.page.click("#copy");
      await p.view(view({ ...scenes.failed, revision: 9 }));
      await p.page.click("#retry");
      await p.page.click("#close");
      const COMMANDS = ["insert_pending", "copy_pending", "retry_transcription", "dismiss"];
      assert.deepEqual(
        (await p.calls()).filter((c) => COMMANDS.includes(c.command)).map((c) => [c.command, c.args]),
        [
          ["insert_pending", { revision: 7 }],
          ["copy_pending", { revision: 7 }],
          ["retry_transcription", { revision: 9 }],
          ["dismiss", { revision: 9 }],
        ],
      );
    },
  },
  {
    name: "a card button pressed on one card and released on the next sends nothing",
    async run({ open }) {
      const message = scenes.offer.message;
      const CASES = [
        [
          scenes.offer,
          view({
            phase: "failed",
            title: "Échec",
            message,
            revision: 2,
            action: { id: "accessibility", label: "Ouvrir" },
          }),
          "#action",
        ],
        [
          scenes.keptText,
          view({ ...scenes.keptText, text: "Compte rendu d'un autre patient.", revision: 8 }),
          "#insert",
        ],
        [scenes.keptText, view({ ...scenes.keptText, revision: 8 }), "#copy"],
        [scenes.keptText, view({ ...scenes.keptText, revision: 8 }), "#close"],
      ];
      const p = await open({ view: scenes.idle });
      for (const [first, next, selector] of CASES) {
        await p.view(first);
        await p.clearCalls();
        const { x, y } = await centre(p, selector);
        await p.page.mouse.move(x, y);
        await p.page.mouse.down();
        await p.view(next);
        await p.page.mouse.up();
        assert.deepEqual(await p.commands(), [], selector);
        // The card now on show takes the next click as usual.
        await p.page.mouse.click(x, y);
        assert.equal((await p.commands()).length, 1, selector);
      }
    },
  },
];
