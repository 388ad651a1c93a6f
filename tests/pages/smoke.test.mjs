import assert from "node:assert/strict";
import { view } from "./views.mjs";
export const tests = [
  {
    name: "idle bar draws",
    async run({ open }) {
      const p = await open({ view: view() });
      assert.equal(await p.page.locator("#pill").getAttribute("class"), "idle");
      await p.page.screenshot({ path: "/tmp/idle.png" });
    },
  },
];
