// Times the task views in Chromium with 4,096 tasks, as the page does the
// work: the first render of the list and the render of the items it left,
// taking in a one-task patch, the animation frame after such a patch, a
// frame after a scroll once every row is built, and one character typed in
// the title editor. Prints the median of each.
// Usage: node web/bench/tasks.bench.mjs (after the page's test build; set
// ORVEL_WEB_ASSETS to another asset folder if needed).
import { openPage, started } from "../tests/browser/harness.mjs";
import { LIST, stubWorkspace } from "../tests/browser/workspace-stub.mjs";
import { listSteps, motionSteps, scrollSteps, seedTasks } from "./list-steps.mjs";

const COUNT = 4096;
const RUNS = 21;
const now = Date.parse("2026-12-16T12:00:00Z");
const tasks = seedTasks(COUNT, now, LIST);

const workspace = stubWorkspace({ tasks, now });
const host = await openPage({ handlers: workspace.handlers, viewport: { width: 1000, height: 800 } });
try {
  await started(host);
  const whole = workspace.snapshot();
  const figures = await host.page.evaluate(listSteps, { whole, runs: RUNS });
  const motion = await host.page.evaluate(motionSteps, { whole, runs: RUNS });
  const scroll = await host.page.evaluate(scrollSteps, { runs: RUNS });
  const page = host.page;
  await page.click("#open-entry");
  const typing = [];
  for (let i = 0; i < RUNS; i += 1) {
    typing.push(
      await page.evaluate(() => {
        const start = performance.now();
        document.execCommand("insertText", false, "x");
        void document.body.offsetHeight;
        return performance.now() - start;
      }),
    );
  }
  typing.sort((a, b) => a - b);
  console.log(`tasks: ${COUNT}`);
  console.log(`first render   median ${figures.first.toFixed(1)} ms`);
  console.log(`rest of list   median ${figures.rest.toFixed(1)} ms`);
  console.log(`one-task patch median ${figures.patch.toFixed(2)} ms`);
  console.log(`frame after it median ${motion.toFixed(2)} ms`);
  console.log(`scroll frame   median ${scroll.toFixed(2)} ms`);
  console.log(`one character  median ${typing[typing.length >> 1].toFixed(2)} ms`);
} finally {
  await host.close();
}
