#!/usr/bin/env node
// Measures the widget's speed and memory in real Chromium (figures, not a test):
//   node tests/pages/measure.mjs
// - render time of views that change only the live text (one per word of a take);
// - time of one keystroke in the history search over 300 long items;
// - JavaScript heap and DOM nodes after 10,000 views.
import { buildPages, launch, openPage } from "./harness.mjs";
import { view, consultation, note, LONG } from "./views.mjs";

const dir = buildPages();
const browser = await launch();

const quantiles = (samples) => {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(3);
  return `median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${at(1)} ms`;
};

async function liveWords() {
  const words = LONG.take.split(" ");
  const take = (n) =>
    view({
      phase: "recording",
      title: "Écoute",
      recordingSeconds: 5,
      pausable: true,
      liveText: words.slice(0, n).join(" "),
      dossier: { label: "M. Dupont", items: 3, expanded: true },
      consultation: consultation({ notes: [note("a"), note("b"), note("c")], addedOpen: true }),
    });
  const p = await openPage(browser, dir, { view: take(1), clock: false });
  const samples = await p.page.evaluate(
    (views) =>
      views.map((v) => {
        const start = performance.now();
        window.__emit("view", v);
        document.body.offsetHeight; // the layout that the new word costs
        return performance.now() - start;
      }),
    Array.from({ length: 400 }, (_, i) => take(2 + (i % (words.length - 2)))),
  );
  await p.close();
  return quantiles(samples.slice(20));
}

async function historyKeystroke() {
  const items = Array.from({ length: 300 }, (_, i) => ({
    id: `r${i}`,
    name: `${i % 2 ? "Mme" : "M."} ${["Éléonore", "René", "Anaïs", "Jérôme"][i % 4]} Castelnau-${i}`,
    createdAt: new Date(Date.UTC(2026, 2, 10, 8) - i * 1800000).toISOString(),
    status: "completed",
    current: false,
    search: `${LONG.report} ${LONG.message} dossier ${i}`.repeat(3),
  }));
  const p = await openPage(browser, dir, { view: view({ history: { items, retentionHours: 72 } }), clock: false });
  await p.page.click("#hsearch");
  const samples = await p.page.evaluate(() => {
    const field = document.getElementById("hquery");
    const out = [];
    for (const query of [
      "r",
      "re",
      "ren",
      "rene",
      "rene c",
      "rene ca",
      "rene cas",
      "rene cast",
      "e",
      "ele",
      "eleo",
      "x",
    ]) {
      field.value = query;
      const start = performance.now();
      field.dispatchEvent(new Event("input"));
      document.body.offsetHeight;
      out.push(performance.now() - start);
    }
    return out;
  });
  await p.close();
  return quantiles(samples);
}

async function memory() {
  const p = await openPage(browser, dir, { view: view(), clock: false });
  const cdp = await p.context.newCDPSession(p.page);
  const heap = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const { usedSize } = await cdp.send("Runtime.getHeapUsage");
    const nodes = await p.page.evaluate(() => document.getElementsByTagName("*").length);
    return { mb: (usedSize / 1048576).toFixed(2), nodes };
  };
  const run = (count) =>
    p.page.evaluate((n) => {
      const phases = ["idle", "recording", "busy", "done", "failed"];
      for (let i = 0; i < n; i++) {
        const v = {
          ...window.__view,
          phase: phases[i % 5],
          title: `Vue ${i}`,
          liveText: i % 5 === 1 ? `mot ${i}` : null,
        };
        if (v.phase === "failed")
          Object.assign(v, { text: `Texte ${i}`, revision: i, pillWidth: 400, pillHeight: 300 });
        window.__emit("view", v);
      }
    }, count);
  await run(1000);
  const before = await heap();
  await run(10000);
  const after = await heap();
  await p.close();
  return `heap ${before.mb} MB → ${after.mb} MB, elements ${before.nodes} → ${after.nodes} over 10,000 views`;
}

console.log(`live word view:      ${await liveWords()}`);
console.log(`history keystroke:   ${await historyKeystroke()} (300 items)`);
console.log(`memory:              ${await memory()}`);
await browser.close();
