// Builds the page's asset folder, which the native asset server embeds.
// Usage: node build.mjs --out DIR --origin https://orvel.app
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import * as esbuild from "esbuild";
import { checkCycleSize, checkInitialisationOrder } from "./tools/import-cycles.mjs";
import { checkStateWriters } from "./tools/state-writers.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const { values: options } = parseArgs({
  options: {
    out: { type: "string" },
    origin: { type: "string", default: "https://orvel.app" },
    // Adds the page's test interface, which the browser stories reach it by.
    test: { type: "boolean", default: false },
  },
});
if (!options.out) throw new Error("Give the output folder with --out.");
const origin = new URL(options.origin);
if (origin.protocol !== "https:" || origin.origin !== options.origin) {
  throw new Error(`The production origin must be a bare https origin: ${options.origin}`);
}

// Catalogue files in the order the document loads them.
const LANGUAGES = ["en", "fr", "es", "ar", "nb", "de", "nl", "zh"];
const NAMES = { fr: "French", es: "Spanish", ar: "Arabic", nb: "Norwegian Bokmål", de: "German", nl: "Dutch", zh: "Chinese" };

// The interface and the rules the views share are ES modules, each bundled
// into one classic script. The rules come first in the document and once: the
// interface reaches them through their global object, never a second copy.
const UI_ENTRY = "src/ui/main.js";
const RULES_ENTRY = "src/rules/index.js";
const RULES_GLOBAL = "OrvelRules";
// Every module imports only downward: a view below asks through ui/state,
// and the few calls up the graph that remain go through ui/hooks.js.
const LARGEST_IMPORT_CYCLE = 0;

// The one change our copy of the Markdown editor needs: reference-link labels
// reach the editor's own HTML escaped, like every other captured text.
const EDITOR_PATCH = {
  from: "n.concat(`<span class=\"TMMark TMMark_${s}\">${u[0]}</span>`,`<span class=\"${t}\">${u[1]}</span>`,`<span class=\"TMMark TMMark_${s}\">${u[2]}</span>`)",
  to: "n.concat(`<span class=\"TMMark TMMark_${s}\">${zt(u[0])}</span>`,`<span class=\"${t}\">${zt(u[1])}</span>`,`<span class=\"TMMark TMMark_${s}\">${zt(u[2])}</span>`)",
  escape: "function zt(e){return(e||\"\").replace(/&/g,\"&amp;\").replace(/</g,\"&lt;\").replace(/>/g,\"&gt;\")}",
};

const inputs = new Map();
const outputs = new Map();

function input(path) {
  const bytes = readFileSync(join(here, path));
  inputs.set(path, sha256(bytes));
  return bytes;
}

function text(path) {
  return input(path).toString("utf8");
}

function output(path, content) {
  const bytes = Buffer.isBuffer(content) ? content : Buffer.from(content, "utf8");
  outputs.set(path, sha256(bytes));
  const target = join(options.out, path);
  mkdirSync(dirname(target), { recursive: true });
  writeFileSync(target, bytes);
}

function sha256(bytes) {
  return createHash("sha256").update(bytes).digest("hex");
}

function withOrigin(source) {
  return source.replaceAll("__ORVEL_PRODUCTION_ORIGIN__", origin.origin);
}

// Vendor files are served without their source maps.
function withoutSourceMap(source) {
  return source.replace(/\n\/\/# sourceMappingURL=\S+\s*$/, "\n");
}

function occurrences(haystack, needle) {
  return haystack.split(needle).length - 1;
}

function patchedEditor(source) {
  if (occurrences(source, EDITOR_PATCH.escape) !== 1 || occurrences(source, EDITOR_PATCH.from) !== 1) {
    throw new Error("The Markdown editor's reference-link code is not where the patch expects it.");
  }
  return source.replace(EDITOR_PATCH.from, EDITOR_PATCH.to);
}

function catalogue(code) {
  const path = `i18n/${code}.json`;
  if (!existsSync(join(here, path))) {
    return `// No ${NAMES[code]} catalogue yet: the page shows English instead.\n`;
  }
  const messages = JSON.parse(text(path));
  const json = JSON.stringify(messages, null, 1).replace(/[\u2028\u2029]/g, (c) => `\\u${c.charCodeAt(0).toString(16)}`);
  return code === "en"
    ? `"use strict";\nvar OrvelMessages = { en: ${json} };\n`
    : `"use strict";\nOrvelMessages.${code} = ${json};\n`;
}

// The rules' module stands for their global object inside the interface,
// read once into plain bindings so that a call costs no property lookup.
async function exportedNames(entry) {
  const result = await esbuild.build({ entryPoints: [join(here, entry)], absWorkingDir: here, bundle: true, format: "esm", write: false, metafile: true, logLevel: "silent" });
  return Object.values(result.metafile.outputs)[0].exports;
}

const rulesGlobal = {
  name: "rules-global",
  async setup(build) {
    const names = await exportedNames(RULES_ENTRY);
    const target = join(here, RULES_ENTRY);
    build.onResolve({ filter: /rules\/index\.js$/ }, (args) =>
      join(args.resolveDir, args.path) === target ? { path: target, namespace: "rules-global" } : undefined,
    );
    build.onLoad({ filter: /.*/, namespace: "rules-global" }, () => ({
      contents: `export const { ${names.join(", ")} } = globalThis.${RULES_GLOBAL};`,
      loader: "js",
    }));
  },
};

async function bundle(entry, settings) {
  const result = await esbuild.build({
    entryPoints: [join(here, entry)],
    absWorkingDir: here,
    bundle: true,
    format: "iife",
    charset: "utf8",
    legalComments: "none",
    write: false,
    metafile: true,
    logLevel: "silent",
    ...settings,
  });
  const sources = Object.keys(result.metafile.inputs).filter((path) => !path.includes(":"));
  for (const path of sources) input(path);
  checkInitialisationOrder(here, result.metafile);
  checkCycleSize(result.metafile, LARGEST_IMPORT_CYCLE);
  return `"use strict";\n${result.outputFiles[0].text}`;
}

function files(folder) {
  return readdirSync(join(here, folder), { withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => `${folder}/${entry.name}`)
    .sort();
}

checkStateWriters(join(here, "src/ui"));
const rules = await bundle(RULES_ENTRY, { globalName: RULES_GLOBAL });
// The translation runtime, the completion artwork and the start-up are
// modules of their own, each bundled into a classic script the document loads.
const i18n = await bundle("src/app-i18n.js", { define: { ORVEL_PRODUCTION_ORIGIN: JSON.stringify(origin.origin) } });
const art = await bundle("src/completion-art.js", {});
const bootstrap = await bundle("src/bootstrap.mjs", {});
const ui = await bundle(UI_ENTRY, { plugins: [rulesGlobal], define: { ORVEL_TEST: String(options.test), ORVEL_PRODUCTION_ORIGIN: JSON.stringify(origin.origin) } });
rmSync(options.out, { recursive: true, force: true });

output("index.html", withOrigin(text("src/index.html")));
output("design-tokens.css", text("src/design-tokens.css"));
output("ui.css", text("src/ui.css"));
output("task-gestures.css", text("src/task-gestures.css"));
output("bootstrap.js", bootstrap);
output("app-i18n.js", i18n);
output("completion-art.js", art);
output("ui.js", ui);
output("manifest.webmanifest", text("src/manifest.webmanifest"));
for (const path of files("src/icons")) output(relative("src", path), input(path));
for (const code of LANGUAGES) output(code === "en" ? "app-locales.js" : `app-locales-${code}.js`, catalogue(code));

output("vendor/markdown-library.js", withoutSourceMap(text("node_modules/markdown-it/dist/browser/markdown-it.umd.min.js")));
output("vendor/markdown-editor.js", withoutSourceMap(patchedEditor(text("node_modules/tiny-markdown-editor/dist/tiny-mde.min.js"))));
output("vendor/prototype-logic.js", rules);
output("vendor/NOTICE", text("src/NOTICE"));

const sorted = (map) => Object.fromEntries([...map].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
output(".orvel-ui.json", `${JSON.stringify({ version: 1, inputs: sorted(inputs), outputs: sorted(outputs) }, null, 1)}\n`);
