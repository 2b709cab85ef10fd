// Writes the hostile files of the format tests into crdt/tests/data/invalid:
// small documents made by the reference, then broken in one place each. The
// script checks that the reference refuses every one. Fixed actors and times
// make the bytes the same on every run.
//   node tests/oracle/make_refused_documents.mjs
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { A } from "./lib.mjs";

const out = new URL("../../crdt/tests/data/invalid/", import.meta.url).pathname;
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

function write(name, bytes) {
  let refused = false;
  try {
    A.load(new Uint8Array(bytes));
  } catch {
    refused = true;
  }
  if (!refused) throw new Error(`${name}: the reference loads it`);
  writeFileSync(out + name, bytes);
}

// --- bytes ------------------------------------------------------------------

function uleb(n) {
  let v = BigInt(n);
  const bytes = [];
  do {
    let b = Number(v & 0x7fn);
    v >>= 7n;
    if (v) b |= 0x80;
    bytes.push(b);
  } while (v);
  return Buffer.from(bytes);
}

class Reader {
  constructor(bytes, at = 0) {
    this.b = bytes;
    this.i = at;
  }
  uleb() {
    let v = 0n;
    for (let shift = 0n; ; shift += 7n) {
      const x = this.b[this.i++];
      v |= BigInt(x & 0x7f) << shift;
      if (!(x & 0x80)) return Number(v);
    }
  }
  sleb() {
    for (;;) if (!(this.b[this.i++] & 0x80)) return;
  }
  take(n) {
    this.i += n;
    return this.b.subarray(this.i - n, this.i);
  }
  columns() {
    const specs = [];
    for (let n = this.uleb(); n > 0; n--) specs.push({ spec: this.uleb(), length: this.uleb() });
    return specs;
  }
}

function chunk(type, contents) {
  const header = Buffer.concat([Buffer.from([type]), uleb(contents.length)]);
  const checksum = createHash("sha256").update(header).update(contents).digest().subarray(0, 4);
  return Buffer.concat([Buffer.from("856f4a83", "hex"), checksum, header, contents]);
}

function contentsOf(file) {
  const r = new Reader(Buffer.from(file), 9);
  const length = r.uleb();
  return Buffer.from(r.take(length));
}

const columnBytes = (cols) => Buffer.concat([uleb(cols.length), ...cols.flatMap((c) => [uleb(c.spec), uleb(c.data.length)])]);
const columnData = (cols) => Buffer.concat(cols.map((c) => c.data));

// A document chunk as its tables and columns; `bytes()` writes it back.
function documentParts(file) {
  const b = contentsOf(file);
  const r = new Reader(b);
  for (let n = r.uleb(); n > 0; n--) r.take(r.uleb());
  r.take(32 * r.uleb());
  const tables = b.subarray(0, r.i);
  const changeSpecs = r.columns();
  const opSpecs = r.columns();
  const read = (specs) => specs.map(({ spec, length }) => ({ spec, data: Buffer.from(r.take(length)) }));
  const parts = { tables, changeCols: read(changeSpecs), opCols: read(opSpecs) };
  parts.rest = b.subarray(r.i);
  parts.bytes = () =>
    chunk(0, Buffer.concat([parts.tables, columnBytes(parts.changeCols), columnBytes(parts.opCols),
      columnData(parts.changeCols), columnData(parts.opCols), parts.rest]));
  return parts;
}

// A change chunk as its header fields and op columns.
function changeParts(file) {
  const b = contentsOf(file);
  const r = new Reader(b);
  r.take(32 * r.uleb());
  r.take(r.uleb());
  r.uleb();
  r.uleb();
  r.sleb();
  r.take(r.uleb());
  for (let n = r.uleb(); n > 0; n--) r.take(r.uleb());
  const header = b.subarray(0, r.i);
  const specs = r.columns();
  const parts = { header, cols: specs.map(({ spec, length }) => ({ spec, data: Buffer.from(r.take(length)) })) };
  parts.rest = b.subarray(r.i);
  parts.bytes = () => chunk(1, Buffer.concat([parts.header, columnBytes(parts.cols), columnData(parts.cols), parts.rest]));
  return parts;
}

const column = (cols, spec) => cols.find((c) => (c.spec & ~8) === spec);

// --- documents to break -------------------------------------------------------

const handle = (actor) => A.getBackend(A.init({ actor }));

// Two actors, a merge, a text and a counter.
const doc = (() => {
  const a = handle("0a".repeat(16));
  const text = a.putObject("_root", "text", "");
  a.splice(text, 0, 0, "hello");
  a.put("_root", "n", 2000, "counter");
  a.commit(null, 0);
  const b = a.fork("0b".repeat(16));
  b.splice(text, 5, 0, " world");
  b.increment("_root", "n", 1);
  b.commit("theirs", 1);
  a.put("_root", "title", "ours", "str");
  a.commit(null, 2);
  a.merge(b);
  return Buffer.from(a.saveNoCompress());
})();

// One change: a counter of 2000 set at the root.
const counterChange = (() => {
  const h = handle("0c".repeat(16));
  h.put("_root", "a", 2000, "counter");
  h.commit(null, 0);
  return Buffer.from(h.getChanges([])[0]);
})();

// --- the files -------------------------------------------------------------

// Containers.
write("truncated_header.automerge", doc.subarray(0, 10));
write("truncated_contents.automerge", doc.subarray(0, doc.length - 5));
{
  const bytes = Buffer.from(doc);
  bytes[5] ^= 0x01;
  write("wrong_checksum.automerge", bytes);
}
{
  const bytes = Buffer.from(doc);
  bytes[0] = 0x86;
  write("wrong_magic.automerge", bytes);
}
write("unknown_chunk_type.automerge", chunk(9, contentsOf(doc)));
write("document_then_garbage.automerge", Buffer.concat([doc, Buffer.from("85", "hex")]));

// Values.
{
  const c = changeParts(counterChange);
  column(c.cols, 86).data = Buffer.from([0x7f, 0x38]); // counter, 3 bytes
  column(c.cols, 87).data = Buffer.from([0xd0, 0x8f, 0x00]); // 2000 with a needless zero byte
  write("overlong_leb128.automerge", c.bytes());
}
{
  const c = changeParts(counterChange);
  column(c.cols, 86).data = Buffer.from([0x7f, 0x18]); // counter, 1 byte; the raw column holds 2
  write("value_longer_than_its_metadata.automerge", c.bytes());
}
{
  const c = changeParts(counterChange);
  column(c.cols, 66).data = Buffer.from([0x7f, 48]);
  write("unknown_action.automerge", c.bytes());
}
{
  const c = changeParts(counterChange);
  c.cols.reverse();
  write("change_columns_out_of_order.automerge", c.bytes());
}
{
  const c = changeParts(counterChange);
  column(c.cols, 21).spec |= 8;
  write("change_column_deflated.automerge", c.bytes());
}

// Document columns.
{
  const d = documentParts(doc);
  column(d.opCols, 33).data = Buffer.from([0x7f, 0x05, ...column(d.opCols, 33).data.subarray(2)]);
  write("actor_out_of_range.automerge", d.bytes());
}
{
  const d = documentParts(doc);
  const keys = column(d.opCols, 21);
  keys.spec |= 8;
  keys.data = Buffer.from("not a deflate stream");
  write("corrupt_deflate.automerge", d.bytes());
}
{
  const d = documentParts(doc);
  const i = d.opCols.indexOf(column(d.opCols, 52));
  [d.opCols[i], d.opCols[i + 1]] = [d.opCols[i + 1], d.opCols[i]];
  write("op_columns_out_of_order.automerge", d.bytes());
}
{
  const d = documentParts(doc);
  const actions = column(d.opCols, 66);
  actions.data = actions.data.subarray(0, actions.data.length - 1);
  write("column_shorter_than_its_rows.automerge", d.bytes());
}
{
  // Two dependencies for each of the second and third changes, where the
  // dependency column holds one each.
  const d = documentParts(doc);
  const deps = column(d.changeCols, 64);
  if (!deps.data.equals(Buffer.from([0x7f, 0x00, 0x02, 0x01]))) throw new Error("dependency counts are not as expected");
  deps.data = Buffer.from([0x7f, 0x00, 0x02, 0x02]);
  write("dependencies_beyond_their_column.automerge", d.bytes());
}
{
  // The first op's counter as 2^32 + 1.
  const d = documentParts(doc);
  const ids = column(d.opCols, 35);
  const first = new Reader(ids.data);
  first.uleb();
  const rest = ids.data.subarray(first.i);
  const second = new Reader(rest);
  second.sleb();
  ids.data = Buffer.concat([Buffer.from([0x7f]), Buffer.from([0x81, 0x80, 0x80, 0x80, 0x10]), rest.subarray(second.i)]);
  write("op_counter_beyond_32_bits.automerge", d.bytes());
}
{
  // The last change's max op one higher: its rebuilt chunk hashes to another head.
  const d = documentParts(doc);
  const maxOps = column(d.changeCols, 19);
  maxOps.data = Buffer.from(maxOps.data);
  maxOps.data[maxOps.data.length - 1] += 1;
  write("max_op_off_by_one.automerge", d.bytes());
}
{
  const d = documentParts(doc);
  d.tables = Buffer.from(d.tables);
  d.tables[d.tables.length - 1] ^= 0xff;
  write("wrong_head.automerge", d.bytes());
}

// Changes the reference's encoder writes but no reader may accept.
{
  const change = A.decodeChange(counterChange);
  change.startOp = 2 ** 32;
  write("start_op_beyond_32_bits.automerge", Buffer.from(A.encodeChange(change)));
}
{
  // A mark whose end comes before its beginning in the text. The reference
  // applies such a change but refuses the document it saves from it.
  const h = handle("0d".repeat(16));
  const text = h.putObject("_root", "text", "");
  h.splice(text, 0, 0, "abcdef");
  h.commit(null, 0);
  h.mark(text, { start: 1, end: 4, expand: "none" }, "bold", true, "boolean");
  h.commit(null, 1);
  const [first, second] = h.getChanges([]);
  const marks = A.decodeChange(second);
  const [begin, end] = marks.ops;
  [begin.elemId, end.elemId] = [end.elemId, begin.elemId];
  const broken = A.loadIncremental(A.init(), Buffer.concat([first, A.encodeChange(marks)]));
  write("mark_ends_before_it_begins.automerge", Buffer.from(A.getBackend(broken).saveNoCompress()));
}
