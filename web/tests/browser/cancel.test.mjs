// Alt (Option) with Space on a row's circle cancels the task on the real
// runtime: once however long the key is held, after closing an editor that is
// open elsewhere; a cancelled task reopens the same way.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { hostProgram } from "./native-host.mjs";
import { titleRow, withList } from "./list-host.mjs";

const statusChanges = (requests) => requests.filter((request) => request.op === "set_task_status").map((request) => request.status);

describe("cancelling with Alt", { skip: hostProgram ? false : "the native test host is not built" }, () => {
  test("Alt+Space held on a circle cancels once, closing the open editor first; again it reopens", async () => {
    await withList(["One", "Two"], async ({ page, requests }) => {
      await page.evaluate(() => orvelTest.edit(orvelTest.probe().tasks.find((task) => task.title === "One").id, false));
      await page.waitForFunction(() => orvelTest.probe().editing !== null);
      await titleRow(page, "Two").locator(".completion input").focus();
      await page.keyboard.down("Alt");
      await page.keyboard.down("Space");
      // The key repeats while held.
      await page.keyboard.down("Space");
      await page.keyboard.down("Space");
      await page.keyboard.up("Space");
      await page.keyboard.up("Alt");
      await page.waitForFunction(() => orvelTest.probe().tasks.find((task) => task.title === "Two").cancelled === true);
      assert.equal(await page.evaluate(() => orvelTest.probe().editing), null, "the editor closed first");
      assert.deepEqual(statusChanges(requests), ["cancelled"]);

      await titleRow(page, "Two").locator(".completion input").focus();
      await page.keyboard.press("Alt+Space");
      await page.waitForFunction(() => orvelTest.probe().tasks.find((task) => task.title === "Two").completedAt == null);
      assert.deepEqual(statusChanges(requests), ["cancelled", "open"]);
      assert.equal(await page.evaluate(() => orvelTest.probe().tasks.find((task) => task.title === "One").cancelled), false);
    });
  });
});
