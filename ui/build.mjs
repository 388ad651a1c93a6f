#!/usr/bin/env node
// Joins each page's style sheets and ES modules into one self-contained HTML
// document, with the Lucide icons it names copied in as SVG markup.
//
//   node ui/build.mjs OUTDIR      writes one document a page (index.html, live.html, login.html, setup.html, tour.html)
//
// The modules are joined without a bundler: each file may only use
// `import { a, b } from "./file.js";` and `export function|const|let|class`,
// and top-level names must be unique across a page (checked here).
import { mkdirSync, readFileSync, writeFileSync, existsSync, copyFileSync } from "node:fs";
import { dirname, join, resolve, relative } from "node:path";
import { fileURLToPath } from "node:url";

const uiRoot = dirname(fileURLToPath(import.meta.url));
const iconRoot = resolve(uiRoot, "../node_modules/lucide-static/icons");

// Page folder, document written, entry module.
const PAGES = [
  { folder: "widget", output: "index.html", entry: "main.js" },
  { folder: "live", output: "live.html", entry: "live.js" },
  { folder: "login", output: "login.html", entry: "login.js" },
  { folder: "setup", output: "setup.html", entry: "setup.js" },
  { folder: "tour", output: "tour.html", entry: "tour.js" },
  { folder: "guide", output: "guide.html", entry: "guide.js" },
];

const IMPORT = /^import\s*\{([^}]*)\}\s*from\s*"([^"]+)";\s*$/gm;
const EXPORT = /^export\s+(?=(?:async\s+)?function|const|let|class)/gm;
const TOP_NAME = /^(?:export\s+)?(?:async\s+)?(?:function\*?|const|let|class)\s+([A-Za-z_$][\w$]*)/gm;
const ICON_CALL = /lucidePaths\("([a-z0-9-]+)"\)/g;

function fail(message) {
  console.error(`build: ${message}`);
  process.exit(1);
}

// The drawing elements of one Lucide icon, without its <svg> frame.
function iconPaths(name) {
  const file = join(iconRoot, `${name}.svg`);
  if (!existsSync(file)) fail(`no Lucide icon named "${name}"`);
  const svg = readFileSync(file, "utf8");
  const inner = svg.slice(svg.indexOf(">", svg.indexOf("<svg")) + 1, svg.lastIndexOf("</svg>"));
  return inner.replace(/\s*\n\s*/g, "").trim();
}

// Modules in dependency order, each once, starting from the leaves.
function orderedModules(entry) {
  const order = [];
  const state = new Map();
  const visit = (file, from) => {
    if (state.get(file) === "done") return;
    if (state.get(file) === "visiting") fail(`import cycle through ${relative(uiRoot, file)}`);
    if (!existsSync(file)) fail(`${relative(uiRoot, from ?? file)} imports a missing ${relative(uiRoot, file)}`);
    state.set(file, "visiting");
    const source = readFileSync(file, "utf8");
    for (const match of source.matchAll(IMPORT)) visit(resolve(dirname(file), match[2]), file);
    state.set(file, "done");
    order.push({ file, source });
  };
  visit(entry);
  return order;
}

function joinModules(modules) {
  const owners = new Map();
  const parts = modules.map(({ file, source }) => {
    for (const [, name] of source.matchAll(TOP_NAME)) {
      if (owners.has(name)) fail(`"${name}" is declared in ${owners.get(name)} and ${relative(uiRoot, file)}`);
      owners.set(name, relative(uiRoot, file));
    }
    const body = source
      .replace(IMPORT, "")
      .replace(EXPORT, "")
      .replace(ICON_CALL, (_, name) => JSON.stringify(iconPaths(name)));
    return `// ${relative(uiRoot, file)}\n${body.trim()}\n`;
  });
  return `(() => {\n"use strict";\n${parts.join("\n")}})();`;
}

// Styles listed by <link rel="stylesheet" href="..."> in the page's HTML are inlined in place.
function inlineStyles(html, folder) {
  return html.replace(/<link rel="stylesheet" href="([^"]+)" \/>/g, (_, href) => {
    const css = readFileSync(resolve(folder, href), "utf8").trim();
    return `<style>\n${css}\n</style>`;
  });
}

function buildPage({ folder, output, entry }, outDir) {
  const root = join(uiRoot, folder);
  const html = inlineStyles(readFileSync(join(root, output), "utf8"), root);
  const marker = `<script type="module" src="${entry}"></script>`;
  if (!html.includes(marker)) fail(`${folder}/${output} lacks ${marker}`);
  // "</script" inside the code would end the element early.
  const script = joinModules(orderedModules(join(root, entry))).replace(/<\/script/gi, "<\\/script");
  writeFileSync(
    join(outDir, output),
    html.replace(marker, () => `<script>\n${script}\n</script>`),
  );
}

const outDir = process.argv[2];
if (!outDir || process.argv.length > 3) fail("usage: node ui/build.mjs OUTDIR");
mkdirSync(outDir, { recursive: true });
for (const page of PAGES) buildPage(page, outDir);
const logo = join(uiRoot, "common", "logo.png");
if (existsSync(logo)) copyFileSync(logo, join(outDir, "logo.png"));
