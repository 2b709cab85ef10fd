// Ordering by hand, dragged and by keyboard, on the real runtime.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { hostProgram } from "./native-host.mjs";
import { focusedTitle, savedOrder, settled, shown, titleRow, withList } from "./list-host.mjs";

describe("ordering by hand", { skip: hostProgram ? false : "the native test host is not built" }, () => {
  test("a hold drag lifts after 350 ms and sends the whole order with the task in its new place", async () => {
    await withList(["One", "Two", "Three", "Four"], async ({ page, requests, workspace }) => {
      const all = (await workspace.request({ op: "snapshot" })).tasks.length;
      await settled(page);
      const source = await titleRow(page, "One").locator(".task-row").boundingBox();
      const x = source.x + source.width / 2;
      await page.mouse.move(x, source.y + source.height / 2);
      await page.mouse.down();
      await page.waitForFunction(() => document.querySelector("li.task.is-order-dragging") !== null);
      assert.match(await page.textContent("#task-order-status"), /^Lifted One\./);
      // Just inside the top of Four, in the compact layout of the lift: below
      // the middle of Three, so the gap goes before Four.
      await settled(page);
      const four = await titleRow(page, "Four").boundingBox();
      for (let step = 1; step <= 8; step += 1) await page.mouse.move(x, source.y + source.height / 2 + ((four.y + 3 - source.y - source.height / 2) * step) / 8);
      await page.waitForFunction(() => orvelTest.probe().drag?.before && titleOf(rowOf(orvelTest.probe().drag.before)) === "Four");
      await page.mouse.up();
      await page.waitForFunction(() => orvelTest.probe().taskSort === "custom" && orvelTest.probe().rows.length === 4);
      const order = savedOrder(requests);
      assert.equal(order.targets.length, all, "every task is sent");
      assert.ok(order.cursor, "the order carries the page's cursor");
      assert.deepEqual(await shown(page), ["Two", "Three", "One", "Four"]);
      const saved = (await workspace.request({ op: "snapshot" })).customTaskOrder.map((entry) => entry.task_id);
      assert.deepEqual(saved, order.targets.map((t) => t.task_id));
      await page.waitForFunction(() => !document.body.classList.contains("is-task-ordering"));
      assert.equal(await page.textContent("#task-order-status"), "Task order saved. Custom order selected.");
    });
  });
  test("Alt+Up lifts a task by keyboard; arrows choose a shaded destination and Enter places it", async () => {
    await withList(["One", "Two", "Three", "Four"], async ({ page, requests }) => {
      await titleRow(page, "Four").locator(".task-title").click();
      await page.keyboard.press("Alt+ArrowUp");
      await page.waitForFunction(() => document.activeElement?.classList.contains("task-drop-target"));
      assert.equal(await page.locator(".task-drop-target").count(), 4, "three rows and the end");
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Place last");
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("ArrowUp");
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Place before Two");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => orvelTest.probe().taskSort === "custom" && titleOf(orvelTest.probe().rows[1]) === "Four");
      assert.deepEqual(await shown(page), ["One", "Four", "Two", "Three"]);
      assert.equal(await page.locator(".task-drop-target, .task-order-space").count(), 0);
      assert.equal(await focusedTitle(page), "Four");
      // Placing a task back in its own gap sends nothing.
      const sent = requests.length;
      await page.keyboard.press("Alt+ArrowUp");
      await page.waitForFunction(() => document.activeElement?.classList.contains("task-drop-target"));
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.getElementById("task-order-status").textContent === "Task order unchanged.");
      assert.equal(requests.slice(sent).filter((request) => request.op === "reorder_tasks").length, 0);
    });
  });

  test("Ctrl+Down moves a selected block below its neighbour in one save; at the end it does nothing", async () => {
    await withList(["One", "Two", "Three", "Four"], async ({ page, requests }) => {
      await titleRow(page, "Two").locator(".task-title").click();
      await page.keyboard.press("Shift+J");
      await page.waitForFunction(() => orvelTest.probe().selected.length === 2);
      await page.keyboard.press("Control+ArrowDown");
      await page.waitForFunction(() => orvelTest.probe().taskSort === "custom" && titleOf(orvelTest.probe().rows[1]) === "Four");
      assert.deepEqual(await shown(page), ["One", "Four", "Two", "Three"]);
      assert.equal(requests.filter((request) => request.op === "reorder_tasks").length, 1);
      const sent = requests.length;
      await page.keyboard.press("Control+ArrowDown");
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.equal(requests.slice(sent).filter((request) => request.op === "reorder_tasks").length, 0);
      assert.deepEqual(await shown(page), ["One", "Four", "Two", "Three"]);
    });
  });
});

describe("archiving completed tasks in custom order", { skip: hostProgram ? false : "the native test host is not built" }, () => {
  test("the archive button sits with the finished tasks; archived ones fold behind their disclosure until reopened", async () => {
    await withList(["One", "Two", "Three"], async ({ page, requests }) => {
      const controls = () =>
        page.evaluate(() => {
          const archive = document.getElementById("archive-completed");
          const disclosure = document.getElementById("show-archived-completed");
          return {
            archive: archive.checkVisibility() ? archive.closest(".task-section").dataset.section ?? archive.closest(".task-section").id : null,
            disclosure: disclosure.checkVisibility() ? [disclosure.textContent, disclosure.getAttribute("aria-expanded")] : null,
            custom: [...document.querySelectorAll("#custom-tasks > li.task")].map(titleOf),
            archived: document.getElementById("archived-completed").checkVisibility() ? [...document.querySelectorAll("#archived-tasks > li.task")].map(titleOf) : null,
          };
        });
      await page.click('#task-order [data-task-sort="custom"]');
      await page.waitForFunction(() => orvelTest.probe().taskSort === "custom");
      assert.deepEqual(await controls(), { archive: null, disclosure: null, custom: ["One", "Two", "Three"], archived: null }, "nothing finished, nothing to archive");
      await titleRow(page, "Two").locator(".completion").click();
      await page.waitForFunction(() => orvelTest.probe().tasks.find((task) => task.title === "Two").completedAt != null && orvelTest.probe().finishing === 0);
      await settled(page);
      assert.deepEqual(await controls(), { archive: "custom", disclosure: null, custom: ["One", "Two", "Three"], archived: null }, "a finished task keeps its rank");
      assert.equal(await page.getAttribute("#archive-completed", "title"), "Archive completed tasks");
      await page.click("#archive-completed");
      await page.waitForFunction(() => document.getElementById("task-order-status").textContent === "Completed tasks archived in Custom order.");
      const archiving = requests.filter((request) => request.op === "archive_tasks");
      assert.deepEqual(archiving.map((request) => request.targets.length), [1], "one request for the finished task");
      assert.deepEqual(await controls(), { archive: null, disclosure: ["Show archived completed tasks (1)", "false"], custom: ["One", "Three"], archived: null });
      await page.click("#show-archived-completed");
      assert.deepEqual(await controls(), { archive: null, disclosure: ["Hide archived completed tasks", "true"], custom: ["One", "Three"], archived: ["Two"] });
      // Pinned and finished while nothing else is in the custom group: the
      // button goes to the pinned group's header.
      for (const title of ["One", "Three"]) {
        await settled(page);
        await titleRow(page, title).locator(".task-pin").click();
        await page.waitForFunction((wanted) => orvelTest.probe().tasks.find((task) => task.title === wanted).pinned, title);
      }
      await settled(page);
      await titleRow(page, "One").locator(".completion").click();
      await page.waitForFunction(() => orvelTest.probe().tasks.find((task) => task.title === "One").completedAt != null && orvelTest.probe().finishing === 0);
      assert.equal((await controls()).archive, "pinned-group");
      // Reopened, an archived task is back at its rank in the custom group,
      // whose heading takes the button back.
      await settled(page);
      await titleRow(page, "Two").locator(".completion").click();
      await page.waitForFunction(() => orvelTest.probe().tasks.find((task) => task.title === "Two").completedAt == null);
      assert.deepEqual(await controls(), { archive: "custom", disclosure: null, custom: ["Two"], archived: null });
    });
  });
});
