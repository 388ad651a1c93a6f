// The core sizes the window from fixed row heights: drawn rows must fill the
// panels exactly, without a gap and without cutting anything.
import assert from "node:assert/strict";
import { view, consultation, note, menuHeight, consultationHeight, windowSize, LONG } from "./views.mjs";

// Cards whose second line runs over several lines: the core grows them, and nothing may scroll or be cut.
const LONG_CARDS = {
  failedLong: view({
    phase: "failed",
    title: "Échec",
    message: `${LONG.message}\nLa dictée est gardée sur cet ordinateur et sera envoyée dès que le serveur répondra.`,
    retry: true,
  }),
  examLong: view({ phase: "exam", title: "Examen prêt : IRM du genou droit", message: LONG.report }),
  offerLong: view({
    phase: "offer",
    title: "Mise à jour 2.4.0 disponible",
    message: `${LONG.message} Quorvel Agent redémarre ensuite en quelques secondes ; vos dossiers sont gardés.`,
    offer: true,
    action: { id: "update-install", label: "Installer" },
  }),
};
import { scenes } from "./scenes.mjs";
import { spilling } from "./checks.mjs";

// The list's rows end exactly where the panel's frame begins, and nothing scrolls.
function fit(p, panel, list) {
  return p.page.evaluate(
    ([panelId, listId]) => {
      const frame = document.getElementById(panelId).getBoundingClientRect();
      const rows = document.getElementById(listId);
      const last = rows.lastElementChild.getBoundingClientRect();
      return {
        height: Math.round(frame.height),
        gapBelow: Math.round((frame.bottom - 11 - last.bottom) * 10) / 10,
        scrolls: rows.scrollHeight > rows.clientHeight,
      };
    },
    [panel, list],
  );
}

const pending = (id, createdAt, keys = {}) => ({
  id,
  kind: "note",
  title: "Note",
  text: "Sélectionnez le texte à copier",
  loading: true,
  closable: true,
  action: null,
  createdAt,
  ...keys,
});

const CONSULTATIONS = [
  [
    "report open, three notes unfolded, one card",
    consultation({
      report: { html: `<p>${LONG.report}</p>`, open: true },
      notes: [note("a"), note("b"), note("c")],
      pending: [pending("p", "2026-03-10T08:00:00.000Z")],
      addedOpen: true,
    }),
    {},
  ],
  [
    "report folded and the material folded",
    consultation({
      report: { html: `<p>${LONG.report}</p>`, open: false },
      notes: [note("a"), note("b")],
    }),
    {},
  ],
  ["an empty draft shows its hint", consultation({ draft: true }), {}],
  ["a take recording and two dictations transcribing", consultation({ pendingAudios: 2 }), { recording: true }],
];

export const tests = [
  {
    name: "consultation rows fill the panel that the core computed",
    async run({ open }) {
      const spec = CONSULTATIONS[0][1];
      assert.equal(consultationHeight(spec), 650, "the core's own example");
      for (const [name, c, { recording }] of CONSULTATIONS) {
        const phase = recording ? { phase: "recording", title: "Écoute", recordingSeconds: 3 } : {};
        const p = await open({ view: view({ ...phase, consultation: c }) });
        const got = await fit(p, "panel", "notes");
        assert.deepEqual(got, { height: consultationHeight(c, { recording }), gapBelow: 0, scrolls: false }, name);
        await p.close();
      }
    },
  },
  {
    name: "an open note is the 160 px the core counts, and five cards scroll within the panel",
    async run({ open }) {
      const c = consultation({ notes: [note("a"), note("b")], addedOpen: true });
      const p = await open({ view: view({ consultation: c }) });
      await p.page.click('.note[data-id="b"]');
      const editing = consultationHeight(c, { editing: true });
      await p.view(view({ consultation: { ...c, editing: "b" }, panelHeight: editing }));
      assert.deepEqual(await fit(p, "panel", "notes"), { height: editing, gapBelow: 0, scrolls: false });
      assert.equal((await p.box(".note.open")).height, 160);
      await p.page.keyboard.press("Escape");
      const many = consultation({ notes: ["a", "b", "c", "d", "e"].map((id) => note(id)), addedOpen: true });
      await p.view(view({ consultation: many }));
      const got = await fit(p, "panel", "notes");
      assert.equal(got.height, consultationHeight(many));
      assert.ok(got.scrolls, "the fifth card scrolls into the panel");
    },
  },
  {
    name: "on a short screen the tallest panel scrolls its list, the open note whole in view above the pill",
    async run({ open }) {
      const c = consultation({
        report: { html: `<p>${LONG.report}</p>`, open: true },
        notes: [note("a"), note("b"), note("c")],
        pending: [pending("p", "2026-03-10T08:00:00.000Z")],
        addedOpen: true,
      });
      // What the core gives the panel on a 768-point screen: all but the margins, the pill and the gap.
      const panelHeight = 768 - 48 - 94 - 6;
      assert.ok(consultationHeight(c, { editing: true }) > panelHeight, "the panel's rows are taller than that");
      const p = await open({ view: view({ consultation: c, panelHeight }) });
      await p.page.click('.note[data-id="c"]');
      await p.view(view({ consultation: { ...c, editing: "c" }, panelHeight }));
      const got = await p.page.evaluate(() => {
        const rect = (id) => document.getElementById(id).getBoundingClientRect();
        const list = document.getElementById("notes");
        const open = document.querySelector(".note.open").getBoundingClientRect();
        const [panel, notes, head, pill] = ["panel", "notes", "phead", "pill"].map(rect);
        return {
          panel: Math.round(panel.height),
          listEndsAtTheFrame: Math.round(panel.bottom - 11 - notes.bottom) === 0,
          scrolls: list.scrollHeight > list.clientHeight,
          openInView: open.top >= notes.top && open.bottom <= notes.bottom,
          headerWhole: head.top >= panel.top && head.bottom <= notes.top,
          pillUnderThePanel: Math.round(pill.top - panel.bottom) === 6,
          pillWhole: Math.round(pill.height) === 94 && pill.bottom <= innerHeight - 4,
        };
      });
      assert.deepEqual(got, {
        panel: panelHeight,
        listEndsAtTheFrame: true,
        scrolls: true,
        openInView: true,
        headerWhole: true,
        pillUnderThePanel: true,
        pillWhole: true,
      });
      await p.page.evaluate(() => (document.getElementById("notes").scrollTop = 0));
      const [report, list] = [await p.box(".note.report"), await p.box("#notes")];
      assert.deepEqual([report.y, report.height], [list.y, 350], "the report scrolls back whole into view");
    },
  },
  {
    name: "menu rows give the core's heights",
    async run({ open }) {
      const item = (id, sub = null, enabled = true) => ({
        kind: "item",
        id,
        label: `Modèle ${id}`,
        sub,
        checked: false,
        enabled,
      });
      const mixed = {
        title: "Modèle de rapport",
        entries: [
          { kind: "header", id: null, label: "Modèles du cabinet", sub: null, checked: false, enabled: true },
          item("1", "Mise en forme : Compte rendu détaillé"),
          item("2"),
          { kind: "separator", id: null, label: "", sub: null, checked: false, enabled: true },
          { kind: "action", id: "refresh", label: "Actualiser les modèles", sub: null, checked: false, enabled: true },
        ],
      };
      assert.equal(menuHeight(mixed), 243);
      const p = await open({ view: view({ menu: mixed }) });
      assert.deepEqual(await fit(p, "mpanel", "mlist"), { height: 243, gapBelow: 0, scrolls: false });
      const ten = { title: "Modèle de rapport", entries: Array.from({ length: 10 }, (_, i) => item(String(i))) };
      await p.view(view({ menu: ten }));
      assert.equal((await p.box("#mpanel")).height, 440);
      assert.equal((await p.box("#mlist")).height, 382);
      const button = {
        title: "Modèle",
        entries: [
          item("x"),
          { kind: "button", id: "login", label: "Se connecter à Quorvel", sub: null, checked: false, enabled: true },
        ],
      };
      await p.view(view({ menu: button }));
      assert.deepEqual(await fit(p, "mpanel", "mlist"), { height: menuHeight(button), gapBelow: 0, scrolls: false });
    },
  },
  {
    name: "long names in the menu end in an ellipsis inside the panel",
    async run({ open }) {
      const long = `Modèles du cabinet de ${LONG.name}`;
      const menu = {
        title: "Modèle de rapport",
        entries: [
          { kind: "header", id: null, label: long, sub: null, checked: false, enabled: true },
          { kind: "item", id: "t", label: long, sub: long, checked: true, enabled: true },
        ],
      };
      const p = await open({ view: view({ menu }) });
      assert.deepEqual(await spilling(p, "#mlist *"), []);
    },
  },
  {
    name: "on a short screen the history and the menu scroll their lists within the height the core gives",
    async run({ open }) {
      // What the core gives a panel on a 384-point screen: all but the margins, the pill and the gap.
      const panelHeight = 384 - 48 - 94 - 6;
      const item = (i) => ({
        kind: "item",
        id: String(i),
        label: `Modèle ${i}`,
        sub: null,
        checked: false,
        enabled: true,
      });
      const menu = { title: "Modèle de rapport", entries: Array.from({ length: 10 }, (_, i) => item(i)) };
      const cases = [
        ["history", { ...scenes.history, panelHeight }, "hpanel", "hhead", "hlist"],
        ["menu", view({ menu, panelHeight }), "mpanel", "mhead", "mlist"],
      ];
      for (const [name, v, panel, head, list] of cases) {
        const p = await open({ view: v });
        const got = await p.page.evaluate(
          ([panelId, headId, listId]) => {
            const rect = (id) => document.getElementById(id).getBoundingClientRect();
            const [frame, header, rows, pill] = [panelId, headId, listId, "pill"].map(rect);
            const scroller = document.getElementById(listId);
            return {
              height: Math.round(frame.height),
              headerWhole: header.top >= frame.top && header.bottom <= rows.top,
              listEndsAtTheFrame: Math.round(frame.bottom - 11 - rows.bottom) === 0,
              scrolls: scroller.scrollHeight > scroller.clientHeight,
              pillUnderThePanel: Math.round(pill.top - frame.bottom) === 6 && pill.bottom <= innerHeight - 4,
            };
          },
          [panel, head, list],
        );
        const whole = { headerWhole: true, listEndsAtTheFrame: true, scrolls: true, pillUnderThePanel: true };
        assert.deepEqual(got, { height: panelHeight, ...whole }, name);
        await p.close();
      }
    },
  },
  {
    name: "page audio fills its 142 px with the player and 94 px with a message",
    async run({ open }) {
      const p = await open({ view: scenes.audio });
      assert.deepEqual(await fit(p, "apanel", "abody"), { height: 142, gapBelow: 0, scrolls: false });
      await p.view(view({ examButton: true, pageAudio: { state: "message", message: LONG.message, reports: [] } }));
      assert.deepEqual(await fit(p, "apanel", "abody"), { height: 94, gapBelow: 0, scrolls: false });
      await p.view(view({ examButton: true, pageAudio: { state: "loading", message: null, reports: [] } }));
      assert.deepEqual(await fit(p, "apanel", "abody"), { height: 94, gapBelow: 0, scrolls: false });
    },
  },
  {
    name: "history cards are 46 px and the list fills the 440 px panel",
    async run({ open }) {
      const p = await open({ view: scenes.history });
      const heights = await p.page.$$eval(".hitem", (items) => items.map((i) => i.getBoundingClientRect().height));
      assert.ok(heights.length > 0 && heights.every((h) => h === 46), heights.join());
      assert.equal((await p.box("#hpanel")).height, 440);
      const list = await p.box("#hlist");
      const panel = await p.box("#hpanel");
      assert.equal(list.y + list.height, panel.y + panel.height - 11);
    },
  },
  {
    name: "kept-text cards and missed fields fit the pill heights of the core",
    async run({ open }) {
      const all = { ...scenes, ...LONG_CARDS };
      for (const scene of ["keptText", "missed", "failed", "exam", "offer", ...Object.keys(LONG_CARDS)]) {
        const p = await open({ view: all[scene] });
        const pill = await p.box("#pill");
        const buttons = await p.box("#buttons");
        assert.equal(pill.height, all[scene].pillHeight, scene);
        assert.ok(buttons.y + buttons.height <= pill.y + pill.height - 15, `${scene}: buttons inside the padding`);
        const head = await p.page.evaluate(() => {
          const el = document.getElementById("head");
          return { scroll: el.scrollHeight, client: el.clientHeight };
        });
        assert.ok(head.scroll <= head.client, `${scene}: the message is cut (${head.scroll} > ${head.client})`);
        await p.close();
      }
    },
  },
];

// The fullest missed field: a label, a text that fills both of its lines, its copy button and a re-run link.
const fullField = (i) => ({
  key: `card${i}`,
  label: `Antécédents ${i} non rempli :`,
  text: "Hypertension artérielle traitée depuis dix ans\nDiabète de type 2 sous metformine, bilan à prévoir",
  reconfigure: `Reconfigurer la carte Antécédents ${i}`,
});
const missedCard = (count) =>
  view({
    phase: "failed",
    title: `DPI Exemple : ${count} champs non remplis`,
    message: "Les autres champs sont remplis.",
    missed: { title: "", message: "", fields: Array.from({ length: count }, (_, i) => fullField(i)) },
  });

tests.push({
  name: "up to four full missed fields fit the 64 px a field of the core; more scroll without cutting the head",
  async run({ open }) {
    for (const count of [1, 2, 3, 4, 6]) {
      const v = missedCard(count);
      const p = await open({ view: v });
      const got = await p.page.evaluate(() => {
        const cut = (id) => {
          const el = document.getElementById(id);
          return el.scrollHeight > el.clientHeight;
        };
        const items = document.querySelectorAll(".missed-item");
        const list = document.getElementById("missed").getBoundingClientRect();
        return {
          items: items.length,
          listScrolls: cut("missed"),
          headCut: cut("head"),
          lastInside: items[items.length - 1].getBoundingClientRect().bottom <= list.bottom,
        };
      });
      const fits = count <= 4;
      assert.deepEqual(
        got,
        { items: count, listScrolls: !fits, headCut: false, lastInside: fits },
        `${count} fields in ${v.pillHeight} px`,
      );
      const pill = await p.box("#pill");
      const buttons = await p.box("#buttons");
      assert.equal(pill.height, v.pillHeight);
      assert.ok(buttons.y + buttons.height <= pill.y + pill.height - 15, `${count} fields: buttons inside the padding`);
      await p.close();
    }
  },
});

// From the bottom of what a card shows last to the top of its buttons.
const gapAboveButtons = (p, last) =>
  p.page.evaluate((selector) => {
    const shown = [...document.querySelectorAll(selector)].filter((node) => node.getClientRects().length > 0);
    const above = shown[shown.length - 1].getBoundingClientRect().bottom;
    return Math.round(document.getElementById("buttons").getBoundingClientRect().top - above);
  }, last);

tests.push({
  name: "the missed fields have above their buttons the same gap as a failure's message",
  async run({ open }) {
    const failure = await open({ view: scenes.failed });
    const gap = await gapAboveButtons(failure, "#head");
    const short = { key: "c", label: "Conclusion", text: "Examen rassurant.", reconfigure: "Configurer à nouveau" };
    const cases = [
      ["one field of one line", view({ ...missedCard(1), missed: { title: "", message: "", fields: [short] } })],
      ["one full field", missedCard(1)],
      ["three full fields", missedCard(3)],
      ["four full fields", missedCard(4)],
    ];
    for (const [name, v] of cases) {
      const p = await open({ view: v });
      assert.equal(await gapAboveButtons(p, ".missed-item"), gap, name);
      await p.close();
    }
    const scrolling = await open({ view: missedCard(6) });
    assert.equal(await gapAboveButtons(scrolling, "#missed"), gap, "six fields scroll in their list");
  },
});

// Lines of the card's head that its bottom edge cuts in two, as the card first shows (scrolled to the top).
const cutLines = (p) =>
  p.page.evaluate(() => {
    const head = document.getElementById("head");
    head.scrollTop = 0;
    const edge = head.getBoundingClientRect().top + head.clientTop + head.clientHeight;
    const texts = document.createTreeWalker(document.getElementById("texts"), NodeFilter.SHOW_TEXT);
    const cut = [];
    for (let node = texts.nextNode(); node; node = texts.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const line of range.getClientRects()) {
        if (line.top < edge - 0.5 && line.bottom > edge + 0.5) cut.push(node.textContent.slice(0, 40));
      }
    }
    return { scrolls: head.scrollHeight > head.clientHeight, cut };
  });

// Words too long to share a line wrap one a line, far sooner than the core's 52 characters a line reckon.
const LONG_WORDS = (count) => Array(count).fill("anticonstitutionnellementaire").join(" ");

tests.push({
  name: "a message that wraps sooner than the core reckons scrolls in the card's head, no line cut at its edge",
  async run({ open }) {
    const cases = [
      ["a failure", view({ phase: "failed", title: "Échec", message: `Réponse du serveur : ${LONG_WORDS(6)}.` })],
      [
        "an update offer",
        view({
          phase: "offer",
          title: "Mise à jour 2.4.0 disponible",
          message: LONG_WORDS(9),
          offer: true,
          action: { id: "update-install", label: "Installer" },
        }),
      ],
      [
        "an alert beside its kept text",
        view({
          phase: "failed",
          title: "⚠️ Rapport non inséré",
          alert: true,
          message: `${LONG_WORDS(16)}\nCliquez dans le champ voulu puis sur « Insérer ».`,
          text: LONG.report,
        }),
      ],
    ];
    const got = {};
    for (const [name, v] of cases) {
      const p = await open({ view: v });
      got[name] = await cutLines(p);
      if (v.text != null) assert.ok((await p.box("#text")).height >= 56, `${name}: the text box keeps its 56 px`);
      await p.close();
    }
    assert.deepEqual(got, Object.fromEntries(cases.map(([name]) => [name, { scrolls: true, cut: [] }])));
    // The window takes its size after the view came: the head is fitted to the room that it finally has.
    const [name, v] = cases[0];
    const late = await open({ view: v, size: { width: v.pillWidth + 8, height: v.pillHeight + 80 } });
    const resized = late.page.evaluate(() => new Promise((done) => addEventListener("resize", done, { once: true })));
    await late.page.setViewportSize(windowSize(v));
    await resized;
    assert.deepEqual(await cutLines(late), { scrolls: true, cut: [] }, `${name} in a window sized late`);
    // A message read to its end stays there through the next view of the same card.
    const end = () =>
      late.page.evaluate(() => {
        const head = document.getElementById("head");
        return head.scrollHeight - head.clientHeight - head.scrollTop;
      });
    await late.page.evaluate(() => (document.getElementById("head").scrollTop = 1e6));
    await late.view(v);
    assert.equal(await end(), 0, `${name}: read to its end`);
  },
});

tests.push({
  name: "a pending card with a long message keeps its name and stays inside its 46 px",
  async run({ open }) {
    const card = {
      id: "p1",
      kind: "report",
      title: "Examen normal ?",
      text: "IRM du genou droit · IRM ostéo-articulaire · indication écrite. « Oui » : rien d'autre à ajouter. Sinon, dictez : le modèle sera complété.",
      loading: false,
      closable: true,
      action: { label: "Oui", command: "exam_normal_yes" },
      createdAt: "2026-03-10T08:59:00.000Z",
    };
    const p = await open({ view: view({ consultation: consultation({ pending: [card] }) }) });
    const got = await p.page.$eval("#notes .note", (row) => {
      const box = row.getBoundingClientRect();
      const within = (node) => {
        const r = node.getBoundingClientRect();
        return r.top >= box.top && r.bottom <= box.bottom;
      };
      return {
        height: box.height,
        name: within(row.querySelector(".fname")),
        message: within(row.querySelector(".fstat")),
        title: row.title,
      };
    });
    assert.deepEqual(got, { height: 46, name: true, message: true, title: card.text });
  },
});

tests.push({
  name: "a long text of work in progress ends in an ellipsis beside its spinner",
  async run({ open }) {
    const card = pending("p1", "2026-03-10T08:59:00.000Z", {
      kind: "report",
      title: "Rapport",
      text: `Rédaction · ${LONG.busy}`,
      closable: false,
    });
    const p = await open({ view: view({ consultation: consultation({ pending: [card] }) }) });
    assert.deepEqual(await spilling(p, "#notes *"), []);
  },
});

// The report's web rendering as the core writes it: a paragraph a line, and tables with their own margin.
const reportLine = (text) => `<p style="margin-top:0;margin-bottom:0">${text}</p>`;
const REPORT_TABLE =
  '<table style="border-collapse:collapse;margin:8px 0">' +
  ["Mesure", "Aorte", "Oreillette", "Ventricule"].map((cell) => `<tr><td>${cell}</td><td>36 mm</td></tr>`).join("") +
  "</table>";

tests.push({
  name: "a report holding a table stays inside its card, folded in 66 px as unfolded in 350 px",
  async run({ open }) {
    for (const [name, html] of [
      ["a table first", REPORT_TABLE + reportLine("Conclusion : examen normal")],
      ["a table after a line", reportLine("Mesures") + REPORT_TABLE],
      ["a long report", Array.from({ length: 40 }, (_, i) => reportLine(`Ligne ${i}`)).join("") + REPORT_TABLE],
    ]) {
      for (const unfolded of [false, true]) {
        const c = consultation({ report: { html, open: unfolded }, notes: [note("a")] });
        const p = await open({ view: view({ consultation: c }) });
        const got = await p.page.$eval("#notes .note.report", (card) => {
          const box = card.getBoundingClientRect();
          const body = card.querySelector(".rbody").getBoundingClientRect();
          const first = card.querySelector(".rbody > *").getBoundingClientRect();
          return {
            height: box.height,
            inside: body.bottom <= box.bottom - 1.5,
            firstAtTop: Math.round(first.top - body.top),
          };
        });
        assert.deepEqual(got, { height: unfolded ? 350 : 66, inside: true, firstAtTop: 0 }, `${name}, ${unfolded}`);
        await p.close();
      }
    }
  },
});
