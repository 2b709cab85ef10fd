// Every shared fixture through `amdoc` and through the reference: saved bytes,
// change metadata and values must agree, and every invalid file must be
// refused cleanly. One summary line per file; non-zero exit on any failure.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { A, SKIP, canonical, compressedDifference, describeByteDifference, dump, environment, firstDifference, runAmdoc, tempDir } from "./lib.mjs";

const env = environment();
const root = join(env.fixtures, "automerge");
if (!env.amdoc || !existsSync(env.amdoc)) {
  console.log("amdoc is not built (AMDOC unset or missing); skipping");
  process.exit(SKIP);
}
const work = tempDir();
let failures = 0;

const files = (dir) =>
  readdirSync(join(root, dir))
    .filter((f) => f.endsWith(".automerge"))
    .sort()
    .map((f) => join(dir, f));

function report(name, problems, notes) {
  if (problems.length) {
    failures++;
    console.log(`FAIL ${name}: ${problems.join("; ")}`);
  } else {
    console.log(`ok   ${name}: ${notes.join(", ")}`);
  }
}

const sameHeads = (a, b) => canonical([...a].sort()) === canonical([...b].sort());

// Ours must list each change after all of its dependencies.
function causalProblem(changes) {
  const seen = new Set();
  for (const c of changes) {
    for (const d of c.deps) if (!seen.has(d)) return `change ${c.hash.slice(0, 12)} listed before its dep ${d.slice(0, 12)}`;
    seen.add(c.hash);
  }
  return null;
}

function checkChanges(doc, path, problems, notes) {
  const r = runAmdoc(["changes", path]);
  if (r.status !== 0) return problems.push(`changes exited ${r.status}: ${r.stderr.trim()}`);
  let ours;
  try {
    ours = r.stdout.split("\n").filter((l) => l.trim()).map((l) => JSON.parse(l));
  } catch (e) {
    return problems.push(`changes printed invalid JSON: ${e.message}`);
  }
  const theirs = A.getBackend(doc).getChangesMeta([]);
  if (ours.length !== theirs.length) problems.push(`changes: ${ours.length} lines, reference has ${theirs.length}`);
  const byHash = new Map(ours.map((c) => [c.hash, c]));
  for (const t of theirs) {
    const o = byHash.get(t.hash);
    if (!o) {
      problems.push(`changes: missing ${t.hash}`);
      break;
    }
    const want = { actor: t.actor, seq: t.seq, startOp: t.startOp, time: t.time, message: t.message ?? null, deps: t.deps };
    const got = { actor: o.actor, seq: o.seq, startOp: o.startOp, time: o.time, message: o.message, deps: o.deps };
    const d = firstDifference(want, got);
    if (d) {
      problems.push(`changes: ${t.hash.slice(0, 12)} ${d}`);
      break;
    }
  }
  const causal = causalProblem(ours);
  if (causal) problems.push(`changes: ${causal}`);
  if (!problems.length) notes.push(`${ours.length} changes agree`);
}

function checkDump(doc, path, problems, notes) {
  const r = runAmdoc(["dump", path]);
  if (r.status !== 0) return problems.push(`dump exited ${r.status}: ${r.stderr.trim()}`);
  let ours;
  try {
    ours = JSON.parse(r.stdout);
  } catch (e) {
    return problems.push(`dump printed invalid JSON: ${e.message}`);
  }
  const d = firstDifference(dump(doc), ours);
  if (d) problems.push(`dump differs at ${d}`);
  else notes.push("dump agrees");
}

// Reads at older heads: the state after the first change and after the
// middle one.
function checkDumpAt(doc, path, problems, notes) {
  const metas = A.getBackend(doc).getChangesMeta([]);
  const picks = [[metas[0].hash], [metas[metas.length >> 1].hash]];
  for (const heads of picks) {
    const r = runAmdoc(["dump", "--at", heads.join(","), path]);
    if (r.status !== 0) return problems.push(`dump --at exited ${r.status}: ${r.stderr.trim()}`);
    const d = firstDifference(dump(doc, heads), JSON.parse(r.stdout));
    if (d) return problems.push(`dump --at ${heads.map((h) => h.slice(0, 12))} differs at ${d}`);
  }
  notes.push("dump --at agrees");
}

function checkValid(rel) {
  const path = join(root, rel);
  const problems = [];
  const notes = [];
  const bytes = readFileSync(path);
  const doc = A.load(bytes);
  const heads = A.getHeads(doc);

  const plain = join(work, "plain.automerge");
  let r = runAmdoc(["save", path, plain]);
  if (r.status !== 0) {
    problems.push(`save exited ${r.status}: ${r.stderr.trim()}`);
  } else {
    const ours = readFileSync(plain);
    const want = A.getBackend(doc).saveNoCompress();
    if (Buffer.compare(ours, Buffer.from(want)) !== 0) {
      problems.push(`save: ${describeByteDifference(want, ours)}`);
    } else {
      notes.push("save identical");
    }
    try {
      const back = A.load(ours);
      if (!sameHeads(A.getHeads(back), heads)) problems.push("save: reference loads our bytes with other heads");
    } catch (e) {
      problems.push(`save: reference refuses our bytes: ${e.message}`);
    }
  }

  const packed = join(work, "packed.automerge");
  r = runAmdoc(["save", "--compress", path, packed]);
  if (r.status !== 0) {
    problems.push(`save --compress exited ${r.status}: ${r.stderr.trim()}`);
  } else {
    const ours = readFileSync(packed);
    try {
      const back = A.load(ours);
      if (!sameHeads(A.getHeads(back), heads)) problems.push("save --compress: reference loads our bytes with other heads");
      const want = A.save(doc);
      if (Buffer.compare(ours, Buffer.from(want)) === 0) {
        notes.push("compressed identical");
      } else {
        const d = compressedDifference(want, ours);
        if (d) problems.push(`save --compress: ${d}`);
        else notes.push("compressed holds the same columns (DEFLATE streams differ)");
      }
    } catch (e) {
      problems.push(`save --compress: reference refuses our bytes: ${e.message}`);
    }
  }

  checkChanges(doc, path, problems, notes);
  checkDump(doc, path, problems, notes);
  if (rel.startsWith("valid/")) checkDumpAt(doc, path, problems, notes);
  report(rel, problems, notes);
}

function checkInvalid(rel) {
  const path = join(root, rel);
  const problems = [];
  const notes = [];
  let refused = false;
  try {
    A.load(readFileSync(path));
  } catch {
    refused = true;
  }
  if (!refused) problems.push("the reference loads it: the fixture is not invalid");
  for (const command of ["dump", "changes"]) {
    const r = runAmdoc([command, path]);
    const lines = r.stderr.split("\n").filter((l) => l.length);
    if (r.status !== 1) problems.push(`${command} exited ${r.signal ?? r.status}, want 1`);
    else if (lines.length !== 1) problems.push(`${command} wrote ${lines.length} lines on stderr, want 1`);
    else notes.push(`${command}: "${lines[0]}"`);
  }
  report(rel, problems, notes);
}

for (const rel of [...files("valid"), ...files("corpus")]) {
  try {
    checkValid(rel);
  } catch (e) {
    report(rel, [`test error: ${e.stack}`], []);
  }
}
for (const rel of files("invalid")) checkInvalid(rel);

// `amdoc merge A B OUT` against the reference's merge of the same files:
// each valid file with the next one, and a refused input.
function checkMerge(relA, relB) {
  const name = `merge ${relA} + ${relB}`;
  const problems = [];
  const notes = [];
  const out = join(work, "merged.automerge");
  const r = runAmdoc(["merge", join(root, relA), join(root, relB), out]);
  if (r.status !== 0) return report(name, [`merge exited ${r.status}: ${r.stderr.trim()}`], []);
  const want = A.getBackend(A.load(readFileSync(join(root, relA))));
  want.merge(A.getBackend(A.load(readFileSync(join(root, relB)))));
  const ours = readFileSync(out);
  try {
    const d = firstDifference(dump(want), dump(A.load(ours)));
    if (d) problems.push(`the reference reads our merge as ${d}`);
  } catch (e) {
    problems.push(`the reference refuses our merge: ${e.message}`);
  }
  notes.push(Buffer.compare(ours, Buffer.from(want.saveNoCompress())) === 0 ? "bytes identical" : "same state (row order differs)");
  report(name, problems, notes);
}
const valid = files("valid");
for (let i = 0; i < valid.length; i++) checkMerge(valid[i], valid[(i + 1) % valid.length]);
{
  const r = runAmdoc(["merge", join(root, valid[0]), join(root, "invalid/truncated-10-bytes.automerge"), join(work, "refused.automerge")]);
  const lines = r.stderr.split("\n").filter((l) => l.length);
  const problems = r.status !== 1 ? [`exited ${r.signal ?? r.status}, want 1`] : lines.length !== 1 ? [`${lines.length} lines on stderr`] : [];
  report("merge with an invalid file", problems, [`"${lines[0]}"`]);
}

console.log(failures ? `${failures} fixture(s) failed` : "all fixtures agree");
process.exit(failures ? 1 : 0);
