// The interface's shared state: values that tell the effects reading them,
// and the build's guard that each value has one module writing it.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { describe, test } from "node:test";
import { batch, effect, signal, untracked } from "../../src/ui/state/signals.js";
import { checkStateWriters, stateShape } from "../../tools/state-writers.mjs";

describe("values and effects", () => {
  test("an effect runs at once and again only when a value it read changes", () => {
    const shown = signal("a");
    const other = signal(1);
    const seen = [];
    effect(() => seen.push(shown.value));
    other.value = 2;
    shown.value = "a";
    shown.value = "b";
    assert.deepEqual(seen, ["a", "b"]);
  });

  test("an effect follows the values of its latest run, not of its first", () => {
    const open = signal(true);
    const left = signal("l");
    const right = signal("r");
    const seen = [];
    effect(() => seen.push(open.value ? left.value : right.value));
    open.value = false;
    left.value = "L";
    right.value = "R";
    assert.deepEqual(seen, ["l", "r", "R"]);
  });

  test("a batch runs each effect once, after its last write, even when nested", () => {
    const first = signal(0);
    const second = signal(0);
    const seen = [];
    effect(() => seen.push(`${first.value}/${second.value}`));
    const result = batch(() => {
      first.value = 1;
      batch(() => {
        second.value = 1;
        first.value = 2;
      });
      assert.deepEqual(seen, ["0/0"], "nothing runs before the outer batch ends");
      return "done";
    });
    assert.equal(result, "done");
    assert.deepEqual(seen, ["0/0", "2/1"]);
  });

  test("a value written by an effect wakes the effects that read it, and reads in untracked do not subscribe", () => {
    const count = signal(1);
    const twice = signal(0);
    const hidden = signal("x");
    const seen = [];
    effect(() => {
      twice.value = count.value * 2;
    });
    effect(() => seen.push([twice.value, untracked(() => hidden.value)]));
    count.value = 5;
    hidden.value = "y";
    assert.deepEqual(seen, [[2, "x"], [10, "x"]]);
    assert.equal(twice.peek(), 10);
  });

  test("an effect that throws leaves the others able to run", () => {
    const value = signal(0);
    const seen = [];
    effect(() => {
      if (value.value === 1) throw new Error("broken view");
    });
    effect(() => seen.push(value.value));
    assert.throws(() => (value.value = 1), /broken view/);
    value.value = 2;
    assert.equal(seen.at(-1), 2);
  });
});

describe("one writer for each state value", () => {
  test("only a single statement storing a parameter counts as a setter", () => {
    const source = `
      export let open = false;
      export let list = null;
      export const seen = new Set();
      export function setOpen(value) { return (open = value); }
      export function show(value) { open = value; }
      export function openAll() { open = true; }
      export function choose(value) { list = value; open = true; }
      export function pick(value) { list = value.id; }
    `;
    const shape = stateShape(source);
    assert.deepEqual([...shape.values].sort(), ["list", "open", "seen"]);
    assert.deepEqual(Object.fromEntries(shape.setters), { setOpen: "open", show: "open" });
  });

  // A page of modules: `state/flags.js` holds the values, the others use them.
  function check(files) {
    const root = mkdtempSync(join(tmpdir(), "orvel-writers-"));
    try {
      const all = {
        "state/flags.js": "export let open = false;\nexport const seen = new Set();\nexport function show(value) { open = value; }\nexport function openAll() { open = true; }\n",
        ...files,
      };
      for (const [name, source] of Object.entries(all)) {
        mkdirSync(dirname(join(root, name)), { recursive: true });
        writeFileSync(join(root, name), source);
      }
      checkStateWriters(root);
      return null;
    } catch (error) {
      return error.message;
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  }

  test("a value passed to a setter or changed in place from two modules is refused; operations and readers are not", () => {
    const cases = [
      [{ "a/one.js": 'import { show } from "../state/flags.js";\nshow(true);\n' }, null],
      [{ "a/one.js": 'import { openAll } from "../state/flags.js";\nopenAll();\n', "b/two.js": 'import { openAll, open } from "../state/flags.js";\nif (!open) openAll();\n' }, null],
      [{ "a/one.js": 'import { seen } from "../state/flags.js";\nseen.add(1);\n', "b/two.js": 'import { seen } from "../state/flags.js";\nexport const has = () => seen.has(1);\n' }, null],
      [
        { "a/one.js": 'import { show } from "../state/flags.js";\nshow(true);\n', "b/two.js": 'import { show as reveal } from "../state/flags.js";\nexport const f = () => reveal(false);\n' },
        "open of state/flags.js is written from a/one.js, b/two.js. One module may write each value.",
      ],
      [
        { "a/one.js": 'import { seen } from "../state/flags.js";\nseen.add(1);\n', "main.js": 'import { seen } from "./state/flags.js";\nexport const f = () => seen.clear();\n' },
        "seen of state/flags.js is written from a/one.js, main.js. One module may write each value.",
      ],
      [
        { "a/one.js": 'import { show } from "../state/flags.js";\nshow(true);\n', "testing.js": 'import { show } from "./state/flags.js";\nexport const f = () => show(false);\n' },
        "open of state/flags.js is written from a/one.js, testing.js. One module may write each value.",
      ],
    ];
    for (const [files, expected] of cases) assert.equal(check(files), expected, Object.keys(files).join(", "));
  });
});
