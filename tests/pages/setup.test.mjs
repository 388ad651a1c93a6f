// The first-run checklist: rows drawn as the core builds them, refreshed every 1.5 s and after each action.
import assert from "node:assert/strict";

const SIZE = { width: 500, height: 800 };
const open = (opener, size = SIZE) => opener({ file: "setup.html", size });

const check = (id, state, action = null, title = id, detail = `${id} : détail`) => ({
  id,
  title,
  state,
  detail,
  action,
});

const drawn = (p) =>
  p.page.evaluate(() => ({
    rows: [...document.querySelectorAll("#checks li")].map((li) => ({
      state: li.className,
      title: li.querySelector(".title").textContent,
      ticked: li.querySelector(".mark svg") !== null,
      button: li.querySelector("button")?.textContent ?? null,
    })),
    summary: document.getElementById("summary").textContent,
    done: !document.getElementById("done").disabled,
  }));

export const tests = [
  {
    name: "the rows come in the core's order, ticked when done, with a button only for an action",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.reply("setup_status", [
        check("account", "ok", null, "Compte Quorvel"),
        check("microphone", "todo", null, "Micro"),
        check("extension", "todo", "Installer l'extension", "<b>Extension</b>"),
        check("autostart", "todo", "", "Lancement automatique"),
      ]);
      await p.tick(1500);
      const state = await drawn(p);
      assert.deepEqual(state.rows, [
        { state: "ok", title: "Compte Quorvel", ticked: true, button: null },
        { state: "todo", title: "Micro", ticked: false, button: null },
        { state: "todo", title: "<b>Extension</b>", ticked: false, button: "Installer l'extension" },
        { state: "todo", title: "Lancement automatique", ticked: false, button: null },
      ]);
      assert.equal(state.summary, "Encore 3 étapes");
      assert.equal(state.done, false);
    },
  },
  {
    name: "the list follows the system: one step left, then everything ready and « Terminer » sends the finish",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.reply("setup_status", [check("account", "ok"), check("screen", "todo", "Autoriser")]);
      await p.tick(1500);
      assert.equal((await drawn(p)).summary, "Encore 1 étape");
      await p.reply("setup_status", [check("account", "ok"), check("screen", "ok")]);
      await p.tick(1500);
      const state = await drawn(p);
      assert.equal(state.summary, "Tout est prêt");
      assert.equal(state.done, true);
      await p.page.click("#done");
      assert.deepEqual(await p.calls("finish_setup"), [{ command: "finish_setup", args: {} }]);
    },
  },
  {
    name: "a row's button acts on its id and the list is asked again as soon as the action resolves",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.reply("setup_status", [check("autostart", "todo", "Activer")]);
      await p.tick(1500);
      await p.defer("setup_action");
      await p.page.click("#checks button");
      const before = (await p.calls("setup_status")).length;
      await p.reply("setup_status", [check("autostart", "ok")]);
      await p.settle("setup_action");
      await p.page.waitForFunction(() => document.getElementById("summary").textContent === "Tout est prêt");
      assert.deepEqual(await p.calls("setup_action"), [{ command: "setup_action", args: { id: "autostart" } }]);
      assert.equal((await p.calls("setup_status")).length, before + 1);
    },
  },
  {
    name: "a press on a row's button that a refresh with the same rows comes through still acts",
    async run({ open: opener }) {
      const p = await open(opener);
      const rows = [check("account", "ok"), check("screen", "todo", "Autoriser")];
      await p.reply("setup_status", rows);
      await p.tick(1500);
      const b = await p.box("#checks button");
      await p.page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
      await p.page.mouse.down();
      await p.tick(1500);
      await p.page.mouse.up();
      assert.deepEqual(await p.calls("setup_action"), [{ command: "setup_action", args: { id: "screen" } }]);
      // A row that changed is drawn anew.
      await p.reply("setup_status", [check("account", "ok"), check("screen", "ok")]);
      await p.tick(1500);
      assert.deepEqual(
        (await drawn(p)).rows.map((row) => row.button),
        [null, null],
      );
    },
  },
  {
    name: "the checklist is asked for at once even when the page's first call fails",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.page.addInitScript(() => {
        window.__replies.setup_page = () => Promise.reject("échec");
        window.__replies.setup_status = [{ id: "account", title: "Compte", state: "todo", detail: "", action: null }];
      });
      await p.page.reload();
      await p.page.waitForFunction(() => document.getElementById("summary").textContent === "Encore 1 étape");
      assert.deepEqual(
        (await p.calls()).map((call) => call.command),
        ["setup_page", "setup_status"],
      );
    },
  },
  {
    name: "a first answer that names the EHR page draws its rows, begins it once, and its buttons finish or skip it",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.page.addInitScript(() => {
        window.__replies.setup_page = 2;
        window.__replies.dpi_setup_status = [
          { id: "tour", title: "Découvrir le widget", state: "optional", detail: "", action: null },
          { id: "ehr", title: "Ouvrir votre logiciel de dossier patient", state: "todo", detail: "", action: null },
        ];
      });
      await p.page.reload();
      await p.page.waitForFunction(() => document.getElementById("summary").textContent === "Encore 1 étape");
      assert.deepEqual(
        (await drawn(p)).rows.map((row) => row.title),
        ["Découvrir le widget", "Ouvrir votre logiciel de dossier patient"],
      );
      await p.reply("dpi_setup_status", [
        check("tour", "optional"),
        check("ehr", "ok"),
        check("case", "ok"),
        check("delete", "ok"),
        check("insert", "ok"),
      ]);
      await p.tick(1500);
      assert.equal((await drawn(p)).done, true);
      await p.page.click("#done");
      await p.page.click("#skip");
      const commands = (await p.calls()).map((call) => call.command);
      assert.deepEqual(
        commands.filter((c) => c !== "dpi_setup_status"),
        ["setup_page", "dpi_setup_begin", "dpi_setup_finish", "dpi_setup_skip"],
      );
      assert.equal(commands.includes("setup_status"), false);
    },
  },
  {
    name: "the checklist hands over to the EHR page only when its finish answers true",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.reply("setup_status", [check("account", "ok")]);
      await p.reply("finish_setup", false);
      await p.tick(1500);
      await p.page.click("#done");
      await p.calls("finish_setup");
      assert.equal(await p.page.isVisible("#skip"), false);
      assert.deepEqual(await p.calls("dpi_setup_begin"), []);

      await p.reply("finish_setup", true);
      await p.reply("dpi_setup_status", [check("ehr", "todo", null, "Ouvrir votre logiciel de dossier patient")]);
      await p.page.click("#done");
      await p.page.waitForFunction(() => document.getElementById("summary").textContent === "Encore 1 étape");
      assert.equal(await p.page.isVisible("#skip"), true);
      assert.deepEqual(
        (await drawn(p)).rows.map((row) => row.title),
        ["Ouvrir votre logiciel de dossier patient"],
      );
      assert.equal((await p.calls("dpi_setup_begin")).length, 1);
      const before = (await p.calls("setup_status")).length;
      await p.tick(3000);
      assert.equal((await p.calls("setup_status")).length, before);
    },
  },
  {
    name: "a list taller than the window scrolls while the footer stays in view",
    async run({ open: opener }) {
      const p = await open(opener, { width: 500, height: 420 });
      const long = "Une explication assez longue pour tenir sur deux lignes dans la fenêtre de configuration.";
      await p.reply(
        "setup_status",
        ["a", "b", "c", "d", "e", "f", "g"].map((id) => check(id, "todo", "Autoriser", `Étape ${id}`, long)),
      );
      await p.tick(1500);
      const layout = await p.page.evaluate(() => {
        const list = document.getElementById("checks");
        const done = document.getElementById("done").getBoundingClientRect();
        return { scrolls: list.scrollHeight > list.clientHeight, footerInside: done.bottom <= innerHeight };
      });
      assert.deepEqual(layout, { scrolls: true, footerInside: true });
    },
  },
  {
    name: "a double click on a row's button runs its action once: one store page, one sign-in",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.reply("setup_status", [
        check("account", "todo", "Se connecter"),
        check("extension", "todo", "Installer l'extension"),
      ]);
      await p.tick(1500);
      for (const label of ["Se connecter", "Installer l'extension"])
        await p.page.dblclick(`button:has-text("${label}")`);
      assert.deepEqual(
        (await p.calls("setup_action")).map((call) => call.args.id),
        ["account", "extension"],
      );
    },
  },
];
