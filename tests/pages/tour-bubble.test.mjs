// The tour's bubble: it draws the core's step hidden, asks to be placed at its drawn height, and shows itself
// once the core has placed it.
import assert from "node:assert/strict";

const open = (opener) => opener({ file: "tour.html", size: { width: 300, height: 160 }, clock: false });
const step = (fields) => ({
  index: 0,
  count: 4,
  title: "Dicter",
  text: "Cliquez.",
  last: false,
  arrowX: 150,
  below: false,
  ...fields,
});

const looks = (p) =>
  p.page.evaluate(() => {
    const wrap = document.getElementById("wrap");
    const card = document.getElementById("card").getBoundingClientRect();
    const arrow = document.getElementById("arrow").getBoundingClientRect();
    return {
      pending: wrap.classList.contains("pending"),
      below: wrap.classList.contains("below"),
      count: document.getElementById("count").textContent,
      next: document.getElementById("next").textContent,
      skipShown: document.getElementById("skip").getClientRects().length > 0,
      tip: Math.round(arrow.left + arrow.width / 2),
      arrowOnTop: arrow.top < card.top,
      height: wrap.getBoundingClientRect().height,
    };
  });

export const tests = [
  {
    name: "a step is drawn hidden, its height rounded up goes to the core, and the placed step shows",
    async run({ open: opener }) {
      const p = await open(opener);
      assert.deepEqual(await p.calls("tour_ready"), [{ command: "tour_ready", args: {} }]);
      const long = "<b>Une</b> explication assez longue pour passer à la ligne dans la bulle.";
      await p.emit("tour_step", step({ index: 2, count: 4, text: long }));
      const drawn = await looks(p);
      assert.equal(drawn.pending, true);
      assert.equal(drawn.count, "3 / 4");
      const [place] = await p.calls("tour_place");
      assert.equal(place.args.height, Math.ceil(drawn.height));
      assert.equal(await p.page.locator("#text b").count(), 0);
      await p.emit("tour_arrow", step({ index: 2, count: 4, text: long, arrowX: 60, below: true }));
      const shown = await looks(p);
      assert.deepEqual([shown.pending, shown.below, shown.tip, shown.arrowOnTop], [false, true, 60, true]);
      assert.equal(shown.height, drawn.height); // Above or below, the same height.
    },
  },
  {
    name: "the last step reads « C'est parti ! » without « Passer », and the buttons answer the core",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.emit("tour_arrow", step({ index: 0, count: 1, last: true }));
      const last = await looks(p);
      assert.deepEqual([last.next, last.skipShown, last.tip], ["C'est parti !", false, 150]);
      await p.page.click("#next");
      await p.emit("tour_arrow", step({ index: 0, count: 2 }));
      await p.page.click("#skip");
      assert.deepEqual(
        (await p.calls()).map((call) => call.command).filter((c) => c !== "tour_ready"),
        ["tour_next", "tour_skip"],
      );
    },
  },
  {
    name: "a double click on « Suivant » or « Passer » answers the core once, so that no step goes unseen",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.emit("tour_arrow", step({ index: 1 }));
      for (const [button, command] of [
        ["#next", "tour_next"],
        ["#skip", "tour_skip"],
      ]) {
        await p.page.dblclick(button);
        assert.equal((await p.calls(command)).length, 1, button);
      }
    },
  },
];
