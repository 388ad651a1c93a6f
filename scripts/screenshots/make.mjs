#!/usr/bin/env node
// Makes the README's screenshots of the widget in real Chromium:
//   node scripts/screenshots/make.mjs [OUTDIR]     (default docs/screenshots)
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { buildPages, launch, drawLogo, openPage } from "../../tests/pages/harness.mjs";
import { scenes } from "../../tests/pages/scenes.mjs";

const SHOWN = ["idle", "recording", "keptText", "consultation", "menu", "history", "audio", "busy", "missed", "offer"];
const outDir = resolve(process.argv[2] ?? "docs/screenshots");

mkdirSync(outDir, { recursive: true });
const dir = buildPages();
const browser = await launch();
await drawLogo(browser, dir);
for (const name of SHOWN) {
  const p = await openPage(browser, dir, { view: scenes[name], scale: 2 });
  await p.page.screenshot({ path: join(outDir, `${name}.png`), omitBackground: true });
  await p.close();
}
await browser.close();
console.log(`screenshots: ${SHOWN.length} written to ${outDir}`);
