// Fixture files through `amdoc` and through the reference: saved bytes,
// change metadata and values must agree, and every invalid file must be
// refused cleanly. One summary line per file.
//
// Each folder given holds any of valid/ (small documents, also read at older
// heads and merged in pairs), corpus/ (large documents) and invalid/.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { A, SKIP, canonical, compressedDifference, describeByteDifference, dump, environment, firstDifference, runAmdoc, tempDir } from "./lib.mjs";

let work;
let failures = 0;

// The files of root/dir, as paths, in name order; none if it is missing.
const files = (root, dir) =>
  existsSync(join(root, dir))
    ? readdirSync(join(root, dir))
        .filter((f) => f.endsWith(".automerge"))
        .sort()
        .map((f) => join(root, dir, f))
    : [];

// The name a file is reported under: its folder and its name.
const label = (path) => `${basename(dirname(path))}/${basename(path)}`;

// Checks every file in the folders and exits: 0 when all agree, 1 otherwise,
// SKIP when amdoc is not built.
export function checkFixtures(roots) {
  const env = environment();
  if (!env.amdoc || !existsSync(env.amdoc)) {
    console.log("amdoc is not built (AMDOC unset or missing); skipping");
    process.exit(SKIP);
  }
  const empty = roots.filter((root) => !["valid", "corpus", "invalid"].some((dir) => existsSync(join(root, dir))));
  if (empty.length) {
    console.log(`FAIL no fixture folders in ${empty.join(", ")}`);
    process.exit(1);
  }
  work = tempDir();
  const valid = roots.flatMap((root) => files(root, "valid"));
  const invalid = roots.flatMap((root) => files(root, "invalid"));
  for (const path of [...valid, ...roots.flatMap((root) => files(root, "corpus"))]) {
    try {
      checkValid(path);
    } catch (e) {
      report(label(path), [`test error: ${e.stack}`], []);
    }
  }
  for (const path of invalid) checkInvalid(path);
  for (let i = 0; i < valid.length; i++) checkMerge(valid[i], valid[(i + 1) % valid.length]);
  if (valid.length && invalid.length) checkRefusedMerge(valid[0], invalid[0]);
  console.log(failures ? `${failures} fixture(s) failed` : "all fixtures agree");
  process.exit(failures ? 1 : 0);
}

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
  if (!metas.length) return;
  const picks = [[metas[0].hash], [metas[metas.length >> 1].hash]];
  for (const heads of picks) {
    const r = runAmdoc(["dump", "--at", heads.join(","), path]);
    if (r.status !== 0) return problems.push(`dump --at exited ${r.status}: ${r.stderr.trim()}`);
    const d = firstDifference(dump(doc, heads), JSON.parse(r.stdout));
    if (d) return problems.push(`dump --at ${heads.map((h) => h.slice(0, 12))} differs at ${d}`);
  }
  notes.push("dump --at agrees");
}

function checkValid(path) {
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
  if (basename(dirname(path)) === "valid") checkDumpAt(doc, path, problems, notes);
  report(label(path), problems, notes);
}

function checkInvalid(path) {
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
  report(label(path), problems, notes);
}

// `amdoc merge A B OUT` against the reference's merge of the same files:
// each valid file with the next one, and a refused input.
function checkMerge(a, b) {
  const name = `merge ${label(a)} + ${label(b)}`;
  const problems = [];
  const notes = [];
  const out = join(work, "merged.automerge");
  const r = runAmdoc(["merge", a, b, out]);
  if (r.status !== 0) return report(name, [`merge exited ${r.status}: ${r.stderr.trim()}`], []);
  const want = A.getBackend(A.load(readFileSync(a)));
  want.merge(A.getBackend(A.load(readFileSync(b))));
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
function checkRefusedMerge(valid, invalid) {
  const r = runAmdoc(["merge", valid, invalid, join(work, "refused.automerge")]);
  const lines = r.stderr.split("\n").filter((l) => l.length);
  const problems = r.status !== 1 ? [`exited ${r.signal ?? r.status}, want 1`] : lines.length !== 1 ? [`${lines.length} lines on stderr`] : [];
  report(`merge with ${label(invalid)}`, problems, [`"${lines[0]}"`]);
}
