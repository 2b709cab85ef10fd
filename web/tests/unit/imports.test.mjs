// The build's guard against import cycles that break the order in which
// modules initialise.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, test } from "node:test";
import { parse } from "acorn";
import * as esbuild from "esbuild";
import { checkCycleSize, checkInitialisationOrder, loadTimeReach } from "../../tools/import-cycles.mjs";

describe("what a module does while it loads", () => {
  test("reading an import or calling its own function counts; code that runs later does not", () => {
    const cases = [
      ['import { a } from "./a.js";\nexport function f() { return a; }', null],
      ['import { a } from "./a.js";\nexport const f = () => a;', null],
      ['import { a } from "./a.js";\nclass C { m() { return a; } }', null],
      ['import { a } from "./a.js";\nconst o = { a: 1 };\nexport const b = o.a;', null], // a key and a property, not the binding
      ['import { a } from "./a.js";\nfunction f(x = a) { return x; }', null],
      ["const LIMIT = 3;\nexport const twice = LIMIT * 2;\nexport const seen = new Set();", null],
      ['import { a } from "./a.js";\nexport const b = a + 1;', "reads a"],
      ['import { a } from "./a.js";\nif (document.body) a();', "reads a"],
      ['import { a } from "./a.js";\nclass C { static first = a; }', "reads a"],
      ['import { a } from "./a.js";\nconst o = { [a]: 1 };', "reads a"],
      ["function make() { return 1; }\nexport const made = make();", "calls make()"],
    ];
    for (const [source, expected] of cases) assert.equal(loadTimeReach(source), expected, source);
  });
});

describe("the bundle's import cycles", () => {
  // Bundles main.js of a folder holding `files` and checks its graph, with
  // cycles of at most `limit` modules.
  async function check(files, limit = Infinity) {
    const root = mkdtempSync(join(tmpdir(), "orvel-imports-"));
    try {
      for (const [name, source] of Object.entries(files)) writeFileSync(join(root, name), source);
      const result = await esbuild.build({ entryPoints: [join(root, "main.js")], absWorkingDir: root, bundle: true, write: false, metafile: true, logLevel: "silent" });
      checkInitialisationOrder(root, result.metafile);
      checkCycleSize(result.metafile, limit);
      return null;
    } catch (error) {
      return error.message;
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  }

  test("a cycle of modules that only declare passes; one that reads an import at load fails, naming it", async () => {
    const main = 'import { start } from "./a.js";\nstart();\n';
    const harmless = {
      "main.js": main,
      "a.js": 'import { b } from "./b.js";\nexport function start() { return b(); }\nexport function a() { return 1; }\n',
      "b.js": 'import { a } from "./a.js";\nexport function b() { return a(); }\n',
    };
    assert.equal(await check(harmless), null);
    const early = { ...harmless, "b.js": 'import { a } from "./a.js";\nconst first = a();\nexport function b() { return first; }\n' };
    assert.equal(await check(early), "b.js reads a while it loads, inside the import cycle a.js, b.js.");
    const self = { "main.js": 'import "./a.js";\n', "a.js": 'import { a as own } from "./a.js";\nexport function a() {}\nexport const b = own;\n' };
    assert.equal(await check(self), "a.js reads own while it loads, inside the import cycle a.js.");
  });

  test("a module outside any cycle may run what it imports at load", async () => {
    const files = {
      "main.js": 'import { value } from "./a.js";\nexport const copy = value;\n',
      "a.js": 'import { base } from "./b.js";\nexport const value = base + 1;\n',
      "b.js": "export const base = 1;\n",
    };
    assert.equal(await check(files), null);
  });

  // main.js imports a.js; each module imports the next, the last one the first.
  function ring(size) {
    const names = Array.from({ length: size }, (_, i) => `m${i}.js`);
    const files = { "main.js": `import { f0 } from "./m0.js";\nexport const start = () => f0();\n` };
    names.forEach((name, i) => {
      const next = (i + 1) % size;
      files[name] = `import { f${next} } from "./m${next}.js";\nexport function f${i}() { return f${next}; }\n`;
    });
    return files;
  }

  test("a cycle up to the limit passes; a larger one fails, naming its modules", async () => {
    const cases = [
      [2, 3, null],
      [3, 3, null],
      [4, 3, "The import cycle m0.js, m1.js, m2.js, m3.js holds 4 modules; at most 3 may import one another."],
      [2, 1, "The import cycle m0.js, m1.js holds 2 modules; at most 1 may import one another."],
      [3, 0, "The modules m0.js, m1.js, m2.js import one another; a module imports only downward."],
    ];
    for (const [size, limit, expected] of cases) assert.equal(await check(ring(size), limit), expected, `${size} modules, limit ${limit}`);
  });
});

describe("the calls that go up the interface's import graph", () => {
  const source = (path) => parse(readFileSync(new URL(`../../src/ui/${path}`, import.meta.url), "utf8"), { ecmaVersion: "latest", sourceType: "module" });

  test("main.js wires every hook, and only hooks, once; the views draw as effects, so few remain", () => {
    const hooks = source("hooks.js")
      .body.filter((node) => node.type === "ExportNamedDeclaration" && node.declaration?.type === "FunctionDeclaration")
      .map((node) => node.declaration.id.name)
      .filter((name) => name !== "wireHooks");
    const calls = source("main.js").body.filter((node) => node.type === "ExpressionStatement" && node.expression.callee?.name === "wireHooks");
    assert.equal(calls.length, 1);
    const wired = calls[0].expression.arguments[0].properties.map((property) => property.key.name);
    assert.equal(new Set(wired).size, wired.length, "a hook is wired twice");
    assert.deepEqual([...wired].sort(), [...hooks].sort());
    assert.ok(hooks.length <= 6, `hooks.js holds ${hooks.length} calls: ${hooks.join(", ")}`);
  });
});
