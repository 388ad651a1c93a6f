// The history panel: folded local search, the server's search 450 ms after the
// last key, days and orders, and deletion on the confirming second click.
import assert from "node:assert/strict";
import { view } from "./views.mjs";
import { historyItems } from "./scenes.mjs";

const withItems = (items, retentionHours = 72) => view({ history: { items, retentionHours } });
const names = (p) => p.page.$$eval(".hitem:not(.hidden) .hname", (n) => n.map((e) => e.textContent));

async function search(p, text) {
  if (!(await p.page.isVisible("#hquery"))) await p.page.click("#hsearch");
  await p.page.fill("#hquery", "");
  await p.page.type("#hquery", text);
}

export const tests = [
  {
    name: "the local filter folds accents and case and wants every word",
    async run({ open }) {
      const items = [
        {
          id: "1",
          name: "Dupont René",
          createdAt: "2026-03-10T08:00:00Z",
          status: "completed",
          current: false,
          search: "",
        },
        {
          id: "2",
          name: "Mme Martin",
          createdAt: "2026-03-10T07:00:00Z",
          status: "completed",
          current: false,
          search: "rene DUPONT",
        },
        { id: "3", name: "Dupont", createdAt: "2026-03-10T06:00:00Z", status: "completed", current: false, search: "" },
      ];
      const p = await open({ view: withItems(items) });
      await search(p, "  rené   dupont ");
      assert.deepEqual(await names(p), ["Dupont René", "Mme Martin"]);
      await search(p, "zzz");
      assert.equal(await p.page.textContent(".hempty"), "Aucun rapport ne correspond à ce patient.");
      await p.page.click("#hcancel");
      assert.equal((await names(p)).length, 3);
      await p.view(withItems([]));
      assert.equal(await p.page.textContent(".hempty"), "Aucun rapport trouvé");
    },
  },
  {
    name: "the server is asked 450 ms after the last key, for two characters or more, and old answers are dropped",
    async run({ open }) {
      const p = await open({ view: withItems(historyItems) });
      await p.defer("search_reports");
      await search(p, "c");
      await p.tick(1000);
      assert.deepEqual(await p.calls("search_reports"), []);
      await p.page.type("#hquery", "ho");
      await p.tick(449);
      assert.deepEqual(await p.calls("search_reports"), []);
      await p.page.type("#hquery", "l");
      await p.tick(449);
      assert.deepEqual(await p.calls("search_reports"), []);
      await p.tick(1);
      assert.deepEqual(
        (await p.calls("search_reports")).map((c) => c.args),
        [{ query: "chol" }],
      );
      // The answer widens the filter with the dictations' matches.
      await p.settle("search_reports", ["r2"]);
      await p.page.waitForFunction(() => document.querySelectorAll(".hitem:not(.hidden)").length === 2);
      assert.deepEqual(await names(p), ["Mme Éléonore Castelnau-Delacroix", "M. René Dupont"]);
      // A new query drops the old ids at once, and a late answer for it is ignored.
      await p.page.type("#hquery", "e");
      assert.deepEqual(await names(p), ["M. René Dupont"]);
      await p.defer("search_reports");
      await p.tick(450);
      await p.page.fill("#hquery", "cholx");
      await p.page.dispatchEvent("#hquery", "input");
      await p.settle("search_reports", ["r4"]);
      await p.tick(10);
      assert.equal(await p.page.textContent(".hempty"), "Aucun rapport ne correspond à ce patient.");
    },
  },
  {
    name: "the search field takes the keyboard while it is used, and Escape ends the search",
    async run({ open }) {
      const p = await open({ view: withItems(historyItems) });
      await p.page.click("#hsearch");
      assert.ok(await p.page.evaluate(() => document.activeElement.id === "hquery"));
      await p.page.keyboard.type("dup");
      await p.page.keyboard.press("Escape");
      assert.ok(await p.page.isHidden("#hsearchrow"));
      assert.equal((await names(p)).length, historyItems.length);
      await p.page.click("#hsearch");
      await p.page.click("#hclose");
      const sent = (await p.commands()).filter((c) => c !== "search_reports");
      assert.deepEqual(sent.slice(0, 2), ["begin_input", "end_input"]);
      assert.equal(sent.at(-1), "toggle_history");
    },
  },
  {
    name: "closing while searching and reopening shows the same query and list",
    async run({ open }) {
      const p = await open({ view: withItems(historyItems) });
      await search(p, "benhamou");
      await p.view(view());
      await p.view(withItems(historyItems));
      assert.equal(await p.page.inputValue("#hquery"), "benhamou");
      assert.deepEqual(await names(p), ["Mme Anaïs Benhamou"]);
    },
  },
  {
    name: "days group by local calendar day; the to-do order runs oldest first",
    async run({ open }) {
      const at = (id, iso) => ({ id, name: id, createdAt: iso, status: "completed", current: false, search: "" });
      // 23:30 and 00:10 in Paris fall on two days.
      const items = [
        at("soir", "2026-03-08T22:30:00Z"),
        at("nuit", "2026-03-08T23:10:00Z"),
        at("matin", "2026-03-09T07:00:00Z"),
      ];
      const p = await open({ view: withItems(items) });
      const headings = () => p.page.$$eval(".hday", (d) => d.map((e) => e.textContent));
      assert.deepEqual(await headings(), ["Lundi 09/03", "Dimanche 08/03"]);
      assert.deepEqual(await names(p), ["matin", "nuit", "soir"]);
      await p.page.click("#hsort");
      assert.deepEqual(await headings(), ["Dimanche 08/03", "Lundi 09/03"]);
      assert.deepEqual(await names(p), ["soir", "nuit", "matin"]);
      assert.equal(await p.page.getAttribute("#hsort", "title"), "Trié dans l'ordre des consultations");
    },
  },
  {
    name: "planned items show the clock and never an expiry; old ones expire in 0 h",
    async run({ open }) {
      const items = [
        {
          id: "p",
          name: "Plus tard",
          createdAt: "2026-03-10T15:00:00Z",
          status: "pending",
          current: false,
          search: "",
        },
        { id: "o", name: "Ancien", createdAt: "2026-03-01T08:00:00Z", status: "completed", current: false, search: "" },
      ];
      const p = await open({ view: withItems(items) });
      const lines = await p.page.$$eval(".hwhen", (w) => w.map((e) => e.textContent));
      assert.deepEqual(lines, ["16:00 · Planifiée", "09:00 · Expire dans 0 h"]);
      assert.equal(await p.page.locator(".hitem .hsched").count(), 1);
    },
  },
  {
    name: "names and times start at the same place whether a card is planned or not, also while selecting",
    async run({ open }) {
      const p = await open({ view: withItems(historyItems) });
      const leftOfBody = () =>
        p.page.$$eval(".hitem:not(.hidden)", (cards) =>
          cards.map((card) => [
            card.querySelector(".hsched") ? "planned" : "done",
            Math.round(card.querySelector(".hbody").getBoundingClientRect().left),
          ]),
        );
      for (const selecting of [false, true]) {
        if (selecting) await p.page.click("#hselect");
        const lefts = await leftOfBody();
        assert.ok(lefts.some(([kind]) => kind === "planned") && lefts.some(([kind]) => kind === "done"));
        assert.equal(new Set(lefts.map(([, left]) => left)).size, 1, JSON.stringify(lefts));
      }
    },
  },
  {
    name: "selection: the first delete click asks, a toggle cancels, the second sends once and ends selection",
    async run({ open }) {
      const p = await open({ view: withItems(historyItems) });
      await p.page.click("#hselect");
      assert.equal(await p.page.locator(".hitem.current").count(), 0);
      await p.page.click('.hitem:has-text("René Dupont")');
      assert.equal(await p.page.textContent("#hdelete"), "Supprimer 1 rapport");
      await p.page.click('.hitem:has-text("Benhamou")');
      await p.page.click("#hdelete");
      assert.equal(await p.page.textContent("#hdelete"), "Confirmer : supprimer 2 rapports");
      await p.page.click('.hitem:has-text("Benhamou")');
      assert.equal(await p.page.textContent("#hdelete"), "Supprimer 1 rapport");
      await p.page.click('.hitem:has-text("Castelnau")');
      await p.page.click("#hdelete");
      assert.deepEqual(await p.calls("delete_reports"), []);
      await p.page.click("#hdelete");
      assert.deepEqual(
        (await p.calls("delete_reports")).map((c) => c.args),
        [{ ids: ["r3", "r2"] }],
      );
      assert.ok(await p.page.isHidden("#hdelete"));
      assert.equal(await p.page.locator(".hcheck").count(), 0);
      assert.deepEqual(await p.calls("choose_consultation"), []);
      await p.page.click('.hitem:has-text("Benhamou")');
      await p.page.click("#hnew");
      assert.deepEqual(
        (await p.calls("choose_consultation")).map((c) => c.args),
        [{ id: "r4" }, { id: null }],
      );
    },
  },
  {
    name: "an armed deletion is disarmed by closing the panel or a change of the list, and deletes only listed cards",
    async run({ open }) {
      const p = await open({ view: withItems(historyItems) });
      const arm = async (...names) => {
        if (!(await p.page.isVisible(".hcheck"))) await p.page.click("#hselect");
        for (const name of names) await p.page.click(`.hitem:has-text("${name}")`);
        await p.page.click("#hdelete");
      };
      const CHANGES = [
        ["the panel closes and reopens", () => p.view(view()).then(() => p.view(withItems(historyItems)))],
        ["a card arrives", () => p.view(withItems([...historyItems, { ...historyItems[1], id: "r6", name: "Neuf" }]))],
        ["the search hides a card", () => search(p, "dupont")],
      ];
      for (const [change, run] of CHANGES) {
        await p.view(withItems(historyItems));
        if (await p.page.isVisible("#hsearchrow")) await p.page.click("#hcancel");
        await arm("René Dupont", "Benhamou");
        assert.match(await p.page.textContent("#hdelete"), /^Confirmer/, change);
        await run();
        if (await p.page.isVisible("#hdelete")) await p.page.click("#hdelete");
        assert.deepEqual(await p.calls("delete_reports"), [], change);
        if (await p.page.isVisible(".hcheck")) await p.page.click("#hselect");
      }
      // Confirmed while the search hides one of the selected cards: only the listed one goes.
      await search(p, "dupont");
      await p.page.click("#hselect");
      await p.page.click("#hcancel");
      await arm("René Dupont", "Benhamou");
      await search(p, "dupont");
      assert.equal(await p.page.textContent("#hdelete"), "Supprimer 1 rapport");
      await p.page.click("#hdelete");
      await p.page.click("#hdelete");
      assert.deepEqual(
        (await p.calls("delete_reports")).map((c) => c.args),
        [{ ids: ["r3"] }],
      );
    },
  },
  {
    name: "a report without a readable creation time is listed under an unknown date and the panel still draws",
    async run({ open }) {
      const at = (id, createdAt) => ({ id, name: id, createdAt, status: "completed", current: false, search: "" });
      const items = [
        at("vide", ""),
        at("illisible", "hier"),
        at("absente", undefined),
        at("datée", "2026-03-10T08:00:00Z"),
      ];
      const p = await open({ view: withItems(items) });
      assert.deepEqual(await p.page.$$eval(".hday", (d) => d.map((e) => e.textContent)), [
        "Mardi 10/03",
        "Date inconnue",
      ]);
      assert.deepEqual(await names(p), ["datée", "vide", "illisible", "absente"]);
      assert.deepEqual(await p.page.$$eval(".hwhen", (w) => w.map((e) => e.textContent)), [
        "09:00 · Expire dans 71 h",
        "Heure inconnue",
        "Heure inconnue",
        "Heure inconnue",
      ]);
      await p.page.click("#hsort");
      assert.deepEqual(await names(p), ["absente", "illisible", "vide", "datée"]);
    },
  },
  {
    name: "a double click on a tool of the panel acts once: it never confirms a deletion nor undoes its own toggle",
    async run({ open }) {
      const p = await open({ view: withItems(historyItems) });
      await p.page.dblclick("#hselect");
      assert.ok(await p.page.isVisible(".hcheck"), "selection");
      await p.page.click('.hitem:has-text("René Dupont")');
      await p.page.dblclick("#hdelete");
      assert.deepEqual(await p.calls("delete_reports"), []);
      assert.equal(await p.page.textContent("#hdelete"), "Confirmer : supprimer 1 rapport");
      await p.page.click("#hdelete");
      assert.equal((await p.calls("delete_reports")).length, 1);
      const SHOWN = [
        ["#hsearch", "#hsearchrow"],
        ["#hmore", "#hmenu"],
      ];
      for (const [tool, shown] of SHOWN) {
        await p.page.dblclick(tool);
        assert.ok(await p.page.isVisible(shown), tool);
      }
      await p.clearCalls();
      for (const [tool, command] of [
        ["#hnew", "choose_consultation"],
        ["#hclose", "toggle_history"],
      ]) {
        await p.page.dblclick(tool);
        assert.equal((await p.calls(command)).length, 1, tool);
      }
    },
  },
];
