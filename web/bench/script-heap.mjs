// What the page's script heap keeps over the memory soak, in Chromium: the
// soak's own steps (read from the window walk, so both run the same ones)
// against the real runtime behind the native test host, a heap snapshot
// after a full collection at each mark, and the growth between the first
// and the last mark by node type and constructor, with the detached DOM
// nodes counted. Usage (after the page's test build and the test host):
//   ORVEL_WEB_TEST_HOST=build/test/web/orvel_web_test_host \
//     node web/bench/script-heap.mjs [--marks 10,50] [--steps edit,complete] [--keep DIR] [--rows 40]
// --keep writes each snapshot there for the browser's memory tools.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage, started } from "../tests/browser/harness.mjs";
import { hostProgram, nativeWorkspace } from "../tests/browser/native-host.mjs";

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const MARKS = option("--marks", "10,50").split(",").map(Number);
const STEPS = option("--steps", "edit,complete");
const KEEP = option("--keep", null);
const ROWS = Number(option("--rows", 40));

// The walk's script takes (count, editing, completing) through printf.
function soakScript(from, to) {
  const walk = readFileSync(join(import.meta.dirname, "../../program/tests/firstday_walk.cpp"), "utf8");
  const body = walk.match(/kSoakTasks = R"JS\(([\s\S]*?)\)JS";/)?.[1];
  if (!body) throw new Error("The soak's script was not found in firstday_walk.cpp.");
  // Runs tasks from..to instead of 0..count, so that titles stay distinct.
  const ranged = body.replace("for (let i = 0; i < count; i += 1)", "for (let i = from; i < count; i += 1)");
  if (ranged === body) throw new Error("The soak's loop has changed; update script-heap.mjs.");
  const argumentsAt = ranged.lastIndexOf("(%d, %d, %d)");
  const call = `(${to}, ${STEPS.includes("edit")}, ${STEPS.includes("complete")})`;
  return `((from) => ${ranged.slice(0, argumentsAt)}${call}${ranged.slice(argumentsAt + "(%d, %d, %d)".length)})(${from})`;
}

// A snapshot's self sizes and counts by "type|name", and its detached nodes.
function summarise(text) {
  const { snapshot, nodes, strings } = JSON.parse(text);
  const fields = snapshot.meta.node_fields;
  const types = snapshot.meta.node_types[0];
  const [type, name, size, detachedness] = ["type", "name", "self_size", "detachedness"].map((field) => fields.indexOf(field));
  const groups = new Map();
  let detached = 0;
  for (let at = 0; at < nodes.length; at += fields.length) {
    const kind = types[nodes[at + type]];
    // Strings by kind only: their text would make every one a group.
    const label = kind.includes("string") ? "" : strings[nodes[at + name]].slice(0, 80);
    const key = `${kind}|${label}`;
    const group = groups.get(key) ?? { count: 0, size: 0 };
    group.count += 1;
    group.size += nodes[at + size];
    groups.set(key, group);
    if (detachedness >= 0 && nodes[at + detachedness] === 2) detached += 1;
  }
  return { groups, detached };
}

if (!hostProgram) throw new Error("Set ORVEL_WEB_TEST_HOST to the built orvel_web_test_host.");
const workspace = nativeWorkspace();
const host = await openPage({ native: workspace, timezoneId: "Europe/London" });
try {
  await started(host);
  const cdp = await host.context.newCDPSession(host.page);
  await cdp.send("HeapProfiler.enable");
  const take = async (mark) => {
    // The page's timers and fades end before the collection.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    for (let round = 0; round < 3; round += 1) await cdp.send("HeapProfiler.collectGarbage");
    const chunks = [];
    const collect = ({ chunk }) => chunks.push(chunk);
    cdp.on("HeapProfiler.addHeapSnapshotChunk", collect);
    await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
    cdp.off("HeapProfiler.addHeapSnapshotChunk", collect);
    const text = chunks.join("");
    if (KEEP) writeFileSync(join(KEEP, `after-${mark}.heapsnapshot`), text);
    const { usedSize } = await cdp.send("Runtime.getHeapUsage");
    const elements = await host.page.evaluate(() => document.getElementsByTagName("*").length);
    const summary = summarise(text);
    console.log(`after ${mark} tasks: script heap ${(usedSize / 1048576).toFixed(2)} MiB, ${elements} elements, ${summary.detached} detached nodes`);
    return summary;
  };
  let done = 0;
  const marks = [];
  for (const mark of MARKS) {
    await host.page.evaluate(soakScript(done, mark));
    await host.page.waitForFunction(() => window.soakDone === true || typeof window.soakError === "string", null, { timeout: 60000 + 10000 * (mark - done) });
    const failed = await host.page.evaluate(() => window.soakError ?? null);
    if (failed) throw new Error(failed);
    await host.page.evaluate(() => delete window.soakDone);
    done = mark;
    marks.push([mark, await take(mark)]);
  }
  const [[firstMark, first], [lastMark, last]] = [marks[0], marks.at(-1)];
  const rows = [...new Set([...first.groups.keys(), ...last.groups.keys()])].map((key) => {
    const [before, after] = [first.groups.get(key) ?? { count: 0, size: 0 }, last.groups.get(key) ?? { count: 0, size: 0 }];
    return { key, size: after.size - before.size, count: after.count - before.count, now: after.count };
  });
  rows.sort((a, b) => Math.abs(b.size) - Math.abs(a.size));
  console.log(`\ngrowth from ${firstMark} to ${lastMark} tasks, by type and name (self bytes, objects, objects now):`);
  for (const row of rows.slice(0, ROWS)) console.log(`${String(row.size).padStart(9)} ${String(row.count).padStart(7)} ${String(row.now).padStart(7)}  ${row.key}`);
  if (host.errors.length) throw new Error(`The page threw: ${host.errors.join("; ")}`);
} finally {
  await host.close();
  workspace.close();
}
