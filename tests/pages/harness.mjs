// Opens the built pages in real Chromium against the fake core.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, extname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { windowSize } from "./views.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "../..");
const fakeCore = readFileSync(join(root, "tests/pages/fake-core.js"), "utf8");
const ORIGIN = "http://quorvel.test";
const TYPES = { ".html": "text/html", ".png": "image/png", ".m4a": "audio/mp4", ".wav": "audio/wav" };

// Tuesday 10 March 2026, 10:00 in Paris: a fixed "now" for every page.
export const NOW = new Date("2026-03-10T09:00:00Z").getTime();

// Folders made for one run of the pages, removed when it ends, however it ends.
const scratch = [];
process.on("exit", () => scratch.forEach((dir) => rmSync(dir, { recursive: true, force: true })));

export function scratchDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  scratch.push(dir);
  return dir;
}

export function buildPages() {
  const out = scratchDir("quorvel-pages-");
  execFileSync(process.execPath, [join(root, "ui/build.mjs"), out], { stdio: "inherit" });
  return out;
}

export async function launch() {
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  const args = ["--autoplay-policy=no-user-gesture-required", "--font-render-hinting=none"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath, args });
}

// Draws ui/common/logo.png, which the pages show, from its SVG with the same browser.
export async function drawLogo(browser, dir = join(root, "ui/common")) {
  const target = join(dir, "logo.png");
  const page = await browser.newPage({ viewport: { width: 128, height: 128 } });
  await page.setContent(`<body style="margin:0">${readFileSync(join(root, "ui/common/logo.svg"), "utf8")}</body>`);
  writeFileSync(target, await page.screenshot({ omitBackground: true }));
  await page.close();
}

export class PageUnderTest {
  constructor(page, context) {
    this.page = page;
    this.context = context;
  }

  // A view as the core sends it: the window is sized first, then the event is emitted.
  async view(v) {
    await this.page.setViewportSize(windowSize(v));
    await this.page.evaluate((payload) => window.__emit("view", payload), v);
  }

  emit(event, payload = null) {
    return this.page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
  }

  calls(command) {
    return this.page.evaluate((c) => window.__calls.filter((call) => !c || call.command === c), command);
  }

  async commands() {
    return (await this.calls())
      .map((call) => call.command)
      .filter((c) => c !== "current_view" && c !== "set_chip_width");
  }

  clearCalls() {
    return this.page.evaluate(() => window.__calls.splice(0));
  }

  reply(command, value) {
    return this.page.evaluate(([c, v]) => (window.__replies[c] = v), [command, value]);
  }

  defer(command) {
    return this.page.evaluate((c) => window.__defer(c), command);
  }

  settle(command, value = null) {
    return this.page.evaluate(([c, v]) => window.__settle(c, v), [command, value]);
  }

  fail(command, error = "échec") {
    return this.page.evaluate(([c, e]) => window.__fail(c, e), [command, error]);
  }

  // Fake time: advances the page's timers without waiting.
  tick(ms) {
    return this.page.clock.runFor(ms);
  }

  box(selector) {
    return this.page.locator(selector).first().boundingBox();
  }

  close() {
    return this.context.close();
  }
}

export async function openPage(
  browser,
  dir,
  { file = "index.html", view, size, scale = 1, time = NOW, files = {}, clock = true } = {},
) {
  const viewport = size ?? (view ? windowSize(view) : { width: 420, height: 90 });
  const context = await browser.newContext({
    viewport,
    deviceScaleFactor: scale,
    locale: "fr-FR",
    timezoneId: "Europe/Paris",
  });
  await context.route(`${ORIGIN}/**`, (route) => {
    const name = new URL(route.request().url()).pathname.slice(1);
    const path = files[name] ?? join(dir, name);
    if (!existsSync(path)) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({ body: readFileSync(path), contentType: TYPES[extname(path)] ?? "application/octet-stream" });
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  // Time stands still unless a test moves it: no test depends on real waits. The clock runs between the two calls,
  // a long while on a busy machine, and can only be paused ahead of where it stands: it starts well before.
  if (clock) {
    await page.clock.install({ time: time - 60_000 });
    await page.clock.pauseAt(time);
  }
  await page.addInitScript(fakeCore);
  if (view) await page.addInitScript((v) => (window.__view = v), view);
  await page.goto(`${ORIGIN}/${file}`);
  await page.evaluate(() => document.fonts.ready);
  if (view) await page.waitForFunction(() => document.getElementById("pill").className !== "");
  const opened = new PageUnderTest(page, context);
  opened.errors = errors;
  return opened;
}
