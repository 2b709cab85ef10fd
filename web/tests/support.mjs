// Shared by the page's tests: where the built page is, and a script context
// that loads its classic scripts the way the document does.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import vm from "node:vm";
import markdownit from "markdown-it";

export const assets = process.env.ORVEL_WEB_ASSETS ?? join(import.meta.dirname, "../../build/test/web/site-test");
export const productionOrigin = process.env.ORVEL_PRODUCTION_ORIGIN ?? "https://orvel.app";
export const sources = join(import.meta.dirname, "..");

export function asset(path) {
  return readFileSync(join(assets, path), "utf8");
}

// A page-like global: events, storage and preferences, enough for the scripts
// that touch no markup.
export function pageContext(options = {}) {
  const context = pageGlobals(options);
  vm.createContext(context);
  return context;
}

// Makes this process's own global page-like, for tests that import the page's
// modules; loadHere then runs the document's classic scripts in it.
export function installPageGlobals(options = {}) {
  const globals = pageGlobals(options);
  console.warn = globals.console.warn;
  for (const [name, value] of Object.entries(globals)) {
    if (name !== "console") Object.defineProperty(globalThis, name, { value, writable: true, configurable: true });
  }
  return globals;
}

export function loadHere(...paths) {
  for (const path of paths) vm.runInThisContext(asset(path), { filename: path });
}

function pageGlobals({ languages = ["en-GB"], stored = null, storage = true, pathname = "/index.html" } = {}) {
  const values = new Map(stored === null ? [] : [["orvel.locale", stored]]);
  const events = [];
  const root = { lang: "", dir: "", dataset: {} };
  const elements = new Map();
  const target = new EventTarget();
  const context = {
    console: { warn: (...args) => context.warnings.push(args), log: console.log, error: console.error },
    warnings: [],
    events,
    navigator: { languages },
    location: { pathname },
    localStorage: {
      getItem: (key) => {
        if (!storage) throw new Error("storage is off");
        return values.has(key) ? values.get(key) : null;
      },
      setItem: (key, value) => {
        if (!storage) throw new Error("storage is off");
        values.set(key, String(value));
      },
    },
    stored: values,
    elements,
    document: { documentElement: root, querySelectorAll: () => [], getElementById: (id) => elements.get(id) ?? null },
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
    dispatchEvent: (event) => {
      events.push({ type: event.type, detail: event.detail });
      return target.dispatchEvent(event);
    },
    CustomEvent,
    TextEncoder,
    URL,
    Event,
    EventTarget,
    setTimeout,
    queueMicrotask,
  };
  return context;
}

export function load(context, ...paths) {
  for (const path of paths) vm.runInContext(asset(path), context, { filename: path });
}

export function run(context, code) {
  return vm.runInContext(code, context);
}

// The shared rules of the views, imported from their modules with the
// Markdown library they expect as a global, and run in the time zone the test
// names. A table gives each case as code that calls the rules by name.
globalThis.markdownit ??= markdownit;
const rules = { ...(await import("../src/rules/index.js")) };

const evaluate = new Function(...Object.keys(rules), "code", "return eval(code);");

export function sharedRules(timeZone = "UTC") {
  process.env.TZ = timeZone;
  return (code) => evaluate(...Object.values(rules), code);
}
