#!/usr/bin/env node
// Makes the README's screenshots of the widget in real Chromium, after drawing
// the logo from its SVG:
//   node scripts/screenshots/make.mjs [OUTDIR]     (default docs/screenshots)
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { buildPages, launch, drawLogo, openPage } from "../../tests/pages/harness.mjs";
import { scenes } from "../../tests/pages/scenes.mjs";

const SHOWN = ["idle", "recording", "busy", "keptText", "consultation", "menu", "history", "audio"];
const outDir = resolve(process.argv[2] ?? "docs/screenshots");

mkdirSync(outDir, { recursive: true });
const browser = await launch();
await drawLogo(browser); // ui/common/logo.png, from its SVG
const dir = buildPages();
// The player's segments: two seconds of a soft tone, as a 16-bit WAV.
function tone() {
  const n = 32000;
  const view = new DataView(new ArrayBuffer(44 + 2 * n));
  [..."RIFF"].forEach((c, i) => view.setUint8(i, c.charCodeAt(0)));
  view.setUint32(4, 36 + 2 * n, true);
  [..."WAVEfmt "].forEach((c, i) => view.setUint8(8 + i, c.charCodeAt(0)));
  [16, 0x10001, 16000, 32000].forEach((v, i) => view.setUint32(16 + 4 * i, v, true));
  view.setUint32(32, 0x100002, true);
  [..."data"].forEach((c, i) => view.setUint8(36 + i, c.charCodeAt(0)));
  view.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++) view.setInt16(44 + 2 * i, Math.round(3000 * Math.sin(i / 9)), true);
  window.__replies.page_audio_segment = () => view.buffer.slice(0);
}

for (const name of SHOWN) {
  const p = await openPage(browser, dir, { view: name === "audio" ? scenes.idle : scenes[name], scale: 2 });
  if (name === "audio") {
    await p.page.evaluate(tone);
    await p.view(scenes.audio);
    await p.page.waitForFunction(() => !document.getElementById("aplay").disabled);
  }
  await p.page.screenshot({ path: join(outDir, `${name}.png`), omitBackground: true });
  await p.close();
}
await browser.close();
console.log(`screenshots: ${SHOWN.length} written to ${outDir}`);
