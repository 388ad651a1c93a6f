// Preparing consultations: nothing is sent until every date and time is a real
// one in the future, and one click creates them once.
import assert from "node:assert/strict";
import { view } from "./views.mjs";
import { historyItems } from "./scenes.mjs";

const INVALID = "Date ou heure invalide (JJ/MM/AAAA, HH:MM).";
const PAST = "Impossible de planifier une consultation dans le passé. Choisissez une date et une heure à venir.";

async function openForm(p) {
  await p.page.click("#hmore");
  await p.page.click("#hprepare");
}

async function manual(p, { last = "", first = "", birth = "", date, time = "" }) {
  for (const [id, value] of [
    ["plast", last],
    ["pfirst", first],
    ["pbirth", birth],
    ["ptime", time],
  ]) {
    await p.page.fill(`#${id}`, value);
  }
  if (date !== undefined) await p.page.fill("#pdate", date);
  await p.page.click("#padd");
}

const history = view({ history: { items: historyItems, retentionHours: 72 } });

// An agenda as the service reads it: a nameless entry, a day it could not read (today, then), and an order that
// is not the appointments'.
const agendaRead = [
  { patientName: "Mme Leroy", date: "2026-03-12", time: "14:00" },
  { patientName: "", date: "2026-03-12", time: "08:00" },
  { patientName: "M. Petit", date: "12 mars", time: "11:15" },
  { patientName: "Mme Faure", date: "2026-03-12", time: "09:45" },
];

// The form in its review view of that agenda, read through the given button.
async function reviewing(open, button) {
  const p = await open({ view: history });
  await openForm(p);
  await p.reply("read_agenda", agendaRead);
  await p.page.click(button);
  await p.page.waitForSelector(".prow");
  return p;
}

// The fields of the preparation that stick out of the history panel, by id or class.
const fieldsOutside = (p) =>
  p.page.evaluate(() => {
    const panel = document.getElementById("hpanel").getBoundingClientRect();
    return [...document.querySelectorAll("#hprep input, #hprep button")]
      .filter((node) => node.getClientRects().length > 0)
      .filter((node) => {
        const r = node.getBoundingClientRect();
        return r.left < panel.left - 0.5 || r.right > panel.right + 0.5;
      })
      .map((node) => node.id || node.className);
  });

export const tests = [
  {
    name: "impossible, malformed and past dates or times are refused and nothing is sent",
    async run({ open }) {
      const p = await open({ view: history });
      await openForm(p);
      assert.equal(await p.page.inputValue("#pdate"), "10/03/2026");
      const CASES = [
        [{ date: "31/02/2026", time: "10:00" }, INVALID],
        [{ date: "2/11/26", time: "10:00" }, INVALID],
        [{ date: "12/03/2026", time: "9h30" }, INVALID],
        [{ date: "12/03/2026", time: "25:00" }, INVALID],
        [{ date: "12/03/2026", time: "10:75" }, INVALID],
        [{ date: "12/03/2026", time: "   " }, INVALID],
        [{ birth: "30/02/1960", date: "12/03/2026", time: "10:00" }, INVALID],
        [{ date: "09/03/2026", time: "10:00" }, PAST],
        [{ date: "10/03/2026", time: "" }, PAST], // 09:00 today, and it is 10:00
        [
          { last: "", date: "12/03/2026", time: "10:00", noName: true },
          "Ajoutez au moins un nom de patient et une heure.",
        ],
      ];
      for (const [fields, message] of CASES) {
        await manual(p, { last: fields.noName ? "" : "dupont", ...fields });
        assert.equal(await p.page.textContent("#perror"), message, JSON.stringify(fields));
      }
      assert.deepEqual(await p.calls("create_prepared"), []);
    },
  },
  {
    name: "the form's fields and the rows to check stay inside the panel",
    async run({ open }) {
      const p = await open({ view: history });
      await openForm(p);
      assert.deepEqual(await fieldsOutside(p), []);
      await p.reply("read_agenda", [
        { patientName: "Mme Marie-Christine de La Rochefoucauld-Montbazon", date: "2026-03-12", time: "14:00" },
      ]);
      await p.page.click("#pcapture");
      await p.page.waitForSelector(".prow");
      assert.deepEqual(await fieldsOutside(p), []);
    },
  },
  {
    name: "on a short screen the form scrolls inside the history panel and none of its controls is cut",
    async run({ open }) {
      // What the core gives the history on a 384-point screen: all but the margins, the pill and the gap.
      const p = await open({ view: { ...history, panelHeight: 384 - 48 - 94 - 6 } });
      await openForm(p);
      const got = await p.page.evaluate(() => {
        const panel = document.getElementById("hpanel").getBoundingClientRect();
        const scroller = document.getElementById("pscroll");
        const area = scroller.getBoundingClientRect();
        const cut = [...document.querySelectorAll("#hprep input, #hprep button")]
          .filter((node) => node.getClientRects().length > 0 && !scroller.contains(node))
          .filter((node) => {
            const r = node.getBoundingClientRect();
            return r.top < panel.top || r.bottom > panel.bottom - 11;
          })
          .map((node) => node.id || node.className);
        const scrolls = scroller.scrollHeight > scroller.clientHeight;
        return { cut, scrolls, areaInside: area.top >= panel.top && area.bottom <= panel.bottom - 11 };
      });
      assert.deepEqual(got, { cut: [], scrolls: true, areaInside: true });
    },
  },
  {
    name: "an error of the form is scrolled into view, whole, when the form is taller than the panel",
    async run({ open }) {
      const p = await open({ view: history });
      // The search row takes its height from the panel: the form then scrolls.
      await p.page.click("#hsearch");
      await openForm(p);
      const errorCut = () =>
        p.page.evaluate(() => {
          const box = document.getElementById("pscroll").getBoundingClientRect();
          const line = document.getElementById("perror").getBoundingClientRect();
          return line.height === 0 || line.top < box.top - 0.5 || line.bottom > box.bottom + 0.5;
        });
      await manual(p, { last: "dupont", date: "09/03/2026", time: "10:00" });
      assert.equal(await p.page.textContent("#perror"), PAST);
      assert.equal(await errorCut(), false, "the past date's refusal is cut");

      await p.reply(
        "read_agenda",
        Array.from({ length: 14 }, (_, i) => ({ patientName: `Patient ${i}`, date: "2026-03-12", time: "10:00" })),
      );
      await p.page.click("#pcapture");
      await p.page.waitForSelector(".prow");
      await p.page.fill(".prow:last-child .ptime", "9h30");
      await p.page.evaluate(() => (document.getElementById("pscroll").scrollTop = 0));
      await p.page.evaluate(() => document.getElementById("pgo").click());
      assert.equal(await p.page.textContent("#perror"), INVALID);
      assert.equal(await errorCut(), false, "the refusal of the rows to check is out of view");
      assert.deepEqual(await p.calls("create_prepared"), []);
    },
  },
  {
    name: "a manual entry sends the identity as title and note, at the time given",
    async run({ open }) {
      const p = await open({ view: history });
      await openForm(p);
      await manual(p, { last: " dupont ", first: "René", birth: "1/2/1960", date: "02.11.2026", time: "9:30" });
      const [{ args }] = await p.calls("create_prepared");
      assert.deepEqual(args, {
        appointments: [
          {
            name: "DUPONT René 01/02/1960",
            iso: "2026-11-02T08:30:00.000Z",
            note: "Nom : DUPONT\nPrénom : René\nNé(e) le : 01/02/1960",
          },
        ],
      });
      await p.page.waitForFunction(() => document.getElementById("hprep").classList.contains("hidden"));
      assert.equal(await p.page.inputValue("#plast"), "");
      assert.equal(await p.page.inputValue("#pdate"), "02.11.2026");
      await openForm(p);
      assert.equal(await p.page.inputValue("#pdate"), "10/03/2026", "a new opening starts from today");
    },
  },
  {
    name: "a double click creates the consultations once",
    async run({ open }) {
      const p = await open({ view: history });
      await openForm(p);
      await p.defer("create_prepared");
      await p.page.fill("#plast", "Martin");
      await p.page.fill("#pdate", "12/03/2026");
      await p.page.dblclick("#padd");
      await p.page.click("#padd");
      assert.equal(await p.page.textContent("#padd"), "Création…");
      assert.equal((await p.calls("create_prepared")).length, 1);
      await p.fail("create_prepared");
      await p.page.waitForFunction(() => document.getElementById("perror").textContent !== "");
      assert.equal(await p.page.textContent("#perror"), "Impossible de créer les consultations. Veuillez réessayer.");
      assert.equal(await p.page.inputValue("#plast"), "Martin");
      await p.page.click("#padd");
      assert.equal((await p.calls("create_prepared")).length, 2);
    },
  },
  {
    name: "a patient typed while the previous one is being created is kept; only what was sent is emptied",
    async run({ open }) {
      const p = await open({ view: history });
      await openForm(p);
      await p.defer("create_prepared");
      await manual(p, { last: "dupont", first: "René", date: "12/03/2026", time: "10:00" });
      await p.page.fill("#plast", "Martin");
      await p.page.fill("#pfirst", "");
      await p.settle("create_prepared", 1);
      await p.page.waitForFunction(() => document.getElementById("hprep").classList.contains("hidden"));
      await openForm(p);
      const values = {};
      for (const id of ["plast", "pfirst", "pbirth", "ptime"]) values[id] = await p.page.inputValue(`#${id}`);
      assert.deepEqual(values, { plast: "Martin", pfirst: "", pbirth: "", ptime: "" });
    },
  },
  {
    name: "an agenda read becomes review rows, sent earliest first; a double click on Créer sends once",
    async run({ open }) {
      const p = await reviewing(open, "#pcapture");
      assert.equal(await p.page.textContent("#ptitle"), "Vérifier les consultations");
      assert.equal(await p.page.locator(".prow").count(), 3);
      assert.equal(await p.page.inputValue(".prow:nth-child(2) .pdate"), "10/03/2026");
      assert.equal(await p.page.textContent("#pgo"), "Créer 3 consultations");
      await p.page.uncheck(".prow:nth-child(2) input[type=checkbox]");
      await p.page.fill(".prow:nth-child(3) .ptime", "13:00");
      assert.equal(await p.page.textContent("#pgo"), "Créer 2 consultations");
      await p.defer("create_prepared");
      await p.page.dblclick("#pgo");
      const sent = await p.calls("create_prepared");
      assert.equal(sent.length, 1);
      assert.deepEqual(
        sent[0].args.appointments.map((a) => [a.name, a.iso, a.note]),
        [
          ["Mme Faure", "2026-03-12T12:00:00.000Z", null],
          ["Mme Leroy", "2026-03-12T13:00:00.000Z", null],
        ],
      );
    },
  },
  {
    name: "a day written with dots, slashes or dashes and one-digit parts is the same day",
    async run({ open }) {
      const p = await open({ view: history });
      for (const date of ["02.11.2026", "2/11/2026", "02-11-2026", "2.11-2026"]) {
        await openForm(p);
        await p.clearCalls();
        await manual(p, { last: "dupont", date, time: "10:00" });
        const [{ args }] = await p.calls("create_prepared");
        assert.equal(args.appointments[0].iso, "2026-11-02T09:00:00.000Z", date);
        await p.page.waitForFunction(() => document.getElementById("hprep").classList.contains("hidden"));
      }
    },
  },
  {
    name: "the count follows the ticked rows, and a row whose name was emptied is skipped without a word",
    async run({ open }) {
      const p = await reviewing(open, "#pfile");
      await p.page.uncheck(".prow:nth-child(1) input[type=checkbox]");
      await p.page.uncheck(".prow:nth-child(2) input[type=checkbox]");
      assert.equal(await p.page.textContent("#pgo"), "Créer 1 consultation");
      await p.page.check(".prow:nth-child(2) input[type=checkbox]");
      assert.equal(await p.page.textContent("#pgo"), "Créer 2 consultations");
      await p.page.fill(".prow:nth-child(3) .pname", "  ");
      await p.page.click("#pgo");
      const [{ args }] = await p.calls("create_prepared");
      assert.deepEqual(
        args.appointments.map((a) => a.name),
        ["M. Petit"],
      );
      await p.page.waitForFunction(() => document.getElementById("hprep").classList.contains("hidden"));
      assert.equal(await p.page.textContent("#perror"), "");
    },
  },
  {
    name: "a cancelled reading changes nothing; a failed or empty one says so",
    async run({ open }) {
      const p = await open({ view: history });
      await openForm(p);
      await p.reply("read_agenda", null);
      await p.page.click("#pfile");
      await p.tick(1);
      assert.equal(await p.page.textContent("#perror"), "");
      assert.equal(await p.page.textContent("#ptitle"), "Préparer des consultations");
      await p.reply("read_agenda", [{ patientName: "" }]);
      await p.page.click("#pfile");
      await p.page.waitForFunction(() => document.getElementById("perror").textContent !== "");
      assert.equal(await p.page.textContent("#perror"), "Aucun rendez-vous n'a pu être lu dans cet agenda.");
      await p.reply("read_agenda", { appointments: "?" });
      await p.page.click("#pcapture");
      await p.page.waitForFunction(() => document.getElementById("perror").textContent.startsWith("Impossible"));
      assert.equal(await p.page.textContent("#perror"), "Impossible de lire l'agenda. Veuillez réessayer.");
      await p.page.click("#pback");
      assert.ok(await p.page.isVisible("#hlist"));
    },
  },
];
