// Times the task views in Chromium with 4,096 tasks, as the page does the
// work: the first render of the list, taking in a one-task patch, and one
// character typed in the title editor. Prints the median of each.
// Usage: node web/bench/tasks.bench.mjs (after the page is built; set
// ORVEL_WEB_ASSETS to another asset folder if needed).
import { openPage, started } from "../tests/browser/harness.mjs";
import { LIST, stubWorkspace } from "../tests/browser/workspace-stub.mjs";

const COUNT = 4096;
const RUNS = 21;
const now = Date.parse("2026-12-16T12:00:00Z");
const tasks = Array.from({ length: COUNT }, (_, i) => ({
  id: `task-${i}`,
  listId: LIST,
  title: `Task ${i} #tag${i % 7}`,
  description: i % 5 === 0 ? "- [ ] one\n- [x] two" : "",
  due: now + (i - 200) * 3600000,
  repeat: i % 9 === 0 ? "daily" : "none",
  alarm: "on",
  timezone: "UTC",
  pinned: i % 50 === 0,
  cancelled: false,
  completedAt: i % 11 === 0 ? now - i * 1000 : null,
  order: i,
  notificationSequenceBase: 0,
}));

const workspace = stubWorkspace({ tasks, now });
const host = await openPage({ handlers: workspace.handlers, viewport: { width: 1000, height: 800 } });
try {
  await started(host);
  const whole = workspace.snapshot();
  const figures = await host.page.evaluate(
    ({ whole, runs }) => {
      const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
      const time = (body) => {
        const start = performance.now();
        body();
        void document.body.offsetHeight;
        return performance.now() - start;
      };
      const first = [];
      for (let i = 0; i < runs; i += 1) {
        for (const row of document.querySelectorAll("#task-scroll li.task")) row.remove();
        renderedRows.clear();
        tasks = [];
        snapshotRows = new Map();
        workspaceRevision = -1;
        workspaceCursor = null;
        void document.body.offsetHeight;
        first.push(time(() => receiveSnapshot(structuredClone(whole))));
      }
      const patch = [];
      let cursor = workspaceCursor;
      for (let i = 0; i < runs; i += 1) {
        const changed = { ...tasks[100 + i], title: `Changed ${i}` };
        changed.id = changed.taskId;
        delete changed.taskId;
        const next = { ...cursor, revision: cursor.revision + 1 };
        const snapshot = { ...whole, tasks: undefined, revision: next.revision, cursor: next, baseCursor: cursor, changedTasks: [changed], removedTasks: [] };
        patch.push(time(() => receiveSnapshot(snapshot)));
        cursor = next;
      }
      return { first: median(first), patch: median(patch) };
    },
    { whole, runs: RUNS },
  );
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
  console.log(`one-task patch median ${figures.patch.toFixed(2)} ms`);
  console.log(`one character  median ${typing[typing.length >> 1].toFixed(2)} ms`);
} finally {
  await host.close();
}
