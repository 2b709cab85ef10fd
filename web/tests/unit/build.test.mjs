// The built asset folder: complete, described by its manifest, and a document
// that the content-security policy and the catalogues allow.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { test } from "node:test";
import { asset, assets, productionOrigin, sources } from "../support.mjs";

const english = JSON.parse(asset("app-locales.js").replace(/^"use strict";\nvar OrvelMessages = \{ en: /, "").replace(/ \};\n$/, ""));
const document = asset("index.html");

function walk(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? walk(join(folder, entry.name)) : [relative(assets, join(folder, entry.name))],
  );
}

function unescape(text) {
  return text.replaceAll("&quot;", '"').replaceAll("&lt;", "<").replaceAll("&gt;", ">").replaceAll("&amp;", "&");
}

test("the build manifest lists every served file with its hash", () => {
  const manifest = JSON.parse(asset(".orvel-ui.json"));
  assert.equal(manifest.version, 1);
  const files = walk(assets).filter((path) => path !== ".orvel-ui.json").sort();
  assert.deepEqual(Object.keys(manifest.outputs), files);
  for (const path of files) {
    const hash = createHash("sha256").update(readFileSync(join(assets, path))).digest("hex");
    assert.equal(manifest.outputs[path], hash, path);
  }
  for (const path of ["src/index.html", "src/bootstrap.mjs", "i18n/en.json", "node_modules/tiny-markdown-editor/dist/tiny-mde.min.js"]) {
    assert.match(manifest.inputs[path], /^[0-9a-f]{64}$/, path);
  }
});

test("every file the document and the manifest name is built", () => {
  const files = new Set(walk(assets));
  const named = [...document.matchAll(/(?:src|href)="\.\/([^"]+)"/g)].map((match) => match[1]);
  const manifest = JSON.parse(asset("manifest.webmanifest"));
  named.push(...manifest.icons.map((icon) => icon.src.slice(1)));
  for (const path of named) assert.ok(files.has(path), path);
  assert.ok(files.has("ui.js") && files.has("vendor/NOTICE") && files.has("icons/badge.png"));
  for (const code of ["fr", "es", "ar", "nb", "de", "nl", "zh"]) assert.ok(files.has(`app-locales-${code}.js`), code);
});

test("the scripts load in order, from files only", () => {
  const scripts = [...document.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.deepEqual(
    scripts.map((match) => match[1].match(/src="([^"]+)"/)[1]),
    [
      "./bootstrap.js",
      "./vendor/markdown-library.js",
      "./vendor/markdown-editor.js",
      "./vendor/prototype-logic.js",
      "./app-locales.js",
      "./app-locales-fr.js",
      "./app-locales-es.js",
      "./app-locales-ar.js",
      "./app-locales-nb.js",
      "./app-locales-de.js",
      "./app-locales-nl.js",
      "./app-locales-zh.js",
      "./app-i18n.js",
      "./completion-art.js",
    ],
  );
  assert.ok(scripts.every((match) => match[2].trim() === ""), "no inline script");
  // The start-up runs as the parser reaches it, before the other scripts and the first frame.
  assert.deepEqual(scripts.filter((match) => /\b(type="module"|defer|async)\b/.test(match[1])), []);
  assert.doesNotMatch(asset("bootstrap.js"), /^\s*(import|export)\b/m, "the start-up is one classic script");
  assert.doesNotMatch(document, /\son[a-z]+=/i, "no event-handler attributes");
  assert.doesNotMatch(document, /ui\.js/, "only the start-up module loads the interface script");
});

test("the document's policy names the production origin", () => {
  const policy = unescape(document.match(/http-equiv="Content-Security-Policy" content="([^"]+)"/)[1]);
  assert.equal(
    policy,
    `default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self' ${productionOrigin} http://127.0.0.1:8787; media-src 'self' blob:; worker-src 'self'; manifest-src 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'`,
  );
  assert.ok(asset("app-i18n.js").includes(`"${productionOrigin}"`));
});

test("every translated attribute names a catalogue key", () => {
  const keys = [...document.matchAll(/data-i18n(?:-[a-z-]+)?="([^"]*)"/g)].map((match) => unescape(match[1]));
  assert.ok(keys.length > 100);
  assert.deepEqual(keys.filter((key) => !Object.hasOwn(english, key)), []);
});

test("ids are unique and the sprite has its 23 symbols", () => {
  const ids = [...document.matchAll(/\sid="([^"]+)"/g)].map((match) => match[1]);
  assert.deepEqual(ids.filter((id, index) => ids.indexOf(id) !== index), []);
  const symbols = [...document.matchAll(/<symbol id="([a-z-]+)" viewBox="0 0 24 24">/g)].map((match) => match[1]);
  assert.deepEqual(symbols, [
    "mic-icon", "stop-icon", "processing-icon", "close-icon", "ban-icon", "plus-icon", "search-icon", "send-icon",
    "clock-icon", "bell-body-icon", "bell-clapper-icon", "bell-icon", "bell-off-icon", "repeat-icon", "settings-icon",
    "share-icon", "note-icon", "chevron-icon", "qr-icon", "trash-icon", "archive-icon", "star-icon", "filter-icon",
  ]);
  for (const [, name] of document.matchAll(/<use href="#([a-z-]+)"/g)) assert.ok(symbols.includes(name), name);
});

test("the skeleton holds every region, dialog, Settings page and message line the scripts address", () => {
  const ids = new Set([...document.matchAll(/\sid="([^"]+)"/g)].map((match) => match[1]));
  const required = [
    "open-filters", "active-filter-count", "task-order", "open-search", "open-settings", "sync-attention", "voice-attention",
    "app-update", "app-update-status", "task-order-help", "task-order-status", "list-colours", "workspace-navigation",
    "list-filter-options", "tag-filters", "filter-today", "filter-pinned", "notice", "retry-settings", "task-selection-status",
    "voice-announcement", "connection-explanation", "lists-hidden", "task-scroll", "completion-art", "empty-task-art",
    "previous-tasks", "completed-tasks", "pairing-card", "external-share-dialog", "account-confirm", "mcp-consent-dialog",
    "search-panel", "search-count", "entry-position", "entry-backdrop", "entry-dock", "entry-pill-surface", "entry-card-surface",
    "entry-actions", "open-entry", "resume-entry", "draft-caption", "draft-preview", "discard-draft", "open-dictation", "composer-home",
    "task-form", "entry-notice", "review-draft-conflicts", "task-details", "tag-suggestion-status", "undo-confirm", "discard-draft-dialog",
    "snooze-date-dialog", "draft-conflict-review", "settings-menu", "settings-back", "settings-heading", "settings-root",
    "settings-lists", "sheet-notice", "language-settings", "app-language", "app-account", "settings-privacy", "settings-form",
    "retained-speech", "listening-status", "desktop-quick-add", "quick-add-current", "quick-add-registration",
    "quick-add-shortcut-hint", "quick-add-chord", "quick-add-save", "quick-add-reset", "quick-add-disable", "quick-add-error",
    "quick-add-feedback", "desktop-updates", "settings-feedback", "settings-error", "delete-list-dialog", "keyboard-shortcuts",
    "keyboard-hints", "pairing-notice", "app-account-error", "mcp-error", "external-share-error", "feedback-error",
    "updates-error", "discard-draft-error", "draft-conflict-error", "delete-list-error", "snooze-error", "sync-error-message",
  ];
  assert.deepEqual(required.filter((id) => !ids.has(id)), []);
  const pages = [...document.matchAll(/data-settings-page="([a-z]+)"/g)].map((match) => match[1]);
  assert.deepEqual(pages, ["settings", "lists", "language", "appearance", "account", "privacy", "reminders", "speech", "shortcuts", "updates", "feedback"]);
  const targets = [...document.matchAll(/data-settings-target="([a-z]+)"/g)].map((match) => match[1]);
  assert.deepEqual(targets, ["account", "lists", "privacy", "language", "appearance", "reminders", "speech", "shortcuts", "updates", "feedback"]);
  assert.match(document, /<html lang="en-GB" data-runtime="production">/);
});

test("vendor files carry no source-map references", () => {
  for (const path of ["vendor/markdown-library.js", "vendor/markdown-editor.js"]) assert.doesNotMatch(asset(path), /sourceMappingURL/, path);
});

test("only the test build carries the test interface; every other served file is the same", () => {
  const folder = mkdtempSync(join(tmpdir(), "orvel-build-"));
  try {
    const build = (name, ...flags) => {
      execFileSync(process.execPath, [join(sources, "build.mjs"), "--out", join(folder, name), "--origin", productionOrigin, ...flags]);
      return JSON.parse(readFileSync(join(folder, name, ".orvel-ui.json"), "utf8")).outputs;
    };
    const served = build("served");
    const tested = build("tested", "--test");
    const differing = Object.keys(served).filter((path) => served[path] !== tested[path]);
    assert.deepEqual(differing, ["ui.js"]);
    const servedInterface = readFileSync(join(folder, "served", "ui.js"), "utf8");
    assert.doesNotMatch(servedInterface, /orvelTest/);
    assert.doesNotMatch(servedInterface, /The test port has no/, "none of the port's code is served");
    assert.match(readFileSync(join(folder, "tested", "ui.js"), "utf8"), /defineProperty\(globalThis, "orvelTest"/);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
