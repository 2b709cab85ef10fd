// The first render of the list and a one-task patch with 4,096 tasks, as
// tasks.bench.mjs times them, but in WebKitGTK, the engine the app runs in:
// the page is opened by webkit_page.cpp (built here with the system's
// WebKitGTK) on a display of its own, with the browser suite's stub
// workspace standing in for the host. Prints the median of each.
// Usage: node web/bench/tasks.webkit.mjs (after the page's test build; set
// ORVEL_WEB_ASSETS to another asset folder if needed). Runs are fewer than
// in Chromium: each first render in WebKitGTK takes about half a second.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { assets } from "../tests/support.mjs";
import { listSteps, seedTasks } from "./list-steps.mjs";

const COUNT = 4096;
const RUNS = 5;
const root = join(import.meta.dirname, "../..");
const work = mkdtempSync(join(tmpdir(), "orvel-webkit-"));

// The stub workspace of the browser suite, as a plain script.
const stub = readFileSync(join(import.meta.dirname, "../tests/browser/workspace-stub.mjs"), "utf8").replace(/^export /gm, "");

// Runs in the page before its own scripts: the host, then the timed loops
// once the list is up. The test build's interface (tasks, renderedRows,
// receiveSnapshot) is shared with this script.
const script = `(() => {
if (location.protocol !== "orvel-app:") return;
${stub}
const now = Date.parse("2026-12-16T12:00:00Z");
const seed = (${seedTasks})(${COUNT}, now, LIST);
const workspace = stubWorkspace({ tasks: seed, now });
const handlers = {
  host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "main", capabilities: {}, reducedMotion: false }),
  host_ready: () => ({}),
  ...workspace.handlers,
};
const request = (command) => new Promise((resolve, reject) => setTimeout(() => {
  try {
    if (!handlers[command.op]) throw new Error(\`The stub host does not know \${command.op}.\`);
    resolve(structuredClone(handlers[command.op](command)));
  } catch (error) {
    reject(error);
  }
}, 0));
Object.defineProperty(window, "orvelHost", { value: Object.freeze({ request }) });
const post = (value) => window.webkit.messageHandlers.bench.postMessage(JSON.stringify(value));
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
  const harness = join(work, "webkit_page");
  const flags = execFileSync("pkg-config", ["--cflags", "--libs", "webkit2gtk-4.1", "gtk+-3.0"], { encoding: "utf8" }).trim().split(/\s+/);
  execFileSync("c++", ["-std=c++23", "-O2", "-Wall", "-Wextra", "-o", harness, join(import.meta.dirname, "webkit_page.cpp"), ...flags], { stdio: "inherit" });
  writeFileSync(join(work, "user.js"), script);
  const output = execFileSync(join(root, "desktop/tests/with_display.sh"), ["1280x1024x24", harness, assets, join(work, "user.js")], {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "ignore"],
  });
  const result = JSON.parse(output.trim().split("\n").at(-1));
  if (result.error) throw new Error(result.error);
  console.log(`tasks: ${COUNT} (WebKitGTK, median of ${RUNS})`);
  console.log(`first render   median ${result.first.toFixed(1)} ms`);
  console.log(`one-task patch median ${result.patch.toFixed(2)} ms`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
