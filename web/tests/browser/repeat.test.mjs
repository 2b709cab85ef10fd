// The repeat list on the real runtime: from the composer it sets the draft's
// rule; from the list ("r") it applies a rule to the focused or selected
// tasks in one command.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { hostProgram } from "./native-host.mjs";
import { focusedTitle, titleRow, withList } from "./list-host.mjs";

const listOpen = (page) => page.evaluate(() => document.getElementById("repeat-options").matches(":popover-open"));
const focusedOption = (page) => page.evaluate(() => document.activeElement?.dataset.value ?? null);

describe("the repeat list", { skip: hostProgram ? false : "the native test host is not built" }, () => {
  test("r on a selection applies the chosen rule to every selected task in one command; Escape applies nothing", async () => {
    await withList(["One", "Two", "Three"], async ({ page, requests, workspace }) => {
      await titleRow(page, "One").locator(".task-title").click();
      await page.waitForFunction(() => orvelTest.probe().selected.length === 1);
      await page.keyboard.press("Shift+J");
      await page.waitForFunction(() => orvelTest.probe().selected.length === 2);
      assert.equal(await focusedTitle(page), "Two");

      // Escape first: the list closes on its button and nothing is sent.
      await page.keyboard.press("r");
      await page.waitForFunction(() => document.getElementById("repeat-options").matches(":popover-open"));
      assert.equal(await focusedOption(page), "none", "the task's own rule is chosen");
      assert.equal(await page.evaluate(() => orvelTest.probe().tasks.find((task) => task.id === orvelTest.probe().editing.id).title), "Two", "the focused task is open in the editor");
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => document.activeElement?.id === "repeat-toggle");
      assert.equal(await listOpen(page), false);
      assert.equal(await page.getAttribute("#repeat-toggle", "aria-expanded"), "false");
      assert.ok(!requests.some((request) => request.op === "set_recurrence"));

      // Escape closes the editor onto its row, where the selection is still
      // there; w picks Weekly.
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => orvelTest.probe().editing === null && document.activeElement?.matches("li.task, .task-title"));
      assert.equal(await focusedTitle(page), "Two");
      await page.keyboard.press("r");
      await page.waitForFunction(() => document.getElementById("repeat-options").matches(":popover-open"));
      await page.keyboard.press("w");
      assert.equal(await focusedOption(page), "weekly");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => orvelTest.probe().tasks.filter((task) => task.repeat === "weekly").length === 2);
      const sent = requests.filter((request) => request.op === "set_recurrence");
      assert.equal(sent.length, 1);
      assert.equal(sent[0].repeat, "weekly");
      assert.equal(sent[0].targets.length, 2);
      const saved = (await workspace.request({ op: "snapshot" })).tasks;
      assert.deepEqual(Object.fromEntries(saved.map((task) => [task.title, task.repeat])), { One: "weekly", Two: "weekly", Three: "none" });
      // The edit was saved and closed; focus is back on the row, which shows its rule.
      await page.waitForFunction(() => orvelTest.probe().editing === null && document.activeElement?.matches("li.task, .task-title"));
      assert.equal(await focusedTitle(page), "Two");
      assert.match(await titleRow(page, "Two").locator(".task-meta").innerHTML(), /Repeats Weekly/);
    });
  });

  test("in the composer the list sets the draft's rule; re-choosing the same rule changes nothing", async () => {
    await withList(["One"], async ({ page, requests }) => {
      await page.click("#open-entry");
      await page.keyboard.type("Water the plants");
      await page.focus("#repeat-toggle");
      await page.keyboard.press("ArrowDown");
      await page.waitForFunction(() => document.getElementById("repeat-options").matches(":popover-open"));
      assert.equal(await focusedOption(page), "none");
      await page.keyboard.press("End");
      assert.equal(await focusedOption(page), "yearly");
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => document.activeElement?.id === "repeat-toggle");
      assert.equal(await page.evaluate(() => orvelTest.probe().composer.repeat), "none");

      await page.click("#repeat-toggle");
      await page.click('#repeat-options [data-value="daily"]');
      await page.waitForFunction(() => orvelTest.probe().composer.repeat === "daily" && orvelTest.probe().composer.manualRepeat);
      assert.equal(await listOpen(page), false);
      assert.equal(await page.evaluate(() => document.activeElement?.id), "repeat-toggle");
      assert.equal(await page.textContent("#repeat-value"), "Daily");
      assert.equal(await page.evaluate(() => document.getElementById("repeat-tools").classList.contains("is-set")), true);
      await page.waitForFunction(() => orvelTest.probe().draftOriginal?.repeat === "daily");

      const before = await page.evaluate(() => orvelTest.probe().revision);
      await page.click("#repeat-toggle");
      await page.click('#repeat-options [data-value="daily"]');
      await page.waitForFunction(() => !document.getElementById("repeat-options").matches(":popover-open"));
      assert.equal(await page.evaluate(() => orvelTest.probe().revision), before, "the draft is not marked changed");
      assert.ok(!requests.some((request) => request.op === "set_recurrence"), "the composer never changes saved tasks");
    });
  });

  test("a repeat read from an entry's words stays with that task; one picked by hand carries into the next entries", async () => {
    await withList(["One"], async ({ page, workspace }) => {
      const enter = async (title, pick = null) => {
        await page.click("#open-entry");
        await page.waitForFunction(() => document.getElementById("entry-dock").classList.contains("open"));
        await page.keyboard.type(title);
        if (pick) {
          await page.click("#repeat-toggle");
          await page.click(`#repeat-options [data-value="${pick}"]`);
          await page.waitForFunction((value) => orvelTest.probe().composer.repeat === value && orvelTest.probe().composer.manualRepeat, pick);
          await page.evaluate(() => orvelTest.focusTitle());
        }
        const count = await page.evaluate(() => orvelTest.probe().tasks.length);
        await page.keyboard.press("Enter");
        await page.waitForFunction((n) => orvelTest.probe().tasks.length === n + 1 && !document.getElementById("entry-dock").classList.contains("open"), count);
      };
      const repeats = async () =>
        Object.fromEntries((await workspace.request({ op: "snapshot" })).tasks.map((task) => [task.title, task.repeat]));

      await enter("Call mum every sunday");
      await enter("Buy bread");
      await enter("Golf");
      assert.deepEqual(await repeats(), { One: "none", "Call mum": "weekly", "Buy bread": "none", Golf: "none" });
      assert.match(await titleRow(page, "Call mum").locator(".task-meta").innerHTML(), /Repeats Weekly/);
      for (const title of ["Buy bread", "Golf"]) assert.doesNotMatch(await titleRow(page, title).locator(".task-meta").innerHTML(), /Repeats/, title);

      await enter("Water the plants", "daily");
      await enter("Read a chapter");
      const saved = await repeats();
      assert.equal(saved["Water the plants"], "daily");
      assert.equal(saved["Read a chapter"], "daily");
    });
  });
});
