// Writes the list-document fixtures of the core tests into core/tests/data.
// Every document is made with fixed actors and no change times, so running
// the script again gives the same bytes.
//   node tests/oracle/make_list_fixtures.mjs
import * as A from "@automerge/automerge";
import { mkdirSync, writeFileSync } from "node:fs";

const out = new URL("../../core/tests/data/", import.meta.url).pathname;
mkdirSync(out, { recursive: true });
const write = (name, bytes) => writeFileSync(out + name, Buffer.from(bytes));
const actor = (text) => Buffer.from(text).toString("hex");
const backend = (name) => A.getBackend(A.init({ actor: actor(name) }));

// --- Byte pre-check -------------------------------------------------------

{
  // Two devices, a merge (so changes have dependencies) and a string column
  // long enough that a compressed save deflates it.
  const a = backend("device-a");
  a.put("_root", "note", "x".repeat(400), "str");
  a.commit(null, 0);
  const b = backend("device-b");
  b.loadIncremental(a.saveNoCompress());
  b.put("_root", "count", 3, "int");
  b.commit("second", 0);
  a.loadIncremental(b.saveNoCompress());
  a.put("_root", "done", true, "boolean");
  a.commit(null, 0);
  write("wire_plain.automerge", a.saveNoCompress());
  write("wire_compressed.automerge", a.save());
  write("wire_change.automerge", A.getLastLocalChange(A.load(a.saveNoCompress(), { actor: actor("device-a") })) ?? new Uint8Array());
}
for (const size of [82, 83]) {
  const h = A.getBackend(A.init({ actor: Buffer.alloc(size, 0x61).toString("hex") }));
  h.put("_root", "x", "hello", "str");
  h.commit(null, 0);
  write(`wire_actor${size}.automerge`, h.saveNoCompress());
}
