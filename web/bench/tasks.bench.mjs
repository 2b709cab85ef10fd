// Times the task views in Chromium with 4,096 tasks, as the page does the
// work: the first render of the list and the render of the items it left,
// taking in a one-task patch, the animation frame after such a patch, a
// frame after a scroll once every row is built, and one character typed in
// the title editor, in the composer and then in a row. Prints the median of
// each.
// Usage: node web/bench/tasks.bench.mjs [--lists 32] [--profile FILE] (after
// the page's test build; set ORVEL_WEB_ASSETS to another asset folder if
// needed). With --lists N the workspace is N lists of 1,000 tasks each, as
// tasks.webkit.mjs builds it; --profile writes a devtools CPU profile of the
// first render and the patches to FILE.
import { writeFileSync } from "node:fs";
import { openPage, started } from "../tests/browser/harness.mjs";
import { LIST, stubWorkspace } from "../tests/browser/workspace-stub.mjs";
import { listSteps, motionSteps, scrollSteps, seedTasks } from "./list-steps.mjs";

const option = (name) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : null;
};
const LISTS = Number(option("--lists") ?? 0);
const PROFILE = option("--profile");
const COUNT = LISTS > 0 ? 1000 : 4096;
const RUNS = LISTS > 0 ? 9 : 21;
const now = Date.parse("2026-12-16T12:00:00Z");
const seedLists = LISTS > 0 ? Array.from({ length: LISTS }, (_, i) => ({ id: `list-${i + 1}`, name: `List ${i + 1}`, colour: "#0f936a", visible: true })) : undefined;
const tasks = seedLists ? seedLists.flatMap((list) => seedTasks(COUNT, now, list.id)) : seedTasks(COUNT, now, LIST);

const workspace = stubWorkspace({ tasks, now, lists: seedLists });
const host = await openPage({ handlers: workspace.handlers, viewport: { width: 1000, height: 800 } });
try {
  await started(host);
  const whole = workspace.snapshot();
  const session = PROFILE ? await host.page.context().newCDPSession(host.page) : null;
  if (session) {
    await session.send("Profiler.enable");
    await session.send("Profiler.setSamplingInterval", { interval: 100 });
    await session.send("Profiler.start");
  }
  const figures = await host.page.evaluate(listSteps, { whole, runs: RUNS });
  if (session) {
    const { profile } = await session.send("Profiler.stop");
    writeFileSync(PROFILE, JSON.stringify(profile));
  }
  const motion = await host.page.evaluate(motionSteps, { whole, runs: RUNS });
  // Scrolling through 32,000 rows first would take minutes; the scroll frame
  // is the 4,096 figure.
  const scroll = LISTS > 0 ? NaN : await host.page.evaluate(scrollSteps, { runs: RUNS });
  const page = host.page;
  const typing = async () => {
    const times = [];
    for (let i = 0; i < RUNS; i += 1) {
      times.push(
        await page.evaluate(() => {
          const start = performance.now();
          document.execCommand("insertText", false, "x");
          void document.body.offsetHeight;
          return performance.now() - start;
        }),
      );
    }
    return times.sort((a, b) => a - b)[times.length >> 1];
  };
  // From a keystroke typed as a frame begins to the start of the next one:
  // the work of the frame that draws it (observers, paint) included, so at
  // least a frame's interval.
  const drawn = async () => {
    const times = [];
    for (let i = 0; i < RUNS; i += 1) {
      times.push(
        await page.evaluate(async () => {
          const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
          await frame();
          const start = performance.now();
          document.execCommand("insertText", false, "x");
          await frame();
          return performance.now() - start;
        }),
      );
    }
    return times.sort((a, b) => a - b)[times.length >> 1];
  };
  await page.click("#open-entry");
  const composer = await typing();
  const composerDrawn = await drawn();
  // Then in the editor of a row on screen, which sits among the list's rows.
  const row = await page.evaluate(() => (globalThis.orvelTest?.edit ? document.elementFromPoint(innerWidth / 2, innerHeight / 2)?.closest("li.task[data-task]")?.dataset.task : null));
  let inRow = NaN;
  if (row) {
    await page.evaluate((id) => orvelTest.edit(id, true), row);
    await page.waitForFunction(() => document.activeElement?.closest("li.task.is-editing"));
    inRow = await typing();
  }
  console.log(`tasks: ${LISTS > 0 ? `${LISTS} × ${COUNT}` : COUNT} (Chromium, median of ${RUNS})`);
  console.log(`first render   median ${figures.first.toFixed(1)} ms`);
  console.log(`rest of list   median ${figures.rest.toFixed(1)} ms`);
  console.log(`one-task patch median ${figures.patch.toFixed(2)} ms`);
  console.log(`frame after it median ${motion.toFixed(2)} ms`);
  console.log(`scroll frame   median ${scroll.toFixed(2)} ms`);
  console.log(`one character  median ${composer.toFixed(2)} ms`);
  console.log(`to its frame   median ${composerDrawn.toFixed(2)} ms`);
  console.log(`one in a row   median ${inRow.toFixed(2)} ms`);
} finally {
  await host.close();
}
