// The first render of the list, the render of the items it left and a
// one-task patch with 4,096 tasks, as tasks.bench.mjs times them, but in
// WebKitGTK, the engine the app runs in:
// the page is opened by webkit_page.cpp (built here with the system's
// WebKitGTK) on a display of its own, with the browser suite's stub
// workspace standing in for the host. Prints the median of each.
// Usage: node web/bench/tasks.webkit.mjs [--lists 32] (after the page's test
// build; set ORVEL_WEB_ASSETS to another asset folder if needed). With
// --lists N the workspace is N lists of 1,000 tasks each, as the app's
// largest workspaces are, and the start that draws the visible list's tasks
// first is timed too; without it, one list of 4,096. Runs are fewer than
// in Chromium: each first render in WebKitGTK takes about half a second.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { assets } from "../tests/support.mjs";
import { listSteps, seedTasks, visibleFirstSteps } from "./list-steps.mjs";
import { runInWebKit, stubHostSource } from "./webkit-page.mjs";

const listsAt = process.argv.indexOf("--lists");
const LISTS = listsAt > 0 ? Number(process.argv[listsAt + 1]) : 0;
const COUNT = LISTS > 0 ? 1000 : 4096;
const RUNS = 5;
const work = mkdtempSync(join(tmpdir(), "orvel-webkit-"));

// Runs in the page before its own scripts: the host, then the timed loops
// once the list is up; they reach the page through the test build's port.
const script = `(() => {
if (location.protocol !== "orvel-app:") return;
const now = Date.parse("2026-12-16T12:00:00Z");
${stubHostSource(`{
  host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "main", capabilities: {}, reducedMotion: false }),
  host_ready: () => ({}),
  ...workspace.handlers,
}`)}
const seedLists = ${LISTS} > 0 ? Array.from({ length: ${LISTS} }, (_, i) => ({ id: \`list-\${i + 1}\`, name: \`List \${i + 1}\`, colour: "#0f936a", visible: true })) : undefined;
const seed = seedLists ? seedLists.flatMap((list) => (${seedTasks})(${COUNT}, now, list.id)) : (${seedTasks})(${COUNT}, now, LIST);
const workspace = stubWorkspace({ tasks: seed, now, lists: seedLists });
const bench = () => {
  const steps = (${listSteps})({ whole: workspace.snapshot(), runs: ${RUNS} });
  const first = seedLists ? (${visibleFirstSteps})({ whole: workspace.snapshot(), runs: ${RUNS} }) : {};
  post({ ...steps, ...first, engine: navigator.userAgent });
};
const started = () => {
  if (window.orvelUIReady && document.querySelector("#task-scroll li.task")) {
    setTimeout(() => {
      try {
        bench();
      } catch (error) {
        post({ error: String(error) });
      }
    }, 500);
  } else setTimeout(started, 50);
};
addEventListener("DOMContentLoaded", started);
})();`;

try {
  const result = runInWebKit(work, assets, script);
  console.log(`tasks: ${LISTS > 0 ? `${LISTS} × ${COUNT}` : COUNT} (WebKitGTK, median of ${RUNS})`);
  console.log(`first render   median ${result.first.toFixed(1)} ms`);
  console.log(`rest of list   median ${result.rest.toFixed(1)} ms`);
  console.log(`one-task patch median ${result.patch.toFixed(2)} ms`);
  if (LISTS > 0) {
    console.log(`visible list first, its first render median ${result.visibleFirst.toFixed(1)} ms`);
    console.log(`then every task                   median ${result.restAfter.toFixed(1)} ms`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
