// Snoozing tasks from the list in Chromium against the stand-in workspace, on
// the day the London clocks go forward: the choices reschedule every chosen
// task in one command, and the dialog refuses a local time that never happens.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { withStartedPage } from "./harness.mjs";
import { LIST, stubWorkspace } from "./workspace-stub.mjs";

// Sunday 29 March 2026, 12:00 in London: the clocks went forward at 01:00.
const NOW = Date.parse("2026-03-29T11:00:00Z");
const TOMORROW_NINE = Date.parse("2026-03-30T08:00:00Z");

function task(id, due) {
  return { id, listId: LIST, title: id, description: "", due, repeat: "none", alarm: "on", timezone: "Europe/London", pinned: false, cancelled: false, completedAt: null, order: 0, notificationSequenceBase: 0 };
}

function withTasks(seed, body) {
  const workspace = stubWorkspace({ now: NOW, tasks: seed });
  const set_reminder = ({ targets, due }) => {
    const wanted = new Set(targets.map((t) => `${t.list_id}:${t.task_id}`));
    workspace.state.tasks = workspace.state.tasks.map((t) => (wanted.has(`${t.listId}:${t.id}`) ? { ...t, due } : t));
    workspace.state.revision += 1;
    return workspace.snapshot();
  };
  const options = {
    timezoneId: "Europe/London",
    fixedTime: NOW,
    handlers: { ...workspace.handlers, set_reminder, host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "main", capabilities: {} }) },
  };
  return withStartedPage(options, (host) => body({ ...host, workspace }));
}

// Waits until `ready()` holds, checking every 10 ms, for at most 10 s.
async function until(ready, what) {
  for (let waited = 0; !ready(); waited += 10) {
    if (waited > 10000) throw new Error(`Still waiting for ${what}.`);
    await delay(10);
  }
}

const id = (name) => `${LIST}:${name}`;

describe("snoozing tasks from the list", () => {
  test("a choice reschedules every chosen task in one command and returns focus to the row", async () => {
    const seed = ["a", "b", "c"].map((name, i) => task(name, NOW - (i + 1) * 3600000));
    await withTasks(seed, async ({ page, requests, workspace }) => {
      assert.equal(await page.evaluate((ids) => orvelTest.snooze(ids, ids[1]), ["a", "b", "c"].map(id)), true);
      assert.equal(await page.evaluate(() => document.getElementById("snooze-options").matches(":popover-open")), true);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.value), "today", "the first choice has focus");
      await page.keyboard.press("ArrowDown");
      assert.equal(await page.evaluate(() => document.activeElement.dataset.value), "tomorrow");
      await page.keyboard.press("Enter");
      await until(() => requests.some((r) => r.op === "set_reminder"), "the snooze");
      const sent = requests.filter((r) => r.op === "set_reminder");
      assert.equal(sent.length, 1);
      assert.deepEqual(
        sent[0].targets.map((t) => t.task_id).sort(),
        ["a", "b", "c"],
      );
      assert.equal(sent[0].due, TOMORROW_NINE);
      await page.waitForFunction((task) => document.activeElement?.closest?.("li.task")?.dataset.task === task, id("b"));
      assert.ok(workspace.state.tasks.every((t) => t.due === TOMORROW_NINE));
      assert.equal(await page.evaluate(() => document.getElementById("snooze-options").matches(":popover-open")), false);
    });
  });

  test("the s key offers the choices for the focused task", async () => {
    await withTasks([task("a", NOW), task("b", NOW)], async ({ page }) => {
      await page.evaluate((task) => orvelTest.focusTask(task), id("b"));
      await page.waitForFunction((task) => document.activeElement?.closest?.("li.task")?.dataset.task === task, id("b"));
      await page.keyboard.press("s");
      await page.waitForFunction(() => document.getElementById("snooze-options").matches(":popover-open"));
      assert.equal(await page.evaluate(() => orvelTest.probe().snooze.focus), id("b"));
    });
  });

  test("Escape closes the choices without a change and gives focus back to the row's title", async () => {
    await withTasks([task("a", NOW)], async ({ page, requests }) => {
      await page.evaluate((ids) => orvelTest.snooze(ids, ids[0]), [id("a")]);
      await page.keyboard.press("Escape");
      assert.equal(await page.evaluate(() => document.getElementById("snooze-options").matches(":popover-open")), false);
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains("task-title")), true);
      assert.equal(requests.some((r) => r.op === "set_reminder"), false);
    });
  });

  test("another date starts from now for an overdue task, refuses a skipped local time and applies a real one", async () => {
    await withTasks([task("a", NOW - 86400000), task("b", NOW - 3600000)], async ({ page, requests }) => {
      await page.evaluate((ids) => orvelTest.snooze(ids, ids[0]), [id("a"), id("b")]);
      await page.click('#snooze-options [data-value="other"]');
      await page.waitForSelector("#snooze-date-dialog[open]");
      assert.deepEqual([await page.inputValue("#snooze-date"), await page.inputValue("#snooze-time")], ["2026-03-29", "12:00"]);

      await page.fill("#snooze-time", "01:30");
      await page.click('#snooze-date-form [type="submit"]');
      assert.equal(await page.textContent("#snooze-error"), "Choose a valid local date and time.");
      assert.equal(requests.some((r) => r.op === "set_reminder"), false);

      await page.fill("#snooze-date", "2026-04-02");
      await page.fill("#snooze-time", "18:45");
      await page.click('#snooze-date-form [type="submit"]');
      await page.waitForSelector("#snooze-date-dialog:not([open])", { state: "attached" });
      const sent = requests.filter((r) => r.op === "set_reminder");
      assert.equal(sent.length, 1);
      assert.equal(sent[0].targets.length, 2);
      assert.equal(sent[0].due, Date.parse("2026-04-02T17:45:00Z"));
    });
  });

  test("another date for a task that has gone says so instead of opening the dialog", async () => {
    await withTasks([task("a", NOW)], async ({ page, workspace, dispatch }) => {
      await page.evaluate((ids) => orvelTest.snooze(ids, ids[0]), [id("a")]);
      workspace.state.tasks = [];
      workspace.state.revision += 1;
      await dispatch("orvel:snapshot", workspace.snapshot());
      await page.waitForFunction(() => orvelTest.probe().tasks.length === 0);
      await page.evaluate(() => orvelTest.snooze("other"));
      assert.equal(await page.evaluate(() => document.getElementById("snooze-date-dialog").open), false);
      assert.equal((await page.textContent("#notice")).trim(), "This task is no longer available. Choose another task.");
    });
  });
});
