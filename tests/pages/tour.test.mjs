// The guided tour's hooks: measuring the visible controls, the ring, and the click.
import assert from "node:assert/strict";
import { scenes } from "./scenes.mjs";

export const tests = [
  {
    name: "the page measures only visible controls, rings the focused one and reports its click",
    async run({ open }) {
      const p = await open({ view: scenes.idle });
      await p.emit("tour_measure");
      const [{ args }] = await p.calls("tour_targets");
      assert.deepEqual(Object.keys(args.targets), [
        "chip",
        "record",
        "ctx",
        "patient",
        "capture",
        "attach",
        "reports",
        "newreport",
        "history",
        "logo",
      ]);
      assert.ok(args.targets.record.every((n) => typeof n === "number") && args.targets.record[2] === 34);
      await p.emit("tour_focus", "record");
      await p.page.click("#record");
      assert.deepEqual((await p.commands()).slice(-2), ["tour_clicked", "toggle_recording"]);
      assert.deepEqual((await p.calls("tour_clicked"))[0].args, { target: "record" });
      await p.emit("tour_focus", "nothing-by-that-id");
      assert.equal(await p.page.locator(".tour-focus").count(), 0);
      await p.view(scenes.offer);
      await p.emit("tour_measure");
      assert.deepEqual(Object.keys((await p.calls("tour_targets"))[1].args.targets), ["logo"]);
    },
  },
];
