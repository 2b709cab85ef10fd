// Writes the documents the format tests load into OUT/valid (small files, also
// the fuzzers' seeds) and OUT/corpus (large histories). Every document comes
// from fixed actors, fixed times and a seeded PRNG, so the bytes are the same
// on every run.
//   node tests/oracle/make_documents.mjs OUT
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateRawSync } from "node:zlib";
import { A, prng } from "./lib.mjs";

const out = process.argv[2];
if (!out) {
  console.error("usage: make_documents.mjs OUT");
  process.exit(2);
}
for (const dir of ["valid", "corpus"]) {
  rmSync(join(out, dir), { recursive: true, force: true });
  mkdirSync(join(out, dir), { recursive: true });
}
const write = (path, parts) => writeFileSync(join(out, path), Buffer.concat([parts].flat().map((p) => Buffer.from(p))));
const handle = (actor) => A.getBackend(A.init({ actor }));

// --- valid: small documents, one trait each ---------------------------------

// Every value kind and object type in one change, at time 0 without a message.
{
  const h = handle("aa".repeat(16));
  h.put("_root", "str", "emoji 😀 and ü", "str");
  h.put("_root", "empty", "", "str");
  h.put("_root", "int", -4, "int");
  h.put("_root", "int_min", -(2n ** 63n), "int");
  h.put("_root", "int_max", 2n ** 63n - 1n, "int");
  h.put("_root", "uint", 2n ** 64n - 1n, "uint");
  h.put("_root", "f64", 3.14159267, "f64");
  h.put("_root", "tiny", 5e-324, "f64");
  h.put("_root", "bytes", new Uint8Array([0xde, 0xad, 0x00, 0xff]), "bytes");
  h.put("_root", "true", true, "boolean");
  h.put("_root", "false", false, "boolean");
  h.put("_root", "null", null, "null");
  h.put("_root", "counter", 5, "counter");
  h.put("_root", "timestamp", 1700000000123, "timestamp");
  h.put("_root", "before_1970", -86400000, "timestamp");
  h.put("_root", "😀 key", "astral key", "str");
  const text = h.putObject("_root", "text", "");
  h.splice(text, 0, 0, "🇬🇧👨‍👩‍👧‍👦😀");
  const list = h.putObject("_root", "list", []);
  h.insert(list, 0, 1, "int");
  h.insert(list, 1, "two", "str");
  h.insert(list, 2, null, "null");
  h.insertObject(list, 3, { nested: "map" });
  h.putObject("_root", "map", { inner: { deeper: [true] } });
  h.commit(null, 0);
  write("valid/values.automerge", h.saveNoCompress());
}

// {"a": {"a": "b"}} in two changes, as change chunks: in order, in reverse
// order (the first read waits for its dependency) and DEFLATEd (type 2).
{
  const h = handle("bb".repeat(16));
  const a = h.putObject("_root", "a", {});
  h.commit(null, 0);
  h.put(a, "a", "b", "str");
  h.commit("second", 1700000000);
  const changes = h.getChanges([]);
  write("valid/two_changes.automerge", changes);
  write("valid/two_changes_reversed.automerge", [...changes].reverse());
  write("valid/two_changes_compressed.automerge", changes.map(compressChange));
}

// A lone counter change chunk.
{
  const h = handle("cc".repeat(16));
  h.put("_root", "a", 2000, "counter");
  h.commit(null, 0);
  write("valid/counter.automerge", h.getChanges([]));
}

// The empty document, and a history of empty changes.
{
  write("valid/empty.automerge", handle("dd".repeat(16)).saveNoCompress());
  const h = handle("dd".repeat(16));
  h.emptyChange("first", 1);
  h.emptyChange(null, 2);
  h.put("_root", "after", "empty changes", "str");
  h.commit(null, 3);
  write("valid/empty_changes.automerge", h.saveNoCompress());
}

// Two actors on text with marks (expanding and not), an unmark, counters,
// deletes, a list and conflicting values.
{
  const a = handle("01".repeat(8));
  const text = a.putObject("_root", "text", "");
  a.splice(text, 0, 0, "hello world");
  a.put("_root", "n", 1, "counter");
  const m = a.putObject("_root", "m", { a: 1 });
  a.commit("text", 5);
  a.mark(text, { start: 0, end: 5, expand: "both" }, "bold", true, "boolean");
  a.mark(text, { start: 2, end: 8, expand: "none" }, "link", "https://example.org", "str");
  a.increment("_root", "n", 4);
  a.delete(m, "a");
  a.commit(null, 6);
  const b = a.fork("02".repeat(8));
  b.splice(text, 3, 4, "ABC");
  b.unmark(text, { start: 1, end: 3, expand: "after" }, "bold");
  b.putObject("_root", "list", [1, 2.5, null, "s"]);
  b.put("_root", "title", "theirs", "str");
  b.commit(null, 7);
  a.splice(text, 0, 1, "J");
  a.increment("_root", "n", -2);
  a.put("_root", "title", "ours", "str");
  a.commit(null, 8);
  a.merge(b);
  const list = a.get("_root", "list");
  a.delete(list, 1);
  a.insert(list, 0, true, "boolean");
  a.commit(null, 9);
  write("valid/marks.automerge", a.saveNoCompress());
}

// Three actors editing a map and a list for a few rounds, merging in turns,
// so changes have one to three dependencies.
{
  const g = prng(49);
  const reps = ["0a", "0b0b", "0c0c0c"].map((actor) => handle(actor.padEnd(32, "0")));
  const list = reps[0].putObject("_root", "items", []);
  reps[0].commit(null, 0);
  for (const r of reps.slice(1)) r.merge(reps[0]);
  for (let round = 0; round < 12; round++) {
    for (const r of reps) {
      const n = r.length(list);
      if (n > 2 && g.chance(0.3)) r.delete(list, g.int(n));
      else r.insert(list, g.int(n + 1), `item ${round}`, "str");
      r.put("_root", `k${g.int(6)}`, g.int(1000), "int");
      r.commit(null, round);
    }
    const [x, y] = [g.int(3), g.int(3)];
    if (x !== y) reps[x].merge(reps[y]);
  }
  for (const r of reps.slice(1)) reps[0].merge(r);
  write("valid/history.automerge", reps[0].saveNoCompress());
}

// A document chunk followed by change chunks made after it.
{
  const h = handle("ee".repeat(16));
  const text = h.putObject("_root", "text", "");
  h.splice(text, 0, 0, "base");
  h.commit(null, 0);
  const base = h.saveNoCompress();
  const heads = h.getHeads();
  for (let i = 0; i < 5; i++) {
    h.splice(text, 4 + i, 0, String(i));
    h.commit(null, i);
  }
  write("valid/document_then_changes.automerge", [base, ...h.getChanges(heads)]);
}

// Columns of 256 bytes and more are DEFLATEd by the compressed save.
{
  const h = handle("ff".repeat(16));
  for (let i = 0; i < 60; i++) h.put("_root", `key ${i}`, `value ${i * 7919}`, "str");
  h.commit(null, 0);
  write("valid/compressed.automerge", h.save());
}

// --- corpus: long histories --------------------------------------------------

// A typing trace: one actor types about 30,000 words, ten keystrokes a
// change, with backspaces, jumps of the cursor and pasted paragraphs, into a
// text of some 400,000 characters.
{
  const g = prng(1851);
  const h = handle("a1".repeat(16));
  const text = h.putObject("_root", "text", "");
  const words = ["call", "me", "the", "whale", "sea", "ship", "and", "of", "a", "to", "in", "🐳", "ñandú", "\n"];
  let cursor = 0;
  let length = 0;
  for (let change = 0; change < 3000; change++) {
    for (let key = 0; key < 10; key++) {
      if (length > 0 && g.chance(0.05)) {
        cursor = g.int(length + 1);
      } else if (g.chance(0.01)) {
        const paragraph = `${g.pick(words)} `.repeat(g.range(100, 400)) + "\n";
        h.splice(text, cursor, 0, paragraph);
        cursor += Array.from(paragraph).length;
        length += Array.from(paragraph).length;
      } else if (cursor > 0 && g.chance(0.08)) {
        h.splice(text, cursor - 1, 1);
        cursor--;
        length--;
      } else {
        const word = g.pick(words) + " ";
        h.splice(text, cursor, 0, word);
        const n = Array.from(word).length;
        cursor += n;
        length += n;
      }
    }
    h.commit(null, 1700000000 + change);
  }
  write("corpus/typing.automerge", h.save());
}

// Six actors editing text, a list, nested maps and counters, merging with
// each other at random, so the history has many concurrent branches.
{
  const g = prng(2023);
  const reps = [];
  const first = handle("b0".repeat(16));
  const text = first.putObject("_root", "notes", "");
  const list = first.putObject("_root", "tasks", []);
  first.put("_root", "edits", 0, "counter");
  first.commit("start", 0);
  reps.push(first);
  for (let i = 1; i < 6; i++) reps.push(first.fork(`b${i}`.repeat(16)));
  for (let round = 0; round < 250; round++) {
    for (const r of reps) {
      if (!g.chance(0.6)) continue;
      const length = r.length(text);
      const at = g.int(length + 1);
      if (length > 10 && g.chance(0.3)) r.splice(text, Math.min(at, length - 3), 3);
      else r.splice(text, at, 0, g.pick(["ab", "ü", "😀", " note ", "\n"]));
      const n = r.length(list);
      if (g.chance(0.4)) {
        const task = r.insertObject(list, g.int(n + 1), { title: `t${round}`, done: false });
        r.put(task, "due", 1700000000000 + round, "timestamp");
      } else if (n > 0) {
        const item = r.getWithType(list, g.int(n));
        if (item && item[0] === "map") r.put(item[1], "done", g.chance(0.5), "boolean");
        else if (n > 5) r.delete(list, g.int(n));
      }
      r.increment("_root", "edits", 1);
      r.put("_root", g.pick(["title", "colour", "owner"]), `v${round}`, "str");
      r.commit(g.chance(0.2) ? `round ${round}` : null, 1700000000 + round);
    }
    for (let k = 0; k < 2; k++) {
      const [x, y] = [g.int(6), g.int(6)];
      if (x !== y) reps[x].merge(reps[y]);
    }
  }
  for (const r of reps.slice(1)) reps[0].merge(r);
  write("corpus/actors.automerge", reps[0].saveNoCompress());
  write("corpus/actors_compressed.automerge", reps[0].save());
}

// A document chunk followed by 12,000 change chunks, each one keystroke.
{
  const h = handle("c1");
  const text = h.putObject("_root", "essay", "");
  h.splice(text, 0, 0, "Title\n");
  h.commit(null, 0);
  const base = h.saveNoCompress();
  const heads = h.getHeads();
  const sentence = Array.from("It was a bright cold day in April, and the clocks were striking thirteen. ");
  for (let i = 0; i < 12000; i++) {
    h.splice(text, 6 + i, 0, sentence[i % sentence.length]);
    h.commit(null, 1700000000 + i);
  }
  write("corpus/changes.automerge", [base, ...h.getChanges(heads)]);
}

// A long list with objects nested forty maps deep and large strings.
{
  const g = prng(7);
  const h = handle("d1".repeat(16));
  const list = h.putObject("_root", "rows", []);
  for (let i = 0; i < 8000; i++) {
    const n = h.length(list);
    if (n > 0 && g.chance(0.1)) h.delete(list, g.int(n));
    else if (g.chance(0.5)) h.insert(list, g.int(n + 1), i, "int");
    else h.insert(list, g.int(n + 1), `row ${i}`, "str");
    if (i % 500 === 499) h.commit(null, i);
  }
  let deep = "_root";
  for (let depth = 0; depth < 40; depth++) deep = h.putObject(deep, `level ${depth}`, { depth });
  for (let i = 0; i < 4; i++) h.put("_root", `blob ${i}`, String.fromCharCode(97 + i).repeat(40000), "str");
  h.commit(null, 8000);
  write("corpus/structure.automerge", h.saveNoCompress());
}

// A type-2 chunk: the change's contents DEFLATEd, its checksum kept.
function compressChange(chunk) {
  const bytes = Buffer.from(chunk);
  let i = 9;
  let length = 0;
  for (let shift = 0; ; shift += 7) {
    const b = bytes[i++];
    length += (b & 0x7f) * 2 ** shift;
    if (!(b & 0x80)) break;
  }
  const contents = deflateRawSync(bytes.subarray(i, i + length));
  return Buffer.concat([bytes.subarray(0, 8), Buffer.from([2]), uleb(contents.length), contents]);
}

function uleb(n) {
  const out = [];
  do {
    let b = n % 128;
    n = Math.floor(n / 128);
    if (n) b |= 0x80;
    out.push(b);
  } while (n);
  return Buffer.from(out);
}
