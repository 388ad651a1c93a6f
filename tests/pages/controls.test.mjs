// The smaller controls: what the bar shows for a consultation, the menu's rows,
// the consultation's header and cards, and the card's links.
import assert from "node:assert/strict";
import { view, consultation, note } from "./views.mjs";
import { scenes } from "./scenes.mjs";

const dossier = { label: "M. Dupont", items: 2, expanded: false };

export const tests = [
  {
    name: "the report button and the fold button follow the consultation",
    async run({ open }) {
      const CASES = [
        [view(), "Insérer un rapport", /consultation précédente/, false],
        [
          view({ dossier }),
          "Insérer le rapport du dossier",
          /consultation en cours \(M\. Dupont\) dans le champ/,
          true,
        ],
        [
          view({ dossier: { ...dossier, expanded: true }, consultation: consultation({ notes: [note("a")] }) }),
          "Générer et insérer le rapport",
          /^Générer le rapport de la consultation en cours \(M\. Dupont\) puis/,
          true,
        ],
      ];
      const p = await open({ view: view() });
      for (const [v, tip, title, current] of CASES) {
        await p.view(v);
        const got = await p.page.$eval("#reports", (b) => [b.dataset.tip, b.title, b.classList.contains("current")]);
        assert.equal(got[0], tip);
        assert.match(got[1], title);
        assert.equal(got[2], current);
      }
      assert.equal(await p.page.getAttribute("#dossier", "data-tip"), "Replier le dossier");
      await p.view(view({ dossier }));
      assert.equal(
        await p.page.getAttribute("#dossier", "title"),
        "Afficher le dossier : dictées, notes, photos et fichiers (2)",
      );
      await p.view(view({ dossier, onNewDossier: true, insertWaiting: true }));
      assert.ok(await p.page.isHidden("#newreport"));
      assert.equal(await p.page.locator("#reports .spinner.light").count(), 1);
    },
  },
  {
    name: "menu rows: a disabled choice sends nothing, actions always send, the checked row is brought into view",
    async run({ open }) {
      const row = (id, keys = {}) => ({
        kind: "item",
        id,
        label: `Modèle ${id}`,
        sub: null,
        checked: false,
        enabled: true,
        ...keys,
      });
      const entries = [
        row("off", { enabled: false }),
        ...Array.from({ length: 9 }, (_, i) => row(String(i))),
        row("mine", { checked: true, sub: "Mise en forme : Lettre" }),
        { kind: "button", id: "login", label: "Se connecter à Quorvel", sub: null, checked: false, enabled: false },
      ];
      const p = await open({ view: view({ menu: { title: "Modèle de rapport", entries } }) });
      const visible = await p.page.$eval("#mlist", (list) => {
        const r = list.querySelector(".mitem.checked").getBoundingClientRect();
        const l = list.getBoundingClientRect();
        return r.top >= l.top && r.bottom <= l.bottom;
      });
      assert.ok(visible, "the current choice is in view");
      await p.page.click(".mitem.disabled");
      await p.page.click('.mitem:has-text("Modèle 3")');
      await p.page.click(".mbutton");
      assert.deepEqual(
        (await p.calls("menu_pick")).map((c) => c.args.id),
        ["3", "login"],
      );
      await p.page.$eval("#mlist", (list) => (list.scrollTop = 0));
      await p.view(view({ menu: { title: "Modèle de rapport", entries } }));
      assert.equal(await p.page.$eval("#mlist", (list) => list.scrollTop), 0, "not scrolled again at a redraw");
      assert.equal(await p.page.getAttribute(".mitem.checked", "title"), "Modèle mine");
    },
  },
  {
    name: "the consultation's header, report card and summary line send their commands",
    async run({ open }) {
      const p = await open({ view: scenes.consultation });
      assert.equal(await p.page.textContent("#session"), "Mme Éléonore Castelnau-Delacroix ▾");
      await p.page.click("#session");
      await p.page.click("#leave");
      await p.page.click(".note.report");
      await p.page.click(".section");
      assert.deepEqual(
        (await p.calls()).filter((c) => !/view|chip/.test(c.command)).map((c) => [c.command, c.args]),
        [
          ["toggle_history", {}],
          ["leave_consultation", {}],
          ["set_report_card_open", { open: true }],
          ["toggle_added", {}],
        ],
      );
      const c = scenes.consultation.consultation;
      await p.view(view({ ...scenes.consultation, consultation: { ...c, unsaved: true } }));
      assert.equal(await p.page.textContent("#pstatus"), "!");
      assert.match(await p.page.getAttribute("#pstatus", "title"), /Pas encore enregistré/);
    },
  },
  {
    name: "missed fields copy by index and reconfigure by key; the guide starts or waits",
    async run({ open }) {
      const p = await open({ view: scenes.missed });
      assert.equal(await p.page.textContent(".missed-line"), "Conclusion « Examen rassurant. · Contrôle dans un an. »");
      await p.page.click(".copy-one");
      assert.equal(await p.page.textContent(".copy-one"), "Copié ✓");
      await p.page.click(".reconf-one");
      assert.equal(await p.page.locator(".missed-item").nth(1).locator("button").count(), 0);
      await p.view(scenes.guide);
      await p.page.click("#gaction");
      await p.page.click("#glater");
      assert.deepEqual(
        (await p.calls()).filter((c) => !/view|chip/.test(c.command)).map((c) => [c.command, c.args]),
        [
          ["copy_missed", { index: 0, revision: scenes.missed.revision }],
          ["guide_reconfigure", { key: "conclusion" }],
          ["guide_start", {}],
          ["guide_later", {}],
        ],
      );
    },
  },
  {
    name: "a copy button says it copied only once the core has, and shows a refusal as not copied",
    async run({ open }) {
      const BUTTONS = [
        { scene: scenes.keptText, button: "#copy", command: "copy_pending" },
        { scene: scenes.missed, button: ".copy-one", command: "copy_missed" },
        {
          scene: scenes.consultation,
          open: '.note[data-id="n3"]',
          button: '.note.open button:has-text("Copi")',
          command: "copy_audio",
        },
      ];
      for (const { scene, open: card, button, command } of BUTTONS) {
        for (const refused of [false, true]) {
          const p = await open({ view: scene });
          if (card) await p.page.click(card);
          await p.defer(command);
          await p.page.click(button);
          assert.equal(await p.page.textContent(button), "Copier", command);
          if (refused) await p.fail(command, "Aucun texte en attente à copier.");
          else await p.settle(command);
          await p.page.waitForFunction(() =>
            [...document.querySelectorAll("button")].some((b) => /^(Copié ✓|Non copié)$/.test(b.textContent)),
          );
          assert.equal(await p.page.textContent(button), refused ? "Non copié" : "Copié ✓", command);
          if (refused) assert.equal(await p.page.getAttribute(button, "title"), "Aucun texte en attente à copier.");
          await p.close();
        }
      }
    },
  },
  {
    name: "the patient button is disabled only where its command is refused: an exam is not prepared during a take",
    async run({ open }) {
      const recording = { phase: "recording", title: "Écoute", recordingSeconds: 3, pausable: true };
      const CASES = [
        [view({ examButton: true }), false],
        [view({ ...recording, examButton: true }), true],
        [view(recording), false],
        [view(), false],
      ];
      const p = await open({ view: view() });
      for (const [v, disabled] of CASES) {
        await p.view(v);
        assert.equal(await p.page.isDisabled("#patient"), disabled, JSON.stringify([v.phase, v.examButton]));
      }
    },
  },
];
