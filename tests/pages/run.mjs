#!/usr/bin/env node
// Runs every page test in real Chromium against the fake core:
//   node tests/pages/run.mjs [name filter]
// Prints one line per failure and closes with "N passed, M failed".
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { buildPages, launch, openPage } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const filter = process.argv[2] ?? "";
const PARALLEL = 8;

async function collect() {
  const files = readdirSync(here)
    .filter((name) => name.endsWith(".test.mjs"))
    .sort();
  const tests = [];
  for (const file of files) {
    const module = await import(pathToFileURL(join(here, file)));
    for (const test of module.tests) tests.push({ ...test, file });
  }
  return tests.filter((test) => `${test.file} ${test.name}`.includes(filter));
}

async function main() {
  const dir = buildPages();
  const browser = await launch();
  const tests = await collect();
  const failures = [];
  let passed = 0;
  const queue = [...tests];
  const worker = async () => {
    for (let test = queue.shift(); test; test = queue.shift()) {
      const opened = [];
      const open = async (options) => {
        const p = await openPage(browser, dir, options);
        opened.push(p);
        return p;
      };
      try {
        await test.run({ open, dir });
        const errors = opened.flatMap((p) => p.errors);
        if (errors.length > 0) throw new Error(`the page threw: ${errors.join("; ")}`);
        passed++;
      } catch (error) {
        failures.push(test);
        console.log(
          `FAIL ${test.file} › ${test.name}\n  ${String(error.stack ?? error)
            .split("\n")
            .slice(0, 16)
            .join("\n  ")}`,
        );
      } finally {
        await Promise.all(opened.map((p) => p.close().catch(() => {})));
      }
    }
  };
  await Promise.all(Array.from({ length: PARALLEL }, worker));
  await browser.close();
  console.log(`pages: ${passed} passed, ${failures.length} failed`);
  process.exit(failures.length === 0 && tests.length > 0 ? 0 : 1);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
