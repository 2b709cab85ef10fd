// Writes the list-document fixtures of the list tests into list/tests/data.
// Every document is made with fixed actors and no change times, so running
// the script again gives the same bytes.
//   node tests/oracle/make_list_fixtures.mjs
import * as A from "@automerge/automerge";
import { mkdirSync, writeFileSync } from "node:fs";

const out = new URL("../../list/tests/data/", import.meta.url).pathname;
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

// --- List documents -------------------------------------------------------

const LIST_ID = "7d0c4f8e-2b1a-4c3d-9e8f-0a1b2c3d4e5f";
const TOKEN = "0123456789abcdef0123456789abcdef";
const PRINT = "ab".repeat(32);

const schedule = (due, extra = {}) =>
  JSON.stringify({ due_at: due, timezone: "Europe/London", repeat: "none", anchor_due: due, sequence_base: 0, alarm: "on", ...extra });
const transition = (fields) =>
  JSON.stringify({ due_at: null, repeat: "none", periods: 0, completed_at: null, cancelled: false, ...fields });
const receipt = (sequence, at) => JSON.stringify({ sequence, at });

// The one change every device makes to create a series object.
function seriesChange(id) {
  const h = backend("orvel/task-map/v1/" + id);
  h.putObject("_root", id, {});
  h.commit(null, 0);
  return h.saveNoCompress();
}
const objectOf = (h, id) => h.getWithType("_root", id)[1];
function fork(h, name) {
  const f = backend(name);
  f.loadIncremental(h.saveNoCompress());
  return f;
}
const merge = (into, from) => into.loadIncremental(from.saveNoCompress());

{
  const one = backend("device-1");
  one.put("_root", "_list:id", LIST_ID, "str");
  one.put("_root", "_list:name", "Groceries", "str");
  one.commit(null, 0);
  for (const id of ["alpha", "beta", "draft1"]) one.loadIncremental(seriesChange(id));
  const two = fork(one, "device-2");

  // alpha: concurrent creation times, completion records and receipts.
  let a = objectOf(one, "alpha");
  one.put(a, "title", "Buy milk", "str");
  one.put(a, "description", "", "str");
  one.put(a, "schedule", schedule(86400), "str");
  one.put(a, "created_at", 900, "int");
  one.put(a, "c:86400", transition({ completed_at: 100 }), "str");
  one.put(a, "d:86400", receipt(3, 100), "str");
  one.put(a, "x:86400", receipt(3, 150), "str");
  one.put(a, "deleted:" + TOKEN, PRINT, "str");
  one.commit(null, 0);
  a = objectOf(two, "alpha");
  two.put(a, "created_at", 800, "int");
  two.put(a, "c:86400", transition({ completed_at: 50, cancelled: true }), "str");
  two.put(a, "d:86400", receipt(2, 200), "str");
  two.put(a, "restored:deleted:" + TOKEN, true, "boolean");
  two.commit(null, 0);
  merge(one, two);

  // beta: a daily task completed once, its next occurrence open.
  const b = objectOf(one, "beta");
  one.put(b, "title", "Water plants", "str");
  one.put(b, "description", "- [ ] front room", "str");
  one.put(b, "schedule", schedule(86400, { repeat: "daily" }), "str");
  one.put(b, "created_at", 1000, "int");
  one.put(b, "c:86400", transition({ due_at: 172800, repeat: "daily", periods: 1, completed_at: 1200 }), "str");
  one.put(b, "advanced", true, "boolean");
  one.put(b, "advancement", true, "boolean");
  one.put(b, "r1/title", "Water plants", "str");
  one.put(b, "r1/description", "- [ ] front room", "str");
  one.put(b, "r1/schedule", schedule(172800, { repeat: "daily", anchor_due: 86400 }), "str");
  one.put(b, "r1/created_at", 1000, "int");
  one.put(b, "r1/notification_epoch", 1032, "uint");
  one.commit(null, 0);

  // draft1: an open shared draft.
  const d = objectOf(one, "draft1");
  for (const [k, v] of [["draft:title", "Plan trip"], ["draft:description", ""], ["draft:transcript", ""],
    ["draft:due", "2030-05-01T09:30"], ["draft:repeat", "none"], ["draft:alarm", "on"]]) one.put(d, k, v, "str");
  one.put(d, "draft:manualDue", false, "boolean");
  one.commit(null, 0);

  one.emptyChange("orvel:task-order:v1:e:2\n[\"beta_r1\",\"alpha\"]", 0);
  write("list_valid.automerge", one.saveNoCompress());
}

{
  // Values a task reader must resolve but validation refuses.
  const one = backend("device-1");
  one.loadIncremental(seriesChange("gamma"));
  const two = fork(one, "device-2");
  const g1 = objectOf(one, "gamma");
  one.put(g1, "title", "Call", "str");
  one.put(g1, "description", "", "str");
  one.put(g1, "schedule", schedule(86400), "str");
  one.put(g1, "created_at", 15, "int");
  one.put(g1, "notification_epoch", 5, "uint");
  one.put(g1, "d:3600", receipt(9, 3000), "str");
  one.commit(null, 0);
  const g2 = objectOf(two, "gamma");
  two.put(g2, "created_at", 12.9, "f64");
  two.put(g2, "notification_epoch", 2 ** 32 + 7, "uint");
  two.commit(null, 0);
  merge(one, two);
  write("list_concurrent_numbers.automerge", one.saveNoCompress());
}

for (const [name, key] of [["list_key_r07", "r07/title"], ["list_key_r4096", "r4096/created_at"]]) {
  const h = backend("device-1");
  h.loadIncremental(seriesChange("task"));
  const t = objectOf(h, "task");
  h.put(t, "title", "T", "str");
  h.put(t, "description", "", "str");
  h.put(t, "schedule", schedule(86400), "str");
  h.put(t, "created_at", 10, "int");
  h.put(t, key, key.endsWith("created_at") ? 10 : "x", key.endsWith("created_at") ? "int" : "str");
  h.commit(null, 0);
  write(name + ".automerge", h.saveNoCompress());
}
