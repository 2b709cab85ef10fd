// The reference side of the list document tests, driven by list_tests.
//   node list_oracle.mjs inspect FILE            -> JSON of the root, messages, heads
//   node list_oracle.mjs build OUT SCRIPT        -> a document built from SCRIPT
//   node list_oracle.mjs edit IN OUT SCRIPT      -> IN loaded, SCRIPT applied, saved
//   node list_oracle.mjs merge A B OUT           -> A with B merged in, saved
//   node list_oracle.mjs actors OUT N            -> N actors, one change each
// SCRIPT is JSON: {"actor": text, "changes": [{"message": text|null, "ops": [op]}]}
// where op is {"series": id} (the task map every device creates alike),
// {"obj": id|null, "key": k, "value": v, "type": "str"|"int"|"uint"|"boolean"}
// or {"obj": id|null, "delete": k}. "obj" names a series object by its root
// key, or the root when null. Every save is uncompressed and has no times.
import * as A from "@automerge/automerge";
import { readFileSync, writeFileSync } from "node:fs";

const hexOf = (text) => Buffer.from(text).toString("hex");
const read = (path) => new Uint8Array(readFileSync(path));

function handle(bytes, actor) {
  const doc = bytes ? A.load(bytes, { actor: hexOf(actor) }) : A.init({ actor: hexOf(actor) });
  return A.getBackend(doc);
}

function target(h, obj) {
  if (obj === null || obj === undefined) return "_root";
  const entry = h.getAll("_root", obj).find((e) => e[0] === "map");
  if (!entry) throw new Error(`no series object ${obj}`);
  return entry[1];
}

function apply(h, script) {
  for (const change of script.changes) {
    for (const op of change.ops) {
      if (op.series !== undefined) {
        const maker = handle(null, "orvel/task-map/v1/" + op.series);
        maker.putObject("_root", op.series, {});
        maker.commit(null, 0);
        h.loadIncremental(maker.saveNoCompress());
      } else if (op.delete !== undefined) {
        h.delete(target(h, op.obj), op.delete);
      } else {
        const value = op.type === "int" || op.type === "uint" ? Number(op.value) : op.value;
        h.put(target(h, op.obj), op.key, value, op.type);
      }
    }
    if (change.ops.some((op) => op.series === undefined)) h.commit(change.message ?? null, 0);
    else if (change.message) h.emptyChange(change.message, 0);
  }
}

function values(h, obj, key) {
  return h.getAll(obj, key).map((e) => (e[0] === "map" ? { map: e[1] } : { [e[0]]: String(e[1]) }));
}

const [command, ...args] = process.argv.slice(2);
if (command === "inspect") {
  const h = handle(read(args[0]), "inspector");
  const root = {};
  for (const key of h.keys("_root")) root[key] = values(h, "_root", key);
  const series = {};
  for (const key of h.keys("_root")) {
    const entry = h.getAll("_root", key).find((e) => e[0] === "map");
    if (entry) {
      series[key] = {};
      for (const k of h.keys(entry[1])) series[key][k] = values(h, entry[1], k);
    }
  }
  const messages = h.getChanges([]).map((c) => A.decodeChange(c).message ?? null);
  console.log(JSON.stringify({ root, series, messages, heads: h.getHeads().sort() }));
} else if (command === "build" || command === "edit") {
  const script = JSON.parse(command === "build" ? args[1] : args[2]);
  const h = handle(command === "build" ? null : read(args[0]), script.actor);
  apply(h, script);
  writeFileSync(command === "build" ? args[0] : args[1], h.saveNoCompress());
} else if (command === "merge") {
  const h = handle(read(args[0]), "oracle-merger");
  h.loadIncremental(read(args[1]));
  writeFileSync(args[2], h.saveNoCompress());
} else if (command === "actors") {
  const changes = [];
  for (let i = 0; i < Number(args[1]); i++) {
    const h = handle(null, "actor-" + i);
    h.put("_root", "k" + i, i, "int");
    h.commit(null, 0);
    changes.push(h.getLastLocalChange());
  }
  const h = handle(null, "collector");
  h.applyChanges(changes);
  writeFileSync(args[0], h.saveNoCompress());
} else {
  console.error("usage: list_oracle.mjs inspect|build|edit|merge|actors ...");
  process.exit(2);
}
