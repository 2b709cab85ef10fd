// Writes the account directory fixtures of the account tests into
// account/tests/data. Fixed actors and no change times, so running the
// script again gives the same bytes.
//   node tests/oracle/make_directory_fixtures.mjs
import * as A from "@automerge/automerge";
import { mkdirSync, writeFileSync } from "node:fs";

const out = new URL("../../account/tests/data/", import.meta.url).pathname;
mkdirSync(out, { recursive: true });
const write = (name, bytes) => writeFileSync(out + name, Buffer.from(bytes));
const actor = (text) => Buffer.from(text).toString("hex");
const backend = (name) => A.getBackend(A.init({ actor: actor(name) }));

const ACCOUNT = "0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01";
const OTHER = "7e2d9b40-1c3a-4f5e-9d68-0a1b2c3d4e5f";
const LIST_A = "11111111-2222-4333-8444-555555555555";
const LIST_B = "66666666-7777-4888-9999-aaaaaaaaaaaa";

// One directory written by one device: `entries` are [key, value, type].
function directory(name, entries) {
  const h = backend("directory-" + name);
  for (const [key, value, type] of entries) {
    if (type === "map") h.putObject("_root", key, {});
    else h.put("_root", key, value, type);
  }
  h.commit(null, 0);
  write(`directory_${name}.automerge`, h.saveNoCompress());
}

const base = [["account", ACCOUNT, "str"], ["anonymousStats", true, "boolean"]];
directory("valid", [...base, ["list:" + LIST_A, true, "boolean"], ["list:" + LIST_B, false, "boolean"]]);
directory("empty", base);
directory("other_account", [["account", OTHER, "str"], ["anonymousStats", true, "boolean"]]);
directory("no_account", [["anonymousStats", true, "boolean"], ["bogus", 1, "int"]]);
directory("no_stats", [["account", ACCOUNT, "str"]]);
directory("stats_text", [["account", ACCOUNT, "str"], ["anonymousStats", "true", "str"]]);
directory("stats_map", [["account", ACCOUNT, "str"], ["anonymousStats", null, "map"]]);
directory("upper_list", [...base, ["list:" + LIST_B.toUpperCase(), true, "boolean"]]);
directory("unknown_lists", [...base, ["lists", true, "boolean"]]);
directory("unknown_list", [...base, ["list", true, "boolean"]]);
directory("list_null", [...base, ["list:" + LIST_A, null, "null"]]);

// Two devices set the same "list:" key concurrently, both to true.
{
  const a = backend("directory-device-a");
  for (const [key, value, type] of base) a.put("_root", key, value, type);
  a.commit(null, 0);
  const b = backend("directory-device-b");
  b.loadIncremental(a.saveNoCompress());
  a.put("_root", "list:" + LIST_A, true, "boolean");
  a.commit(null, 0);
  b.put("_root", "list:" + LIST_A, true, "boolean");
  b.commit(null, 0);
  a.loadIncremental(b.saveNoCompress());
  if (a.getAll("_root", "list:" + LIST_A).length !== 2) throw new Error("expected a conflict");
  write("directory_conflict.automerge", a.saveNoCompress());
}
