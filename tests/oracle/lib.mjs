// Shared helpers of the oracle tests: the reference-side document dump in
// the exact form `amdoc dump` prints, running our tools, temp dirs and a
// seeded PRNG so every random case can be replayed from its seed.
import * as A from "@automerge/automerge";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { inflateRawSync } from "node:zlib";
import { join } from "node:path";

export { A };

// Exit status CTest reads as "skipped" (SKIP_RETURN_CODE).
export const SKIP = 77;

export const hex = (u8) => Buffer.from(u8).toString("hex");
export const fromHex = (s) => new Uint8Array(Buffer.from(s, "hex"));

export function environment() {
  const build = process.env.ORVEL_BUILD_DIR || tmpdir();
  return {
    amdoc: process.env.AMDOC || "",
    fixtures: process.env.ORVEL_FIXTURES_DIR || new URL("../../../shared/fixtures", import.meta.url).pathname,
    generated: process.env.ORVEL_GENERATED_DIR || join(build, "fixtures"),
    build,
    runner: process.env.SCRIPT_RUNNER || "",
  };
}

// "COUNTER@ACTOR" ordered by counter, then actor bytes (hex of equal-width
// bytes sorts as the bytes do).
export function compareOpIds(a, b) {
  const [ca, aa] = splitId(a);
  const [cb, ab] = splitId(b);
  if (ca !== cb) return ca < cb ? -1 : 1;
  return aa < ab ? -1 : aa > ab ? 1 : 0;
}

function splitId(id) {
  const at = id.indexOf("@");
  return [BigInt(id.slice(0, at)), id.slice(at + 1)];
}

// One entry of the low-level handle's getAll: [datatype, value, id] for a
// scalar, [objtype, objid] for an object.
function entryValue(h, entry, heads) {
  const [type] = entry;
  if (type === "map" || type === "list" || type === "text" || type === "table") {
    const id = entry[1];
    return { id, type: type === "table" ? "map" : type, value: objectValue(h, id, type, heads) };
  }
  const [, v, id] = entry;
  switch (type) {
    case "str":
      return { id, type, value: v };
    case "int":
    case "uint":
    case "counter":
      return { id, type, value: String(v) };
    case "timestamp":
      return { id, type, value: String(v instanceof Date ? v.getTime() : v) };
    case "f64":
      return { id, type, value: v };
    case "boolean":
      return { id, type: "bool", value: v };
    case "null":
      return { id, type, value: null };
    case "bytes":
      return { id, type, value: hex(v) };
    default:
      return { id, type: "unknown", value: v instanceof Uint8Array ? hex(v) : String(v) };
  }
}

// The values at one key or index, as `amdoc dump` lists them.
export function concurrent(h, obj, prop, heads) {
  const all = heads ? h.getAll(obj, prop, heads) : h.getAll(obj, prop);
  return all
    .map((e) => entryValue(h, e, heads))
    .sort((a, b) => compareOpIds(a.id, b.id));
}

function objectValue(h, obj, type, heads) {
  if (type === "text") return heads ? h.text(obj, heads) : h.text(obj);
  if (type === "list") {
    const n = heads ? h.length(obj, heads) : h.length(obj);
    const out = [];
    for (let i = 0; i < n; i++) out.push(concurrent(h, obj, i, heads));
    return out;
  }
  // Null prototype: a key named "__proto__" stays an ordinary key.
  const out = Object.create(null);
  for (const k of heads ? h.keys(obj, heads) : h.keys(obj)) out[k] = concurrent(h, obj, k, heads);
  return out;
}

// The reference's view of a document, shaped as `amdoc dump [--at HEADS]`
// prints it. `doc` is a proxy document or a low-level handle.
export function dump(doc, heads) {
  const h = typeof doc.getHeads === "function" && typeof doc.getAll === "function" ? doc : A.getBackend(doc);
  const stats = h.stats();
  return {
    heads: heads ? [...heads].sort() : h.getHeads(),
    changes: stats.numChanges,
    ops: stats.numOps,
    actors: stats.numActors,
    root: objectValue(h, "_root", "map", heads),
  };
}

// JSON text with object keys sorted, so two dumps compare as strings whatever
// order each side wrote its keys in.
export function canonical(v) {
  return JSON.stringify(v, (_k, x) => {
    if (x && typeof x === "object" && !Array.isArray(x)) {
      const out = Object.create(null);
      for (const k of Object.keys(x).sort()) out[k] = x[k];
      return out;
    }
    return x;
  });
}

// Where two JSON values first differ, as a path and both sides.
export function firstDifference(a, b, path = "") {
  if (canonical(a) === canonical(b)) return null;
  const bothArrays = Array.isArray(a) && Array.isArray(b);
  const bothObjects = a && b && typeof a === "object" && typeof b === "object" && !Array.isArray(a) && !Array.isArray(b);
  if (bothArrays) {
    for (let i = 0; i < Math.max(a.length, b.length); i++) {
      const d = firstDifference(a[i], b[i], `${path}[${i}]`);
      if (d) return d;
    }
  } else if (bothObjects) {
    for (const k of [...new Set([...Object.keys(a), ...Object.keys(b)])].sort()) {
      const d = firstDifference(a[k], b[k], `${path}.${JSON.stringify(k)}`);
      if (d) return d;
    }
  }
  const show = (x) => (x === undefined ? "(missing)" : canonical(x).slice(0, 400));
  return `${path || "(top)"}: reference ${show(a)} / ours ${show(b)}`;
}

// Runs a built tool; never throws for a non-zero exit.
export function run(program, args, input) {
  const r = spawnSync(program, args, { input, maxBuffer: 1 << 30, encoding: "utf8" });
  if (r.error) return { status: -1, stdout: "", stderr: String(r.error) };
  return { status: r.status ?? -1, signal: r.signal, stdout: r.stdout, stderr: r.stderr };
}

export function runAmdoc(args) {
  return run(environment().amdoc, args);
}

export function tempDir(prefix = "orvel-oracle-") {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  process.on("exit", () => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// mulberry32: small, fast and the same on every platform.
export function prng(seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (n) => Math.floor(next() * n), // 0 .. n-1
    range: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    chance: (p) => next() < p,
    pick: (arr) => arr[Math.floor(next() * arr.length)],
    bigint: (bits) => {
      let v = 0n;
      for (let i = 0; i < bits; i += 16) v = (v << 16n) | BigInt(Math.floor(next() * 65536));
      return v & ((1n << BigInt(bits)) - 1n);
    },
  };
}

// Reads the outline of the first chunk of a saved document (header, actor
// and head tables, column metadata) so a byte mismatch can be named by the
// column it falls in. Not a validating reader.
export function chunkOutline(bytes) {
  const b = Uint8Array.from(bytes);
  let i = 8;
  const uleb = () => {
    let r = 0n;
    let s = 0n;
    let x;
    do {
      x = b[i++];
      r |= BigInt(x & 0x7f) << s;
      s += 7n;
    } while (x & 0x80 && i < b.length);
    return Number(r);
  };
  const sections = [];
  const mark = (name, from) => sections.push({ name, from, to: i });
  let from = i;
  const type = b[i++];
  uleb();
  mark("chunk header", 0);
  if (type !== 0) return sections;
  from = i;
  const actors = uleb();
  for (let k = 0; k < actors; k++) {
    const len = uleb(); // read before `i +=` takes i's value
    i += len;
  }
  mark("actors", from);
  from = i;
  const heads = uleb();
  i += 32 * heads;
  mark("heads", from);
  const columns = (label) => {
    const start = i;
    const n = uleb();
    const out = [];
    for (let k = 0; k < n; k++) out.push({ spec: uleb(), len: uleb() });
    sections.push({ name: `${label} column metadata`, from: start, to: i });
    return out;
  };
  const changeCols = columns("change");
  const opCols = columns("op");
  for (const [label, cols] of [["change", changeCols], ["op", opCols]]) {
    for (const c of cols) {
      from = i;
      i += c.len;
      mark(`${label} column ${c.spec >> 4} (spec ${c.spec})`, from);
    }
  }
  from = i;
  i = b.length;
  mark("head indexes and rest", from);
  return sections;
}

// Names the part of a document chunk where two saves first differ.
export function describeByteDifference(want, got) {
  let at = 0;
  while (at < want.length && at < got.length && want[at] === got[at]) at++;
  const where = (bytes) => chunkOutline(bytes).find((s) => at >= s.from && at < s.to)?.name ?? "past the end";
  const w = chunkOutline(want);
  const g = chunkOutline(got);
  // The first section whose length or bytes differ says more than the offset
  // once an earlier length has shifted everything.
  let section = "";
  for (let k = 0; k < Math.min(w.length, g.length); k++) {
    const a = Buffer.from(want.slice(w[k].from, w[k].to));
    const c = Buffer.from(got.slice(g[k].from, g[k].to));
    if (k > 0 && (w[k].name !== g[k].name || Buffer.compare(a, c) !== 0)) {
      section = `; first differing section: reference ${w[k].name} (${a.length} bytes) / ours ${g[k].name} (${c.length} bytes)`;
      break;
    }
  }
  return `${got.length} bytes, reference ${want.length}; first difference at byte ${at} (${where(want)})${section}`;
}

// Compares two compressed saves by what they hold: the same columns, each
// DEFLATEd or not alike, with the same bytes once inflated. The DEFLATE
// streams themselves may differ. Returns the first problem or null.
export function compressedDifference(want, got) {
  const w = chunkOutline(want);
  const g = chunkOutline(got);
  const names = (o) => o.map((s) => s.name).join(", ");
  if (names(w) !== names(g)) return `column layout differs: reference [${names(w)}] / ours [${names(g)}]`;
  for (let k = 1; k < w.length; k++) {
    if (w[k].name.endsWith("metadata")) continue;
    let a = Buffer.from(want.slice(w[k].from, w[k].to));
    let c = Buffer.from(got.slice(g[k].from, g[k].to));
    const spec = /spec (\d+)/.exec(w[k].name);
    if (spec && Number(spec[1]) & 8) {
      try {
        [a, c] = [inflateRawSync(a), inflateRawSync(c)];
      } catch (e) {
        return `${w[k].name} does not inflate: ${e.message}`;
      }
    }
    if (Buffer.compare(a, c) !== 0) return `${w[k].name} holds other bytes`;
  }
  return null;
}
