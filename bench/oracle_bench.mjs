// The steps of bench/crdt_bench.cpp run on the reference implementation,
// under the same names, through its low-level handle (no proxy overhead).
// Prints one JSON object: {"steps": {name: milliseconds}, "peakRssKiB": n}.
//
// Usage: node bench/oracle_bench.mjs [--filter REGEX] [--min-time SECONDS]
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
// The reference lives with the oracle tests; resolve it from there.
const require = createRequire(join(here, "../tests/oracle/package.json"));
const A = require("@automerge/automerge");

const TASKS = 4096;
const EDITS = 4096;
const CONCURRENT_EDITS = 1000;
const TIME = 1700000000;

const args = process.argv.slice(2);
const arg = (name, dflt) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : dflt;
};
const filter = new RegExp(arg("--filter", "."));
const minTime = Number(arg("--min-time", "0.5")) * 1000;
const fixtures = process.env.ORVEL_FIXTURES_DIR || join(here, "../../shared/fixtures");

const actor = (fill) => fill.repeat(16);
const taskKey = (i) => `task-${String(i).padStart(4, "0")}`;

// Every edit writes a value no field held before: the reference records
// nothing for a put of the value already there.
function editValue(j, salt) {
  switch (j % 4) {
    case 0:
      return ["title", `Edited title ${salt}/${j}`, "str"];
    case 1:
      return ["status", `status ${salt}/${j}`, "str"];
    case 2:
      return ["priority", 100 + 10000 * salt + j, "int"];
    default:
      return ["due", 1800000000000 + 1000000000 * salt + 60000 * j, "timestamp"];
  }
}

function createTasks() {
  const h = A.getBackend(A.init({ actor: actor("aa") }));
  const ids = [];
  for (let i = 0; i < TASKS; i++) {
    const o = h.putObject("_root", taskKey(i), {});
    h.put(o, "title", `Task number ${i}`, "str");
    h.put(o, "notes", "Some notes about this task", "str");
    h.put(o, "status", "open", "str");
    h.put(o, "done", false, "boolean");
    h.put(o, "pinned", i % 7 === 0, "boolean");
    h.put(o, "priority", i % 5, "int");
    h.put(o, "order", i + 0.5, "f64");
    h.put(o, "created", 1700000000000 + 1000 * i, "timestamp");
    h.put(o, "due", 1700086400000 + 1000 * i, "timestamp");
    h.put(o, "estimate", 30 + (i % 90), "uint");
    h.put(o, "list", "inbox", "str");
    h.put(o, "reminder", null, "null");
    h.commit(null, TIME + i);
    ids.push(o);
  }
  return { h, ids };
}

function editTasks(h, ids, edits, salt) {
  for (let j = 0; j < edits; j++) {
    const [field, value, type] = editValue(j, salt);
    h.put(ids[(j * 7 + salt) % ids.length], field, value, type);
    h.commit(null, TIME + TASKS + j);
  }
}

let edited;
const editedTasks = () => {
  if (!edited) {
    edited = createTasks();
    editTasks(edited.h, edited.ids, EDITS, 0);
  }
  return edited;
};

// Runs `fn` (after an untimed `setup` each time) until minTime has passed,
// at least once and at most maxRuns times; reports the mean of the timed parts.
function measure(setup, fn, maxRuns = Infinity) {
  let total = 0;
  let n = 0;
  do {
    const input = setup ? setup() : undefined;
    const t0 = performance.now();
    fn(input);
    total += performance.now() - t0;
    n++;
  } while (total < minTime && n < maxRuns);
  return total / n;
}

// One untimed load first, as bench/crdt_bench.cpp does: the timed ones find
// the heap already grown to the document's size. A.load also builds the
// whole JavaScript object tree; the raw load (bytes into an empty handle)
// does not. The faster of the two is the one compared.
const rawLoad = (bytes) => A.getBackend(A.init()).loadIncremental(bytes);
const loadKinds = {};
function measureLoad(bytes, name) {
  A.load(bytes);
  const proxy = measure(null, () => A.load(bytes));
  rawLoad(bytes);
  const raw = measure(null, () => rawLoad(bytes));
  loadKinds[name] = { proxy, raw };
  return Math.min(proxy, raw);
}

const steps = [
  ["tasks/create", () => measure(null, () => createTasks())],
  [
    "tasks/edit",
    () =>
      measure(
        () => createTasks(),
        (t) => editTasks(t.h, t.ids, EDITS, 0),
      ),
  ],
  [
    "tasks/save",
    () => {
      const { h } = editedTasks();
      return measure(
        () => h.fork(),
        (copy) => copy.saveNoCompress(),
      );
    },
  ],
  [
    "tasks/load",
    () => {
      const bytes = editedTasks().h.saveNoCompress();
      return measureLoad(bytes, "tasks/load");
    },
  ],
  [
    // The app's usual save: one field of a loaded list edited, then saved.
    "tasks/edit-save",
    () => {
      const { ids } = editedTasks();
      const loaded = A.load(editedTasks().h.saveNoCompress());
      const h = A.getBackend(loaded);
      return measure(
        () => h.fork(),
        (copy) => {
          editTasks(copy, ids, 1, 2);
          copy.saveNoCompress();
        },
      );
    },
  ],
  [
    "tasks/merge",
    () => {
      const base = editedTasks();
      const other = base.h.fork(actor("bb"));
      editTasks(other, base.ids, CONCURRENT_EDITS, 1);
      return measure(
        () => base.h.fork(),
        (h) => h.merge(other),
      );
    },
  ],
];

// A text of n characters made in one change; one character typed into
// its middle on a fresh fork (the first edit) or after one edit already
// made (steady state).
for (const n of [10000, 100000, 1000000]) {
  const textEdit = (first) => () => {
    const h0 = A.getBackend(A.init({ actor: actor("cc") }));
    h0.splice(h0.putObject("_root", "text", ""), 0, 0, "a".repeat(n));
    h0.commit(null, 0);
    const h = A.getBackend(A.load(h0.saveNoCompress()));
    const [, text] = h.getWithType("_root", "text");
    const type = (copy) => {
      copy.splice(text, Math.floor(n / 2), 0, "x");
      copy.commit(null, 0);
    };
    return measure(
      () => {
        const copy = h.fork();
        if (!first) type(copy);
        return copy;
      },
      type,
      8,
    );
  };
  steps.push([`text/first-edit/${n}`, textEdit(true)]);
  steps.push([`text/edit/${n}`, textEdit(false)]);
}

// A text built by appending one character per change.
steps.push([
  "text/append/1000000",
  () =>
    measure(
      () => {
        const h = A.getBackend(A.init({ actor: actor("cc") }));
        const text = h.putObject("_root", "text", "");
        h.commit(null, 0);
        return { h, text };
      },
      ({ h, text }) => {
        for (let i = 0; i < 1000000; i++) {
          h.splice(text, i, 0, "a");
          h.commit(null, 0);
        }
      },
      1,
    ),
]);

// A list of n integers made in one change, saved and loaded once per size.
const lists = new Map();
const READS = 1000;
function loadedList(n) {
  if (!lists.has(n)) {
    const h0 = A.getBackend(A.init({ actor: actor("dd") }));
    const list = h0.putObject("_root", "list", []);
    for (let i = 0; i < n; i++) h0.insert(list, i, i, "int");
    h0.commit(null, 0);
    const h = A.getBackend(A.load(h0.saveNoCompress()));
    lists.set(n, { h, list: h.getWithType("_root", "list")[1] });
  }
  return lists.get(n);
}

// One element inserted into (or overwritten in) the middle of a loaded
// list on a fresh fork (the first edit) or after one such edit already
// made (steady state); and READS elements, spread evenly, read by index.
for (const n of [10000, 100000, 1000000]) {
  const listEdit = (insert, first) => () => {
    const { h, list } = loadedList(n);
    let value = -1;
    const edit = (copy) => {
      if (insert) copy.insert(list, Math.floor(n / 2), value, "int");
      else copy.put(list, Math.floor(n / 2), value, "int");
      copy.commit(null, 0);
      value--;
    };
    return measure(
      () => {
        const copy = h.fork();
        if (!first) edit(copy);
        return copy;
      },
      edit,
      8,
    );
  };
  steps.push([`list/first-insert/${n}`, listEdit(true, true)]);
  steps.push([`list/insert/${n}`, listEdit(true, false)]);
  steps.push([`list/first-edit/${n}`, listEdit(false, true)]);
  steps.push([`list/edit/${n}`, listEdit(false, false)]);
  steps.push([
    `list/read/${n}`,
    () => {
      const { h, list } = loadedList(n);
      return measure(null, () => {
        let sum = 0;
        for (let k = 0; k < READS; k++) sum += h.get(list, Math.floor((k * n) / READS));
        if (sum < 0) throw new Error("list/read: wrong values");
      });
    },
  ]);
}

const corpus = join(fixtures, "automerge", "corpus");
const corpusFiles = existsSync(corpus) ? readdirSync(corpus).filter((f) => f.endsWith(".automerge")).sort() : [];
if (!existsSync(corpus)) console.error(`no public format vectors at ${corpus}; the corpus steps are left out`);
for (const file of corpusFiles) {
  const name = file.replace(/\.automerge$/, "");
  const bytes = readFileSync(join(corpus, file));
  steps.push([`load/${name}`, () => measureLoad(bytes, `load/${name}`)]);
  steps.push([
    `save/${name}`,
    // A fresh load before each save is slow; a few saves are enough.
    () => measure(
      () => A.getBackend(A.load(bytes)),
      (h) => h.saveNoCompress(),
      8,
    ),
  ]);
  steps.push([
    // One character typed into the document's longest text, then a save.
    `edit-save/${name}`,
    () => {
      const h = A.getBackend(A.load(bytes));
      let text = null;
      let longest = 1000;
      for (const key of h.keys("_root")) {
        const [type, id] = h.getWithType("_root", key);
        if (type === "text" && h.length(id) > longest) [text, longest] = [id, h.length(id)];
      }
      if (!text) return undefined;
      return measure(
        () => h.fork(),
        (copy) => {
          copy.splice(text, Math.floor(longest / 2), 0, "x");
          copy.commit(null, 0);
          copy.saveNoCompress();
        },
        8,
      );
    },
  ]);
  steps.push([
    // Not the same work: ours returns the bytes it kept from the last save.
    `resave-kept/${name}`,
    () => {
      const h = A.getBackend(A.load(bytes));
      return measure(null, () => h.saveNoCompress());
    },
  ]);
}

const out = {};
for (const [name, run] of steps) {
  if (!filter.test(name)) continue;
  const ms = run();
  if (ms === undefined) continue;  // the step does not apply to this document
  out[name] = ms;
  process.stderr.write(`${name}: ${out[name].toFixed(2)} ms\n`);
  if (loadKinds[name]) {
    out[`${name} (A.load)`] = loadKinds[name].proxy;
    out[`${name} (raw)`] = loadKinds[name].raw;
  }
}
console.log(JSON.stringify({ steps: out, peakRssKiB: process.resourceUsage().maxRSS }));
