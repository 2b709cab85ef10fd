// Differential test: random multi-replica histories run on the reference and,
// through script_runner, on our document API; every commit hash, check point
// and reload must agree.
//
// A script is JSON lines, one step each:
//   create {r, actor}                    fork {r, from, actor}
//   put {r, obj, key|index, value}       putObject {r, obj, key, type}
//   insert {r, obj, index, value}        insertObject {r, obj, index, type}
//   delete {r, obj, key|index}           increment {r, obj, key|index, by}
//   splice {r, obj, pos, del, text}      (positions in code points)
//   commit {r, message, time}            emptyChange {r, message, time}
//   merge {r, from}                      check {r, at, exact} (at: older heads
//                                        to read at and send changes since)
//   rollback {r}                         (drop the open change)
//   applyChunks {r, from, chunks, together} (change chunks, shuffled, some missing;
//                                         one concatenated apply or one each)
//   reload {r, bytes}                    (load the reference's compressed save)
//   read {r, obj, index}                 (the length of a list and its values at index)
// Values are {type, value} as `amdoc dump` prints them. Steps that commit,
// check or reload produce one record each.
//
// Usage: node random.test.mjs [--seed N] [--count N]
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { A, SKIP, canonical, concurrent, dump, environment, firstDifference, fromHex, hex, prng, run, tempDir } from "./lib.mjs";

const KEYS = ["a", "b", "c", "title", "done", "ü", "😀", "due"];
const STRINGS = ["", "x", "hello", "héllo wörld", "😀", "o\u0000ps", "🇬🇧 flag", "a\nb"];
const TEXT_PIECES = ["a", "b", "z", " ", "\n", "é", "ß", "😀", "🇬🇧", "👨‍👩‍👧", "中"];
const MESSAGES = [null, null, null, "edit", "retitle ✓", "orvel:task-order:v1:abc"];
// An empty message hashes like none but saves differently; rare, so a fault
// there does not hide every other one.
const pickMessage = (g) => (g.chance(0.005) ? "" : g.pick(MESSAGES));
const TIMES = [0, 0, 1700000000, 1700000123, -1, 86400 * 365 * 300];
const INTS = [0n, 1n, -1n, 63n, 64n, -64n, -65n, 127n, 128n, 2n ** 31n, -(2n ** 31n), 2n ** 53n + 1n, 2n ** 63n - 1n, -(2n ** 63n)];
const UINTS = [0n, 1n, 127n, 128n, 2n ** 32n, 2n ** 53n, 2n ** 64n - 1n];
const FLOATS = [0, 1.5, -2.25, 2, 3.14159267, 1e300, -1e-300, 5e-324, 1 / 3, 123456789.125];

// Reference-side value from a script value.
function oracleValue(v) {
  switch (v.type) {
    case "int":
    case "uint":
    case "counter": {
      const b = BigInt(v.value);
      return [Number.isSafeInteger(Number(b)) ? Number(b) : b, v.type];
    }
    case "timestamp":
      return [Number(v.value), "timestamp"];
    case "bool":
      return [v.value, "boolean"];
    case "bytes":
      return [fromHex(v.value), "bytes"];
    default:
      return [v.value, v.type];
  }
}

function randomScalar(g) {
  const type = g.pick(["str", "str", "int", "int", "uint", "f64", "bool", "null", "bytes", "counter", "counter", "timestamp"]);
  switch (type) {
    case "str":
      return { type, value: g.chance(0.7) ? g.pick(STRINGS) : `s${g.int(1000)}` };
    case "int":
      return { type, value: String(g.chance(0.5) ? g.pick(INTS) : BigInt(g.range(-100000, 100000))) };
    case "uint":
      return { type, value: String(g.chance(0.5) ? g.pick(UINTS) : g.bigint(g.pick([7, 20, 40, 64]))) };
    case "f64":
      return { type, value: g.chance(0.6) ? g.pick(FLOATS) : (g.next() - 0.5) * 10 ** g.range(-5, 12) };
    case "bool":
      return { type, value: g.chance(0.5) };
    case "null":
      return { type, value: null };
    case "bytes": {
      const n = g.int(6);
      return { type, value: hex(Array.from({ length: n }, () => g.int(256))) };
    }
    case "counter":
      return { type, value: String(g.range(-1000, 1000)) };
    case "timestamp":
      return { type, value: String(g.chance(0.3) ? g.pick([0, -1, 1700000000123]) : g.range(-1e12, 4e12)) };
  }
}

const codePoints = (s) => Array.from(s);
const utf16Offset = (points, n) => points.slice(0, n).join("").length;

// Every object reachable from the root, conflicting values included, but
// those in `skip` (left to longEdit).
function objects(h, skip) {
  const out = [{ id: "_root", type: "map" }];
  for (let i = 0; i < out.length && out.length < 40; i++) {
    const { id, type } = out[i];
    if (type === "text" || skip.has(id)) continue;
    const props = type === "map" ? h.keys(id) : [...Array(h.length(id)).keys()];
    for (const p of props)
      for (const e of h.getAll(id, p)) if (e[0] === "map" || e[0] === "list" || e[0] === "text") out.push({ id: e[1], type: e[0] });
  }
  return out;
}

// Heads a replica has had (or learnt by merging), for reads at older heads.
function remember(rep, ...heads) {
  const seen = new Set(rep.history.map((h) => h.join()));
  for (const h of heads) {
    if (seen.has(h.join())) continue;
    seen.add(h.join());
    rep.history.push(h);
  }
}

const isCounterAt = (h, obj, prop) => {
  const all = h.getAll(obj, prop);
  return all.length > 0 && all.every((e) => e[0] === "counter");
};

class Generator {
  constructor(seed, replicas) {
    this.g = prng(seed);
    this.steps = [];
    this.records = [];
    this.longText = false; // splices of up to 30 code points
    this.long = new Set(); // the long list and text, if made
    this.replicas = [];
    const used = new Set();
    for (let r = 0; r < replicas; r++) this.create(this.newActor(used));
    this.used = used;
  }

  newActor(used) {
    for (;;) {
      const len = this.g.pick([16, 16, 16, 1, 4, 32]);
      const a = hex(Array.from({ length: len }, () => this.g.int(256)));
      if (!used.has(a)) {
        used.add(a);
        return a;
      }
    }
  }

  step(s) {
    this.steps.push(s);
    return this.steps.length - 1;
  }

  create(actor) {
    const r = this.replicas.length;
    this.replicas.push({ h: A.getBackend(A.init({ actor })), pending: 0, concurrent: false, history: [] });
    this.step({ op: "create", r, actor });
  }

  commit(r, force = false) {
    const rep = this.replicas[r];
    if (!rep.pending && !force) return;
    const message = pickMessage(this.g);
    const time = this.g.pick(TIMES);
    const step = this.step({ op: "commit", r, message, time });
    const hash = rep.h.commit(message, time);
    rep.pending = 0;
    this.records.push({ step, kind: "commit", hash: hash ?? null, chunk: hash ? rep.h.getLastLocalChange() : null });
    remember(rep, rep.h.getHeads());
  }

  emptyChange(r) {
    this.commit(r);
    const rep = this.replicas[r];
    const message = pickMessage(this.g);
    const time = this.g.pick(TIMES);
    const step = this.step({ op: "emptyChange", r, message, time });
    const hash = rep.h.emptyChange(message, time);
    this.records.push({ step, kind: "commit", hash, chunk: rep.h.getLastLocalChange() });
    remember(rep, rep.h.getHeads());
  }

  merge(r, from) {
    this.commit(r);
    this.commit(from);
    const a = this.replicas[r];
    const b = this.replicas[from];
    this.step({ op: "merge", r, from });
    a.h.merge(b.h);
    a.concurrent = a.concurrent || b.concurrent || a.h.getHeads().length > 1;
    remember(a, ...b.history, a.h.getHeads());
  }

  rollback(r) {
    const rep = this.replicas[r];
    if (!rep.pending) return;
    this.step({ op: "rollback", r });
    rep.h.rollback();
    rep.pending = 0;
  }

  // Another replica's changes as chunks, out of order and some left out, so
  // the ones whose dependencies are missing wait in the queue.
  applyChunks(r, from) {
    this.commit(r);
    this.commit(from);
    const { g } = this;
    const a = this.replicas[r];
    const chunks = this.replicas[from].h.getChanges([]).filter(() => g.chance(0.85));
    for (let i = chunks.length - 1; i > 0; i--) {
      const j = g.int(i + 1);
      [chunks[i], chunks[j]] = [chunks[j], chunks[i]];
    }
    this.step({ op: "applyChunks", r, from, chunks: chunks.map(hex), together: g.chance(0.5) });
    a.h.applyChanges(chunks);
    a.concurrent = true;
    remember(a, a.h.getHeads());
  }

  fork(from) {
    this.commit(from);
    const src = this.replicas[from];
    const actor = this.newActor(this.used);
    const r = this.replicas.length;
    this.step({ op: "fork", r, from, actor });
    this.replicas.push({ h: src.h.fork(actor), pending: 0, concurrent: src.concurrent, history: [...src.history] });
  }

  check(r) {
    this.commit(r);
    const rep = this.replicas[r];
    const at = rep.history.length && this.g.chance(0.7) ? this.g.pick(rep.history) : null;
    const step = this.step({ op: "check", r, at, exact: !rep.concurrent });
    this.records.push({
      step,
      kind: "check",
      heads: rep.h.getHeads(),
      changes: changeList(rep.h),
      dump: dump(rep.h),
      dumpAt: at ? dump(rep.h, at) : null,
      since: at ? rep.h.getChanges(at).map(hex).sort() : null,
      save: hex(rep.h.saveNoCompress()),
    });
  }

  reload(r) {
    this.commit(r);
    const rep = this.replicas[r];
    const step = this.step({ op: "reload", r, bytes: hex(rep.h.save()) });
    this.records.push({ step, kind: "reload", heads: rep.h.getHeads(), dump: dump(rep.h) });
  }

  // A long list and a long text made on replica r, for longEdit.
  makeLong(r) {
    const { g } = this;
    const h = this.replicas[r].h;
    let list;
    this.apply(r, { op: "putObject", r, obj: "_root", key: "long", type: "list" }, () => (list = h.putObject("_root", "long", [])));
    this.longList = list;
    this.long.add(list);
    for (let i = 0, n = g.range(300, 1500); i < n; i++) {
      const index = g.int(i + 1);
      const value = randomScalar(g);
      this.apply(r, { op: "insert", r, obj: list, index, value }, () => h.insert(list, index, ...oracleValue(value)));
      if (g.chance(0.002)) this.commit(r);
    }
    let text;
    this.apply(r, { op: "putObject", r, obj: "_root", key: "story", type: "text" }, () => (text = h.putObject("_root", "story", "")));
    this.longStory = text;
    this.long.add(text);
    const words = Array.from({ length: g.range(200, 800) }, () => g.pick(TEXT_PIECES)).join("");
    this.apply(r, { op: "splice", r, obj: text, pos: 0, del: 0, text: words }, () => h.splice(text, 0, 0, words));
    this.commit(r);
  }

  // Edits far into the long list and text, with the list read back by
  // index along the way.
  longEdit(r) {
    const { g } = this;
    const h = this.replicas[r].h;
    const has = (key, id) => h.getAll("_root", key).some((e) => e[1] === id);
    if (this.longList && has("long", this.longList)) {
      const obj = this.longList;
      for (let i = 0, edits = g.range(10, 80); i < edits; i++) {
        const n = h.length(obj);
        const roll = g.next();
        if (roll < 0.45 || !n) {
          const index = g.int(n + 1);
          const value = randomScalar(g);
          this.apply(r, { op: "insert", r, obj, index, value }, () => h.insert(obj, index, ...oracleValue(value)));
        } else if (roll < 0.65) {
          const index = g.int(n);
          this.apply(r, { op: "delete", r, obj, index }, () => h.delete(obj, index));
        } else if (roll < 0.75) {
          const index = g.int(n);
          const value = randomScalar(g);
          this.apply(r, { op: "put", r, obj, index, value }, () => h.put(obj, index, ...oracleValue(value)));
        } else {
          this.read(r, obj, g.int(n + 1));
        }
        if (g.chance(0.02)) this.rollback(r);
      }
    }
    if (this.longStory && has("story", this.longStory)) {
      const obj = this.longStory;
      for (let i = 0, edits = g.range(1, 10); i < edits; i++) {
        const points = codePoints(h.text(obj));
        const pos = g.int(points.length + 1);
        const del = g.chance(0.5) ? Math.min(points.length - pos, g.int(40)) : 0;
        const text = Array.from({ length: g.int(30) }, () => g.pick(TEXT_PIECES)).join("");
        if (!del && !text) continue;
        const p16 = utf16Offset(points, pos);
        const d16 = utf16Offset(points, pos + del) - p16;
        this.apply(r, { op: "splice", r, obj, pos, del, text }, () => h.splice(obj, p16, d16, text));
      }
    }
  }

  // The list's length and its values at index (past the end: none).
  read(r, obj, index) {
    const h = this.replicas[r].h;
    const step = this.step({ op: "read", r, obj, index });
    this.records.push({ step, kind: "read", length: h.length(obj), entries: concurrent(h, obj, index) });
  }

  // One random edit on replica r.
  edit(r) {
    const { g } = this;
    const rep = this.replicas[r];
    const h = rep.h;
    const objs = objects(h, this.long).filter((o) => !this.long.has(o.id));
    const target = g.chance(0.35) ? objs[0] : g.pick(objs);
    const obj = target.id;
    const nested = objs.length < 25;
    if (target.type === "map") {
      const keys = h.keys(obj);
      const roll = g.next();
      if (roll < 0.12 && keys.length) {
        const key = g.pick(keys);
        this.apply(r, { op: "delete", r, obj, key }, () => h.delete(obj, key));
      } else if (roll < 0.24 && keys.some((k) => isCounterAt(h, obj, k))) {
        const key = g.pick(keys.filter((k) => isCounterAt(h, obj, k)));
        const by = g.range(-50, 50);
        this.apply(r, { op: "increment", r, obj, key, by: String(by) }, () => h.increment(obj, key, by));
      } else if (roll < 0.36 && nested) {
        const key = g.pick(KEYS);
        const type = g.pick(["map", "list", "text"]);
        this.apply(r, { op: "putObject", r, obj, key, type }, () => h.putObject(obj, key, type === "map" ? {} : type === "list" ? [] : ""));
      } else {
        const key = g.chance(0.02) ? "" : g.pick(KEYS);
        const value = randomScalar(g);
        this.apply(r, { op: "put", r, obj, key, value }, () => h.put(obj, key, ...oracleValue(value)));
      }
    } else if (target.type === "list") {
      const n = h.length(obj);
      const roll = g.next();
      if (roll < 0.15 && n) {
        const index = g.int(n);
        this.apply(r, { op: "delete", r, obj, index }, () => h.delete(obj, index));
      } else if (roll < 0.27 && n) {
        const index = g.int(n);
        const value = randomScalar(g);
        this.apply(r, { op: "put", r, obj, index, value }, () => h.put(obj, index, ...oracleValue(value)));
      } else if (roll < 0.35 && n && [...Array(n).keys()].some((i) => isCounterAt(h, obj, i))) {
        const index = g.pick([...Array(n).keys()].filter((i) => isCounterAt(h, obj, i)));
        const by = g.range(-50, 50);
        this.apply(r, { op: "increment", r, obj, index, by: String(by) }, () => h.increment(obj, index, by));
      } else if (roll < 0.42 && nested) {
        const index = g.int(n + 1);
        const type = g.pick(["map", "list", "text"]);
        this.apply(r, { op: "insertObject", r, obj, index, type }, () => h.insertObject(obj, index, type === "map" ? {} : type === "list" ? [] : ""));
      } else {
        const index = g.chance(0.5) ? n : g.int(n + 1);
        const value = randomScalar(g);
        this.apply(r, { op: "insert", r, obj, index, value }, () => h.insert(obj, index, ...oracleValue(value)));
      }
    } else {
      const points = codePoints(h.text(obj));
      const pos = g.int(points.length + 1);
      const del = g.chance(0.4) ? Math.min(points.length - pos, g.int(4)) : 0;
      const most = this.longText && g.chance(0.3) ? 30 : 4;
      const text = Array.from({ length: del && g.chance(0.5) ? 0 : 1 + g.int(most) }, () => g.pick(TEXT_PIECES)).join("");
      if (!del && !text) return;
      const p16 = utf16Offset(points, pos);
      const d16 = utf16Offset(points, pos + del) - p16;
      this.apply(r, { op: "splice", r, obj, pos, del, text }, () => h.splice(obj, p16, d16, text));
    }
  }

  apply(r, step, fn) {
    this.step(step);
    fn();
    this.replicas[r].pending++;
  }
}

function changeList(h) {
  return h
    .getChangesMeta([])
    .map((m) => ({ hash: m.hash, actor: m.actor, seq: m.seq, startOp: m.startOp, maxOp: m.maxOp, time: m.time, message: m.message ?? null, deps: m.deps }))
    .sort((a, b) => (a.hash < b.hash ? -1 : 1));
}

// A history: a few rounds in which every replica edits, then replicas
// exchange changes, with checks and reloads along the way.
function generate(seed) {
  const g0 = prng(seed ^ 0x5eed);
  const replicas = g0.chance(0.6) ? 2 : 3;
  const gen = new Generator(seed, replicas);
  const { g } = gen;
  // Every eighth history is long enough for columns past 256 bytes, which
  // the compressed saves then DEFLATE.
  const big = seed % 8 === 0;
  gen.longText = big;
  const rounds = big ? g.range(6, 9) : g.range(3, 7);
  // Every eighth history also edits a long list and text throughout.
  const long = seed % 8 === 4;
  if (long) gen.makeLong(0);
  for (let round = 0; round < rounds; round++) {
    for (let r = 0; r < gen.replicas.length; r++) {
      if (long) gen.longEdit(r);
      const edits = big ? g.range(10, 40) : g.range(0, 8);
      for (let i = 0; i < edits; i++) {
        gen.edit(r);
        if (g.chance(0.03)) gen.rollback(r);
        if (g.chance(0.25)) gen.commit(r);
      }
      if (g.chance(0.1)) gen.emptyChange(r);
      gen.commit(r);
      if (g.chance(0.3)) gen.check(r);
    }
    const n = gen.replicas.length;
    const merges = g.range(0, n);
    for (let i = 0; i < merges; i++) {
      const a = g.int(n);
      const b = (a + 1 + g.int(n - 1)) % n;
      if (g.chance(0.25)) {
        gen.applyChunks(a, b);
        continue;
      }
      gen.merge(a, b);
      if (g.chance(0.5)) gen.merge(b, a);
    }
    if (round === 1 && g.chance(0.2) && gen.replicas.length < 4) gen.fork(g.int(gen.replicas.length));
    if (g.chance(0.4)) gen.check(g.int(gen.replicas.length));
    if (g.chance(0.15)) gen.reload(g.int(gen.replicas.length));
  }
  for (let r = 0; r < gen.replicas.length; r++) gen.check(r);
  return gen;
}

// Where our change chunk departs from the reference's, decoded by the
// reference (which cannot decode uints above 2^53).
function explainChange(theirs, ours) {
  if (!theirs || !ours) return "";
  const decode = (u8) => {
    try {
      const { hash, ...rest } = A.decodeChange(u8);
      return rest;
    } catch (e) {
      return { undecodable: e.message };
    }
  };
  const [a, b] = [decode(theirs), decode(fromHex(ours))];
  const d = firstDifference(a, b);
  if (!d || a.undecodable) {
    const [x, y] = [hex(theirs), ours];
    let at = 0;
    while (at < x.length && x[at] === y[at]) at++;
    at &= ~1;
    return `\n     change chunks differ from byte ${at / 2}: reference …${x.slice(Math.max(0, at - 16), at + 24)}… ours …${y.slice(Math.max(0, at - 16), at + 24)}…`;
  }
  const op = /^\."ops"\[(\d+)\]/.exec(d);
  const show = (x) => (x ? canonical(x) : "(none)");
  const ops = op ? `\n     reference op ${show(a.ops?.[op[1]])}\n     our op       ${show(b.ops?.[op[1]])}` : "";
  return `\n     change chunks differ at ${d}${ops}`;
}

// Whether the reference reads our saved bytes as the state it recorded.
function loadsAs(want, bytes) {
  let loaded;
  try {
    loaded = A.load(fromHex(bytes ?? ""));
  } catch (e) {
    return `is refused by the reference: ${e.message}`;
  }
  const d = firstDifference(want.dump, dump(loaded));
  return d ? `loads in the reference as ${d}` : null;
}

// Compares our records with the reference's; returns the first problem.
function compare(expected, steps, ours) {
  for (let i = 0; i < expected.length; i++) {
    const want = expected[i];
    const got = ours[i];
    if (!got) return `record ${i} (step ${want.step} ${steps[want.step].op}): missing from ours`;
    if (got.kind === "error") return `step ${got.step} (${steps[got.step]?.op}): our API failed: ${got.message}`;
    const where = `record ${i} (step ${want.step} ${steps[want.step].op} r${steps[want.step].r})`;
    if (got.step !== want.step || got.kind !== want.kind) return `${where}: ours is step ${got.step} ${got.kind}`;
    const fields =
      want.kind === "check"
        ? ["hash", "heads", "changes", "dump", "dumpAt", "since"]
        : want.kind === "read"
          ? ["length", "entries"]
          : ["hash", "heads", "dump"];
    for (const f of fields) {
      const d = firstDifference(want[f], got[f]);
      if (d) return `${where}: ${f} differs at ${d}` + (f === "hash" ? explainChange(want.chunk, got.chunk) : "");
    }
    if (want.kind === "check") {
      const packed = loadsAs(want, got.saveCompressed);
      if (packed) return `${where}: our compressed save ${packed}`;
      if (steps[want.step].exact) {
        if (want.save !== got.save) {
          let at = 0;
          while (at < want.save.length && want.save[at] === got.save[at]) at++;
          return `${where}: saved bytes differ from byte ${at >> 1} (reference ${want.save.length / 2} bytes, ours ${got.save.length / 2})`;
        }
      } else {
        const plain = loadsAs(want, got.save);
        if (plain) return `${where}: our save ${plain}`;
        if (want.save === got.save) stats.mergedIdentical++;
      }
    }
  }
  if (ours.length > expected.length) return `ours has ${ours.length - expected.length} extra records`;
  return null;
}

const stats = { scripts: 0, steps: 0, checks: 0, mergedIdentical: 0 };

function main() {
  const args = process.argv.slice(2);
  const opt = (name, dflt) => {
    const i = args.indexOf(name);
    return i >= 0 ? Number(args[i + 1]) : dflt;
  };
  const env = environment();
  if (!env.runner || !existsSync(env.runner)) {
    // Without our side, still prove the generator and the reference dump run.
    generate(1);
    console.log("script_runner is not built (SCRIPT_RUNNER unset or missing); skipping");
    process.exit(SKIP);
  }
  const first = opt("--seed", 1);
  const count = opt("--count", args.includes("--seed") ? 1 : 300);
  const work = tempDir();
  let failures = 0;
  for (let seed = first; seed < first + count; seed++) {
    const gen = generate(seed);
    const script = gen.steps.map((s) => JSON.stringify(s)).join("\n") + "\n";
    const file = join(work, `seed-${seed}.jsonl`);
    writeFileSync(file, script);
    const r = run(env.runner, [file]);
    let ours = [];
    let problem = null;
    try {
      ours = r.stdout.split("\n").filter((l) => l).map((l) => JSON.parse(l));
    } catch (e) {
      problem = `script_runner printed invalid JSON: ${e.message}`;
    }
    if (!problem && r.status !== 0) problem = `script_runner exited ${r.signal ?? r.status}: ${r.stderr.slice(0, 2000)}`;
    problem = problem ?? compare(gen.records, gen.steps, ours);
    stats.scripts++;
    stats.steps += gen.steps.length;
    stats.checks += gen.records.filter((x) => x.kind === "check").length;
    if (problem) {
      failures++;
      const keep = join(env.build, `oracle-random-seed-${seed}.jsonl`);
      writeFileSync(keep, script);
      console.log(`FAIL seed ${seed} (${gen.replicas.length} replicas, ${gen.steps.length} steps): ${problem}`);
      console.log(`     script saved to ${keep}; rerun with: node random.test.mjs --seed ${seed}`);
      if (failures >= 10) break;
    }
  }
  console.log(
    `${stats.scripts} scripts, ${stats.steps} steps, ${stats.checks} checks; ` +
      `${stats.mergedIdentical} merged saves byte-identical too; ${failures} failed`,
  );
  process.exit(failures ? 1 : 0);
}

main();
