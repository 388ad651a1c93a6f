// Every phase and card as the doctor sees it, with long French texts: the right
// parts show, everything stays inside the window, and nothing that must be read is cut.
import assert from "node:assert/strict";
import { scenes } from "./scenes.mjs";
import { view, LONG } from "./views.mjs";
import { layout, inside, overflowing, spilling, visibleIds } from "./checks.mjs";

const PARTS = [
  "tools",
  "texts",
  "status",
  "guide",
  "text",
  "missed",
  "buttons",
  "copy",
  "insert",
  "retry",
  "later",
  "close",
  "action",
  "pause",
];

// scene, the parts that show, and the pill's classes.
const CASES = [
  ["idle", ["tools"], "idle"],
  ["recording", ["tools", "status", "pause"], "idle"],
  ["busy", ["tools", "status"], "idle"],
  ["done", ["tools", "status"], "idle"],
  ["notice", ["tools", "status"], "idle"],
  ["guide", ["tools", "guide"], "idle"],
  ["keptText", ["texts", "text", "buttons", "copy", "insert", "close"], "card alert"],
  ["failed", ["texts", "buttons", "retry", "close"], "card"],
  ["missed", ["texts", "missed", "buttons", "close"], "card unfilled"],
  ["exam", ["texts", "buttons", "close"], "card"],
  ["offer", ["texts", "buttons", "later", "action"], "card"],
];

export const tests = [
  {
    name: "each phase shows its own parts, inside the window",
    async run({ open }) {
      for (const [scene, parts, classes] of CASES) {
        const p = await open({ view: scenes[scene] });
        assert.deepEqual(await visibleIds(p, PARTS), parts, scene);
        assert.equal(await p.page.locator("#pill").getAttribute("class"), classes, scene);
        const { blocks, controls, window } = await layout(p);
        const frame = { left: 4, top: 4, right: window.width - 4, bottom: window.height - 4 };
        for (const [id, r] of Object.entries(blocks)) assert.ok(inside(r, frame), `${scene}: #${id} leaves the window`);
        for (const c of controls) assert.ok(inside(c, blocks[c.block]), `${scene}: ${c.id} leaves #${c.block}`);
        const v = scenes[scene];
        if (blocks.status) assert.equal(blocks.pill.height, v.pillHeight, `${scene}: pinned pill keeps its height`);
        await p.close();
      }
    },
  },
  {
    name: "the bar is exactly 94 px and its buttons keep their places when recording starts",
    async run({ open }) {
      const p = await open({ view: scenes.idle });
      const before = await layout(p);
      assert.equal(before.blocks.pill.height, 94);
      await p.view(view({ phase: "recording", title: "Écoute", recordingSeconds: 0, pausable: true }));
      const after = await layout(p);
      const place = (l, id) => l.controls.find((c) => c.id === id);
      for (const id of ["record", "ctx", "patient", "capture", "attach", "reports", "logo", "history"]) {
        assert.deepEqual(place(after, id).left, place(before, id).left, id);
      }
      assert.equal(await p.page.locator("#record").getAttribute("class"), "bar big rec");
    },
  },
  {
    name: "strip texts: 41 characters wrap, 40 stay on one line, long ones are never cut",
    async run({ open }) {
      const forty = "Insertion du compte rendu dans le logici";
      const p = await open({ view: view({ phase: "done", title: forty }) });
      const classOf = () => p.page.evaluate(() => document.getElementById("stext").className);
      assert.equal(await classOf(), "");
      await p.view(view({ phase: "done", title: `${forty}e` }));
      assert.equal(await classOf(), "long");
      for (const title of [LONG.busy, LONG.busy + " et la conclusion du cardiologue référent"]) {
        await p.view(view({ phase: "busy", title }));
        assert.deepEqual(await overflowing(p, "#stext"), [], title);
      }
    },
  },
  {
    name: "a long live take grows the strip and keeps its last line in view; an empty one shows …",
    async run({ open }) {
      const p = await open({ view: view({ phase: "recording", title: "Écoute", liveText: "" }) });
      assert.equal(await p.page.textContent("#stext"), "…");
      const take = Array(12).fill(LONG.take).join(" ");
      await p.view(view({ phase: "recording", title: "Écoute", liveText: take }));
      assert.equal(await p.page.locator("#status").getAttribute("class"), "tall");
      const seen = await p.page.evaluate(() => {
        const t = document.getElementById("stext");
        return t.scrollTop + t.clientHeight >= t.scrollHeight - 1;
      });
      assert.ok(seen, "the newest words are in view");
    },
  },
  {
    name: "a card message of many lines scrolls in the head while the text box keeps 56 px",
    async run({ open }) {
      const message = Array(30).fill(LONG.message).join("\n");
      const p = await open({ view: view({ phase: "failed", title: "Texte en attente", message, text: LONG.report }) });
      const textBox = await p.box("#text");
      assert.ok(textBox.height >= 56, `text box ${textBox.height}`);
      const { blocks, controls } = await layout(p);
      for (const id of ["close", "copy", "insert"]) {
        assert.ok(
          inside(
            controls.find((c) => c.id === id),
            blocks.pill,
          ),
          id,
        );
      }
    },
  },
  {
    name: "a title longer than the card ends in … and pushes nothing out",
    async run({ open }) {
      const p = await open({ view: view({ phase: "exam", title: LONG.report, message: LONG.message }) });
      const cut = await p.page.evaluate(() => {
        const t = document.getElementById("title");
        return t.scrollWidth > t.clientWidth && getComputedStyle(t).textOverflow === "ellipsis";
      });
      assert.ok(cut);
      const { blocks, controls } = await layout(p);
      for (const c of controls) assert.ok(inside(c, blocks.pill), c.id);
    },
  },
  {
    name: "long labels of a card's own action and links are cut inside the card",
    async run({ open }) {
      const kept = scenes.keptText;
      const purpose = "Antécédents médicaux, chirurgicaux et gynéco-obstétricaux de la patiente";
      const cases = [
        [
          "an action beside Copier and Insérer",
          view({ ...kept, action: { id: "extension-update", label: "Mettre à jour l'extension" } }),
        ],
        [
          "a link to configure a card again",
          view({ ...kept, reconfigure: [{ key: "a", label: `Reconfigurer la carte ${purpose}` }] }),
        ],
        [
          "a missed field's own link",
          view({
            phase: "failed",
            title: "Rapport inséré en partie",
            message: "Ces champs n'ont pas été trouvés.",
            missed: {
              title: "",
              message: "",
              fields: [{ key: "a", label: "Antécédents", text: "", reconfigure: `Reconfigurer la carte ${purpose}` }],
            },
          }),
        ],
      ];
      for (const [name, v] of cases) {
        const p = await open({ view: v });
        const { blocks, controls } = await layout(p);
        for (const c of controls) assert.ok(inside(c, blocks.pill), `${name}: ${c.id} leaves the card`);
        assert.deepEqual(await spilling(p, "#pill button"), [], name);
        await p.close();
      }
    },
  },
  {
    name: "a long account name gives way before the mode chip, which never passes 300 px",
    async run({ open }) {
      const modeLabel = "Compte rendu de consultation de cardiologie interventionnelle ▾";
      const p = await open({
        view: view({ modeLabel, actingFor: "secretariat.cardiologie@clinique-saint-exupery.example" }),
      });
      const chip = await p.box("#chip");
      const acct = await p.box("#acct");
      assert.ok(chip.width <= 300 && chip.width > 150, `chip ${chip.width}`);
      assert.ok(acct.width < 120, `account ${acct.width}`);
      const [{ args }] = await p.calls("set_chip_width");
      assert.equal(args.label, modeLabel);
      assert.ok(args.width > 300, "the whole width of the label is reported");
    },
  },
  {
    name: "a long account name takes not a fraction of a pixel from a short mode label",
    async run({ open }) {
      const chipWidth = () =>
        p.page.evaluate(() => {
          const chip = document.getElementById("chip");
          return { width: chip.getBoundingClientRect().width, label: chip.textContent };
        });
      const p = await open({ view: scenes.idle });
      const alone = await chipWidth();
      await p.view(view({ actingFor: "dr.jean-christophe.vandenberghe-lamotte@clinique-saint-luc.example" }));
      assert.deepEqual(await chipWidth(), alone);
      assert.ok((await p.box("#acct")).width < 120);
    },
  },
  {
    name: "the chip width is reported once per label and width",
    async run({ open }) {
      const p = await open({ view: scenes.idle });
      await p.view(scenes.idle);
      await p.view(view({ phase: "done", title: "Inséré" }));
      await p.view(view({ modeLabel: "Lettre au médecin traitant ▾" }));
      const labels = (await p.calls("set_chip_width")).map((c) => c.args.label);
      assert.deepEqual(labels, ["Dictée ▾", "Lettre au médecin traitant ▾"]);
    },
  },
  {
    name: "the same label whose chip grows by a pixel reports its new width, and only once",
    async run({ open }) {
      const p = await open({ view: scenes.idle });
      const [first] = (await p.calls("set_chip_width")).map((c) => c.args);
      // The face's metrics change under the same label, as on a screen of another scale.
      await p.page.addStyleTag({ content: "#chip { padding-right: 13px; }" });
      await p.view(scenes.idle);
      await p.view(scenes.idle);
      const reported = (await p.calls("set_chip_width")).map((c) => c.args);
      assert.deepEqual(reported, [first, { label: first.label, width: first.width + 1 }]);
    },
  },
  {
    name: "a chip that measured nothing, not laid out yet, is measured again at the next view",
    async run({ open }) {
      const p = await open();
      const hidden = await p.page.addStyleTag({ content: "#chip { display: none !important; }" });
      await p.view(scenes.idle);
      assert.deepEqual(await p.calls("set_chip_width"), []);
      await hidden.evaluate((style) => style.remove());
      await p.view(scenes.idle);
      const reported = (await p.calls("set_chip_width")).map((c) => c.args);
      assert.equal(reported.length, 1);
      assert.equal(reported[0].label, "Dictée ▾");
      assert.ok(reported[0].width > 0);
    },
  },
  {
    name: "the idle poll asks for a view every 2 s only while idle",
    async run({ open }) {
      const p = await open({ view: view({ trusted: false, title: "Accessibilité requise" }) });
      assert.match(await p.page.getAttribute("#pill", "title"), /Accessibilité/);
      await p.page.evaluate(() => (window.__view = { ...window.__view, trusted: true, title: "Prêt" }));
      await p.tick(2000);
      assert.match(await p.page.getAttribute("#pill", "title"), /⌃⌥D pour dicter/);
      await p.view(view({ phase: "busy", title: "Insertion…" }));
      const before = (await p.calls("current_view")).length;
      await p.tick(6000);
      assert.equal((await p.calls("current_view")).length, before);
    },
  },
  {
    name: "the recording clock runs on the take's card and freezes while paused",
    async run({ open }) {
      const base = {
        phase: "recording",
        title: "Écoute",
        pausable: true,
        dossier: { label: "M. Dupont", items: 0, expanded: true },
      };
      const { consultation } = await import("./views.mjs");
      const p = await open({ view: view({ ...base, recordingSeconds: 75, consultation: consultation() }) });
      assert.equal(await p.page.textContent("#rectime"), "Enregistrement 1:15");
      await p.tick(2000);
      assert.equal(await p.page.textContent("#rectime"), "Enregistrement 1:17");
      await p.view(view({ ...base, recordingSeconds: 80, paused: true, consultation: consultation() }));
      await p.tick(3000);
      assert.equal(await p.page.textContent("#rectime"), "En pause 1:20");
      assert.equal(await p.page.getAttribute("#rectime", "id"), "rectime");
      assert.equal(await p.page.locator(".note .dot").getAttribute("class"), "dot paused");
    },
  },
];

// Nothing animates unless a spinner, a pulsing dot or the tour ring is shown.
tests.push({
  name: "only spinners, pulsing dots and the tour ring animate",
  async run({ open }) {
    const animated = (p) =>
      p.page.evaluate(() =>
        document.getAnimations().map((a) => `${a.effect.target.id || a.effect.target.className}:${a.animationName}`),
      );
    const CASES = [
      ["idle", []],
      ["done", []],
      ["exam", []],
      ["keptText", []],
      ["menu", []],
      ["busy", ["spinner:spin"]],
      ["recording", ["record:pulse", "dot:pulse"]],
    ];
    for (const [scene, expected] of CASES) {
      const p = await open({ view: scenes[scene] });
      assert.deepEqual((await animated(p)).sort(), expected.sort(), scene);
      await p.close();
    }
  },
});

// The core counts 36 characters a line in the strip, 34 in a live take and 52 in a
// card's message: the face must wrap no sooner, or the text would be cut.
const FRENCH = [
  "Échographie abdominale : foie de taille normale, homogène, sans lésion focale décelable ; vésicule alithiasique, voies biliaires non dilatées, pancréas et rate sans particularité, reins de taille et d'échostructure normales.",
  "Madame Wagner-Hoffmann, soixante-douze ans, revue ce mercredi : amélioration franche des œdèmes des membres inférieurs, poids stable, tension à cent trente-cinq sur quatre-vingts, fréquence cardiaque régulière.",
  "Compte rendu transmis au Dr Maximilien Lévêque-Bourgmestre, cardiologue à Montréal-la-Cluse, avec les ordonnances de bisoprolol, ramipril et atorvastatine renouvelées pour trois mois.",
];

tests.push({
  name: "the chosen face wraps French text no sooner than the core counts",
  async run({ open }) {
    const p = await open({ view: scenes.idle });
    const family = await p.page.$eval("#pill", (n) => getComputedStyle(n).fontFamily);
    assert.match(family, /^"?Inter"?,/);
    assert.ok(await p.page.evaluate(() => document.fonts.check('13px "Inter"')), "Inter is installed");
    for (const text of FRENCH) {
      for (const length of [41, 80, 120, text.length]) {
        const slice = text.slice(0, length);
        await p.view(view({ phase: "busy", title: slice }));
        assert.deepEqual(await overflowing(p, "#stext"), [], `strip: ${slice}`);
        await p.view(view({ phase: "recording", title: "Écoute", liveText: slice }));
        assert.deepEqual(await overflowing(p, "#stext"), [], `live take: ${slice}`);
        const message = `${slice}\n${text}`;
        await p.view(view({ phase: "failed", title: "Texte en attente", message, text: "x", revision: length }));
        assert.deepEqual(await overflowing(p, "#head"), [], `card message: ${slice}`);
      }
    }
  },
});
