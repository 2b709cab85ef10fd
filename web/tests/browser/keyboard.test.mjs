// Selection ranges by keyboard and the search panel, on the real runtime.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { hostProgram } from "./native-host.mjs";
import { focusedTitle, selected, titleRow, withList } from "./list-host.mjs";

describe("the list by keyboard and search", { skip: hostProgram ? false : "the native test host is not built" }, () => {
  test("j and k walk the rows; Shift+j extends from the anchor and Shift+k shrinks back past it", async () => {
    await withList(["One", "Two", "Three", "Four", "Five"], async ({ page }) => {
      await titleRow(page, "Two").locator(".task-title").click();
      await page.waitForFunction(() => orvelTest.probe().selected.length === 1);
      const steps = [
        ["j", ["Three"], "Three"],
        ["Shift+J", ["Three", "Four"], "Four"],
        ["Shift+J", ["Three", "Four", "Five"], "Five"],
        ["k", ["Four"], "Four"],
        ["Shift+K", ["Three", "Four"], "Three"],
        ["Shift+K", ["Two", "Three", "Four"], "Two"],
        // Back past the anchor: the range shrinks, then grows the other way.
        ["Shift+J", ["Three", "Four"], "Three"],
        ["Shift+J", ["Four"], "Four"],
        ["Shift+J", ["Four", "Five"], "Five"],
      ];
      for (const [key, range, focus] of steps) {
        await page.keyboard.press(key);
        await page.waitForFunction((wanted) => JSON.stringify(orvelTest.probe().rows.filter((row) => orvelTest.probe().selected.includes(row.dataset.task)).map(titleOf)) === JSON.stringify(wanted), range);
        assert.equal(await focusedTitle(page), focus, key);
      }
      assert.equal(await page.textContent("#task-selection-status"), "2 tasks selected.");
      // j on the last row does nothing.
      await page.keyboard.press("j");
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.deepEqual(await selected(page), ["Four", "Five"]);
      assert.equal(await focusedTitle(page), "Five");
    });
  });
  test('"/" opens search, which shows the runtime\'s results; ArrowDown enters them and Escape closes', async () => {
    await withList(["Buy milk", "Walk the dog", "Milk the goat"], async ({ page, requests }) => {
      await page.locator("body").click({ position: { x: 5, y: 5 } });
      await page.keyboard.press("/");
      await page.waitForFunction(() => document.activeElement?.id === "task-search");
      await page.keyboard.type("milk");
      // The answer to the last query has arrived.
      await page.waitForFunction(() => orvelTest.probe().searchQuery === "milk" && !document.querySelector('[data-task-group="search"]').hasAttribute("aria-busy"));
      const asked = requests.filter((request) => request.op === "search");
      assert.equal(asked.at(-1).query, "milk");
      assert.ok(!("cursor" in asked.at(-1)), "search carries no cursor");
      const found = await page.locator('[data-task-group="search"] > li.task .task-title').allTextContents();
      assert.deepEqual(found.sort(), ["Buy milk", "Milk the goat"]);
      assert.equal(await page.textContent("#search-count"), "2 matching tasks");
      assert.equal(await page.locator('[data-task-group="today"] > li.task, [data-task-group="later"] > li.task, [data-task-group="week"] > li.task').count(), 0);
      await page.keyboard.press("ArrowDown");
      await page.waitForFunction(() => document.activeElement?.closest('[data-task-group="search"]'));
      await page.keyboard.press("k");
      await page.waitForFunction(() => document.activeElement?.id === "task-search");
      await page.keyboard.type("zzz");
      await page.locator('[data-task-group="search"] > li.empty', { hasText: "No matching tasks." }).waitFor();
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !orvelTest.probe().searchOpen && orvelTest.probe().rows.length === 3);
      assert.equal(await page.locator("#search-panel").getAttribute("aria-hidden"), "true");
    });
  });

  test('"g" then t, m or l goes to that day\'s first task or says there is none; "g" then another key does nothing', async () => {
    // Due Sunday the 20th, Monday the 21st and Tuesday the 22nd.
    await withList(["First", "Second", "Third"], async ({ page }) => {
      await page.locator("body").click({ position: { x: 5, y: 5 } });
      const cases = [
        ["t", null, "No tasks for now."],
        ["m", null, "No tasks for tomorrow."],
        ["l", "Second", ""], // next week starts on Monday the 21st
      ];
      for (const [key, title, status] of cases) {
        await page.evaluate(() => (document.getElementById("task-selection-status").textContent = ""));
        await page.keyboard.press("g");
        await page.keyboard.press(key);
        if (title) {
          await page.waitForFunction((wanted) => document.activeElement?.closest("li.task") && titleOf(document.activeElement.closest("li.task")) === wanted, title);
          assert.deepEqual(await selected(page), [title]);
        } else await page.waitForFunction((wanted) => document.getElementById("task-selection-status").textContent === wanted, status);
      }
      // An unknown second key clears the prefix: the k after it is a plain step up.
      await page.keyboard.press("g");
      await page.keyboard.press("x");
      await page.keyboard.press("k");
      await page.waitForFunction(() => titleOf(document.activeElement.closest("li.task")) === "First");
      assert.equal(await page.evaluate(() => orvelTest.probe().goPrefix), false);
    });
  });

  test("holding Ctrl reveals the key hints after two seconds and releasing it hides them", async () => {
    await withList(["One"], async ({ page }) => {
      await page.locator("body").click({ position: { x: 5, y: 5 } });
      await page.keyboard.down("Control");
      await page.waitForFunction(() => document.body.classList.contains("key-hints"), null, { timeout: 20000 });
      const badges = await page.locator("#keyboard-hints kbd.key-hint").allTextContents();
      assert.ok(badges.includes("/"), `search is hinted: ${badges}`);
      assert.ok(badges.includes(","), "settings is hinted without its modifier");
      await page.keyboard.up("Control");
      assert.equal(await page.evaluate(() => document.body.classList.contains("key-hints")), false);
      assert.equal(await page.locator("#keyboard-hints kbd").count(), 0);
    });
  });

  test("Ctrl+period completes the task of any focused row control, or every selected task", async () => {
    await withList(["By its pin", "Second", "Third", "Fourth"], async ({ page, requests }) => {
      await titleRow(page, "By its pin").locator(".task-pin").focus();
      await page.keyboard.press("Control+Period");
      await page.waitForFunction(() => orvelTest.probe().tasks.find((task) => task.title === "By its pin").completedAt != null);
      await titleRow(page, "Second").locator(".task-title").click();
      await page.keyboard.press("Shift+J");
      await page.waitForFunction(() => orvelTest.probe().selected.length === 2);
      await page.keyboard.press("Control+Period");
      await page.waitForFunction(() => ["Second", "Third"].every((title) => orvelTest.probe().tasks.find((task) => task.title === title).completedAt != null));
      const statuses = requests.filter((request) => request.op === "set_task_status");
      assert.deepEqual(statuses.map((request) => [request.status, request.targets.length]), [
        ["completed", 1],
        ["completed", 2],
      ]);
      assert.equal(await page.evaluate(() => orvelTest.probe().tasks.find((task) => task.title === "Fourth").completedAt), null);
    });
  });
  test("an open editor takes the list's single keys from none of its rows; keys typed while it opens go into its title", async () => {
    await withList(["One", "Two", "Three"], async ({ page, requests, workspace }) => {
      const fields = () => page.evaluate(() => JSON.stringify(orvelTest.probe().tasks.map(({ title, completedAt, alarm, due, repeat, pinned }) => ({ title, completedAt, alarm, due, repeat, pinned }))));
      const before = await fields();
      const idOf = (title) => page.evaluate((wanted) => orvelTest.probe().tasks.find((task) => task.title === wanted).id, title);

      // "l" opens the editor with the focus on its row, where every letter
      // below is a shortcut of the list.
      await titleRow(page, "Two").locator(".task-title").click();
      await page.keyboard.press("l");
      await page.waitForFunction(() => orvelTest.probe().editing && document.activeElement?.closest("li.task") && !document.activeElement.closest("#task-form"));
      for (const key of ["t", "a", "m", "s", "r", "j", "g", "c", "Delete"]) await page.keyboard.press(key);
      // In the title the letters are the title's.
      await page.click("#task-title");
      await page.keyboard.press("End");
      await page.keyboard.type(" more");
      await page.waitForFunction(() => orvelTest.probe().title === "Two more");
      assert.equal(await page.evaluate(() => orvelTest.probe().tasks.find((task) => task.id === orvelTest.probe().editing.id).title), "Two");
      assert.equal(await page.evaluate(() => orvelTest.probe().entryOpen), false);
      assert.equal(await page.locator("#repeat-options:popover-open, #snooze-options:popover-open").count(), 0);
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !orvelTest.probe().editing && !orvelTest.probe().saving && orvelTest.probe().tasks.some((task) => task.title === "Two more"));

      // The composer holds words whose save is slow; the editor that opens
      // in its place waits for it, and the keys typed meanwhile are its own.
      const request = workspace.request;
      workspace.request = async (command) => {
        if (command.op === "save_draft") await delay(300);
        return request(command);
      };
      await page.keyboard.press("Control+n");
      await page.keyboard.type("Kept draft");
      await page.waitForFunction(() => orvelTest.probe().composer.title === "Kept draft");
      const three = await idOf("Three");
      await page.evaluate((id) => void orvelTest.edit(id), three);
      await page.keyboard.type(" typed");
      await page.waitForFunction((id) => orvelTest.probe().editing?.id === id && !orvelTest.probe().saving && orvelTest.probe().title === "Three typed", three, { timeout: 20000 });
      assert.equal(await page.evaluate(() => orvelTest.probe().composer.title), "Kept draft");

      const changes = requests.filter((request) => ["set_task_status", "set_reminder", "set_alarm", "set_recurrence", "delete_tasks"].includes(request.op));
      assert.deepEqual(changes, [], "no key reached the list's shortcuts");
      assert.equal(await fields(), before.replace('"Two"', '"Two more"'));
    });
  });
  test("keys typed while an entry saves go into the next title: Ctrl+Enter chains, Ctrl+N right after Enter, a burst", async () => {
    await withList(["Pinned one", "Second", "Third"], async ({ page, workspace }) => {
      // Saves as slow as on a busy desktop, so the next keys come while the
      // form is still busy.
      const request = workspace.request;
      workspace.request = async (command) => {
        if (command.op === "publish_draft" || command.op === "save_draft") await delay(150);
        return request(command);
      };
      const fields = () => page.evaluate(() => JSON.stringify(orvelTest.probe().tasks.filter((task) => ["Pinned one", "Second", "Third"].includes(task.title)).map(({ title, completedAt, alarm, due, repeat, pinned }) => ({ title, completedAt, alarm, due, repeat, pinned }))));
      await titleRow(page, "Second").locator(".task-title").click();
      const before = await fields();
      const saved = async (wanted) => {
        await page.waitForFunction((titles) => titles.every((title) => orvelTest.probe().tasks.some((task) => task.title === title)) && !orvelTest.probe().saving, wanted);
        return page.evaluate(() => orvelTest.probe().tasks.map((task) => task.title));
      };

      await page.keyboard.press("Control+n");
      await page.keyboard.type("Golf");
      await page.keyboard.press("Control+Enter");
      await page.keyboard.type("India juliet");
      // Lost keys never come: a wrong title fails at the limit.
      await page.waitForFunction(() => orvelTest.probe().entryOpen && document.activeElement?.closest("#task-title") && !orvelTest.probe().saving && orvelTest.probe().composer.title === "India juliet", null, { timeout: 20000 });
      await page.keyboard.press("Enter");
      await saved(["Golf", "India juliet"]);

      // Ctrl+N a moment after Enter, the title typed at once.
      await page.keyboard.press("Control+n");
      await page.keyboard.type("Alpha");
      await page.keyboard.press("Enter");
      await delay(100);
      await page.keyboard.press("Control+n");
      await page.keyboard.type("Bravo gap");
      await page.keyboard.press("Enter");
      await saved(["Alpha", "Bravo gap"]);

      // A burst: each entry typed straight after the one before.
      const burst = Array.from({ length: 12 }, (_, i) => `Burst ${String(i + 1).padStart(2, "0")} entry`);
      for (const title of burst) {
        await page.keyboard.press("Control+n");
        await page.keyboard.type(title);
        await page.keyboard.press("Enter");
      }
      const titles = await saved(burst);
      for (const title of ["Golf", "India juliet", "Alpha", "Bravo gap", ...burst]) assert.equal(titles.filter((candidate) => candidate === title).length, 1, title);
      assert.equal(titles.length, 3 + 4 + burst.length, `nothing else was added: ${titles}`);
      assert.equal(await fields(), before, "no letter reached the list's shortcuts");
    });
  });
});
