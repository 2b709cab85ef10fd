// Shared by the stories of the list worked by keyboard, search, ordering by
// hand, swipes and motion: a page on the real runtime holding given tasks.
import { randomUUID } from "node:crypto";
import { withStartedPage } from "./harness.mjs";
import { nativeWorkspace } from "./native-host.mjs";

// Friday 18 December 2026, 10:00 in London; the seeded tasks fall due from
// Sunday the 20th, one a day.
const NOW = Date.parse("2026-12-18T10:00:00Z");

// The workspace holds exactly these tasks, in this due order (first-launch
// welcome tasks removed), and the page shows them.
async function seed(host, workspace, titles) {
  const first = await workspace.request({ op: "snapshot" });
  if (first.tasks.length) await workspace.request({ op: "delete_tasks", targets: first.tasks.map((task) => ({ list_id: task.listId, task_id: task.id })) });
  let answer = null;
  for (const [index, title] of titles.entries()) {
    answer = await workspace.request({ op: "entry", text: title, list_id: null, request_id: randomUUID() });
    const task = answer.tasks.find((candidate) => candidate.title === title);
    answer = await workspace.request({ op: "set_reminder", targets: [{ list_id: task.listId, task_id: task.id }], due: Date.parse(`2026-12-${20 + index}T09:00:00Z`) });
  }
  await host.dispatch("orvel:snapshot", { revision: answer.revision });
  await host.page.waitForFunction((wanted) => JSON.stringify(orvelTest.probe().rows.map(titleOf)) === JSON.stringify(wanted), titles);
  await settled(host.page);
}

export function withList(titles, body, { reducedMotion = "no-preference", hasTouch = false } = {}) {
  const workspace = nativeWorkspace({ now: NOW });
  const options = {
    native: workspace,
    fixedTime: NOW,
    timezoneId: "Europe/London",
    reducedMotion,
    hasTouch,
    init: [
      "window.titleOf = (row) => row.querySelector('.task-title').textContent;",
      'window.rowOf = (id) => document.querySelector(`#task-scroll li.task[data-task="${CSS.escape(id)}"]`);',
    ],
    handlers: { host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "main", capabilities: {} }) },
  };
  return withStartedPage(options, async (host) => {
    try {
      await seed(host, workspace, titles);
      await body({ ...host, workspace });
    } finally {
      workspace.close();
    }
  });
}

export const shown = (page) => page.evaluate(() => orvelTest.probe().rows.map(titleOf));
export const selected = (page) => page.evaluate(() => orvelTest.probe().rows.filter((row) => orvelTest.probe().selected.includes(row.dataset.task)).map(titleOf));
export const focusedTitle = (page) => page.evaluate(() => titleOf(document.activeElement.closest("li.task")));
export const titleRow = (page, title) => page.locator("#task-scroll li.task[data-task]", { hasText: title });
export const savedOrder = (requests) => requests.filter((request) => request.op === "reorder_tasks").at(-1);

// Rows that are still gliding take no pointer: gestures wait for the list
// to come to rest. The completion artwork's breeze never ends and is not
// motion of the list.
export const settled = (page) =>
  page.waitForFunction(
    () =>
      !orvelTest.probe().moving &&
      document
        .getElementById("task-scroll")
        .getAnimations({ subtree: true })
        .every((animation) => animation.effect?.getTiming().iterations === Infinity),
  );
