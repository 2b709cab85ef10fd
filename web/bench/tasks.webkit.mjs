// The first render of the list and a one-task patch with 4,096 tasks, as
// tasks.bench.mjs times them, but in WebKitGTK, the engine the app runs in:
// the page is opened by webkit_page.cpp (built here with the system's
// WebKitGTK) on a display of its own, with the browser suite's stub
// workspace standing in for the host. Prints the median of each.
// Usage: node web/bench/tasks.webkit.mjs (after the page's test build; set
// ORVEL_WEB_ASSETS to another asset folder if needed). Runs are fewer than
// in Chromium: each first render in WebKitGTK takes about half a second.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { assets } from "../tests/support.mjs";
import { listSteps, seedTasks } from "./list-steps.mjs";
import { runInWebKit, stubHostSource } from "./webkit-page.mjs";

const COUNT = 4096;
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
const seed = (${seedTasks})(${COUNT}, now, LIST);
const workspace = stubWorkspace({ tasks: seed, now });
const bench = () => post({ ...(${listSteps})({ whole: workspace.snapshot(), runs: ${RUNS} }), engine: navigator.userAgent });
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
  console.log(`tasks: ${COUNT} (WebKitGTK, median of ${RUNS})`);
  console.log(`first render   median ${result.first.toFixed(1)} ms`);
  console.log(`one-task patch median ${result.patch.toFixed(2)} ms`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
