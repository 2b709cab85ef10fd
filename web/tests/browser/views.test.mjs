// The main window as a person meets it on the first day: the dock beside
// the editor, the filters and their counts, the groups' names and markup,
// date and time fields in every language, and the first frame with content.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { LIST, stubWorkspace } from "./workspace-stub.mjs";

// Saturday 19 December 2026, 10:00 in London.
const NOW = Date.parse("2026-12-19T10:00:00Z");
const HOUR = 3600000;

function task(id, fields = {}) {
  return { id, listId: LIST, title: id, description: "", due: NOW + HOUR, repeat: "none", alarm: "on", timezone: "Europe/London", pinned: false, cancelled: false, completedAt: null, order: 0, notificationSequenceBase: 0, ...fields };
}

function withWorkspace(seed, body, { locale = "en-GB", viewport, handlers = {} } = {}) {
  const workspace = stubWorkspace({ now: NOW, ...seed });
  return withStartedPage(
    {
      locale,
      viewport,
      timezoneId: "Europe/London",
      fixedTime: NOW,
      handlers: { ...workspace.handlers, host_info: () => ({ platform: "linux", locale, presentation: "main", capabilities: {} }), ...handlers },
    },
    (host) => body({ ...host, workspace }),
  );
}

// Nothing moves any more: no motion waits for a frame and every animation
// that ends has ended. The completion artwork's breeze never ends.
const atRest = (page) =>
  page.waitForFunction(
    () => !orvelTest.probe().moving && document.getAnimations().every((animation) => animation.playState !== "running" || animation.effect?.getTiming().iterations === Infinity),
  );

const box = (page, selector) => page.locator(selector).evaluate((node) => node.getBoundingClientRect().toJSON());

describe("the entry dock beside the editor", () => {
  test("the open composer keeps its full width while a draft gains text", async () => {
    await withWorkspace({}, async ({ page }) => {
      await page.click("#open-entry");
      await page.waitForFunction(() => document.getElementById("entry-dock").classList.contains("open"));
      await atRest(page);
      const empty = (await box(page, "#entry-dock")).width;
      await page.keyboard.type("Buy oat milk");
      await page.waitForFunction(() => document.getElementById("entry-dock").classList.contains("has-draft"));
      // Past the autosave too: its answer redraws the dock.
      await page.waitForFunction(() => orvelTest.probe().draftOriginal?.title === "Buy oat milk");
      await atRest(page);
      assert.ok(empty > 600, `the open dock spans the window (${empty} px)`);
      assert.equal((await box(page, "#entry-dock")).width, empty, "typing does not shrink it to the closed draft's card");
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !document.getElementById("entry-dock").classList.contains("open"));
      await atRest(page);
      assert.equal((await box(page, "#entry-dock")).width, 360, "closed with a draft, it is the draft's card");
    });
  });

  test("an edited task's row is in view and the dock's pill does not cover it", async () => {
    const tasks = Array.from({ length: 14 }, (_, index) => task(`Task ${String(index + 1).padStart(2, "0")}`, { due: NOW + (index + 1) * HOUR }));
    await withWorkspace({ tasks }, async ({ page }) => {
      const last = page.locator("li.task .task-title", { hasText: "Task 14" });
      // The row's top just inside the window's bottom edge: opened there,
      // the editor would reach below it.
      await page.evaluate(() => {
        const row = [...document.querySelectorAll("li.task")].at(-1);
        scrollTo(0, scrollY + row.getBoundingClientRect().top - innerHeight + 30);
      });
      await last.dblclick();
      await page.waitForFunction(() => document.querySelector("li.task.is-editing #task-form"));
      await atRest(page);
      const form = await box(page, "#task-form");
      const height = await page.evaluate(() => innerHeight);
      assert.ok(form.top >= 0 && form.bottom <= height, `the editor is in the window (${form.top}..${form.bottom} of ${height})`);
      const covered = await page.evaluate(() => {
        const tools = document.querySelectorAll("#task-form .entry-tools button:not([hidden])");
        return [...tools].filter((tool) => {
          const rect = tool.getBoundingClientRect();
          if (!rect.width) return false;
          const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
          return hit && !tool.contains(hit);
        }).map((tool) => tool.id || tool.textContent);
      });
      assert.deepEqual(covered, [], "every tool of the editor can be clicked");
      assert.equal(await page.locator("#entry-actions").isVisible(), false, "the pill is hidden while a task is edited");
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !document.querySelector("li.task.is-editing"));
      assert.equal(await page.locator("#entry-actions").isVisible(), true, "and back once the edit ends");
    });
  });

  test("the entry list picker's menu opens at its button", async () => {
    const lists = [
      { id: LIST, name: "Tasks", colour: "#0f936a", visible: true },
      { id: "list-2", name: "Home", colour: "#3874ed", visible: true },
    ];
    await withWorkspace({ lists }, async ({ page }) => {
      await page.click("#open-entry");
      await page.click("#entry-list");
      await page.waitForFunction(() => document.getElementById("entry-list-options").matches(":popover-open"));
      const button = await box(page, "#entry-list");
      const menu = await box(page, "#entry-list-options");
      assert.ok(Math.abs(menu.right - button.right) < 1 || menu.left === 12, `its right edge is the button's (${menu.right} and ${button.right})`);
      assert.ok(Math.abs(menu.bottom - (button.top - 6)) < 1 || Math.abs(menu.top - (button.bottom + 6)) < 1, `it sits 6 px from the button (${menu.top}..${menu.bottom}, button ${button.top}..${button.bottom})`);
      assert.equal(await page.evaluate(() => document.getElementById("entry-list").getAttribute("aria-expanded")), "true");
    });
  });
});

describe("the editor's pin", () => {
  test("shows only while a task is edited, mirrors its pin, and pins the task after saving the edit", async () => {
    await withWorkspace({ tasks: [task("Water the plants")] }, async ({ page, workspace }) => {
      const pin = () =>
        page.evaluate(() => {
          const button = document.getElementById("pin-task");
          return { shown: button.checkVisibility(), pressed: button.getAttribute("aria-pressed"), label: button.getAttribute("aria-label"), tooltip: button.title };
        });
      const edit = async () => {
        await page.locator("li.task .task-title", { hasText: "Water the" }).dblclick();
        await page.waitForFunction(() => document.querySelector("li.task.is-editing #task-form"));
      };
      await page.click("#open-entry");
      await page.waitForFunction(() => document.getElementById("entry-dock").classList.contains("open"));
      assert.equal((await pin()).shown, false, "a new task has no pin to show");
      await page.keyboard.press("Escape");
      await edit();
      assert.deepEqual(await pin(), { shown: true, pressed: "false", label: "Pin task", tooltip: "Pin task to the top" });
      await page.keyboard.press("End");
      await page.keyboard.type(" today");
      await page.click("#pin-task");
      await page.waitForFunction(() => !document.querySelector("li.task.is-editing"));
      assert.deepEqual(
        workspace.state.tasks.map((saved) => [saved.title, saved.pinned]),
        [["Water the plants today", true]],
        "the edit is saved, then the task pinned",
      );
      assert.deepEqual(await page.locator("#pinned-tasks > li.task .task-title").allTextContents(), ["Water the plants today"]);
      assert.equal(await page.evaluate(() => document.activeElement?.matches("#pinned-tasks .task-pin")), true, "focus lands on the row's pin");
      assert.equal((await pin()).shown, false);
      await edit();
      assert.deepEqual(await pin(), { shown: true, pressed: "true", label: "Unpin task", tooltip: "Unpin task" });
    });
  });
});

describe("the filters", () => {
  const tagged = [
    task("Water the #garden plants"),
    task("Buy seeds for the #Garden", { due: NOW + 30 * 24 * HOUR }),
    task("File the #tax return", { pinned: true }),
    task("Weed the #garden", { completedAt: NOW - HOUR, order: 1 }),
    task("Call the bank", { due: NOW + 3 * 24 * HOUR }),
  ];

  test("each tag has a button with its count of unfinished tasks, and choosing it shows only its tasks", async () => {
    await withWorkspace({ tasks: tagged }, async ({ page }) => {
      await page.click("#open-filters");
      const buttons = () =>
        page.evaluate(() =>
          [...document.querySelectorAll("#tag-filters > button:not([hidden])")].map((button) => [button.id || button.querySelector(".tag-label").textContent, button.querySelector(".filter-count")?.textContent, button.getAttribute("aria-label"), button.getAttribute("aria-pressed")]),
        );
      assert.deepEqual(await buttons(), [
        ["filter-today", "2", "Today only, 2 unfinished tasks", "false"],
        ["filter-pinned", "1", "Starred, 1 unfinished task", "false"],
        ["#garden", "2", "#garden, 2 unfinished tasks", "false"],
        ["#tax", "1", "#tax, 1 unfinished task", "false"],
      ]);
      await page.click('#tag-filters [data-tag="garden"]');
      await page.waitForFunction(() => document.querySelector('[data-tag="garden"]').getAttribute("aria-pressed") === "true");
      const titles = await page.locator("#task-scroll li.task .task-title").allTextContents();
      assert.deepEqual(titles.sort(), ["Buy seeds for the #Garden", "Water the #garden plants", "Weed the #garden"]);
      assert.equal(await page.getAttribute("#open-filters", "aria-label"), "Filter tasks, 1 active");
      assert.equal(await page.textContent("#active-filter-count"), "1");
      await page.click("#filter-today");
      await page.waitForFunction(() => document.getElementById("filter-today").getAttribute("aria-pressed") === "true");
      assert.deepEqual(await page.locator("#task-scroll li.task .task-title").allTextContents(), ["Water the #garden plants", "Weed the #garden"]);
      assert.equal(await page.getAttribute("#open-filters", "aria-label"), "Filter tasks, 2 active");
    });
  });

  test("a list's filter row shows its name and its count apart", async () => {
    const lists = [{ id: LIST, name: "My list", colour: "#0f936a", visible: true }];
    const tasks = Array.from({ length: 6 }, (_, index) => task(`Task ${index}`));
    await withWorkspace({ lists, tasks }, async ({ page }) => {
      await page.click("#open-filters");
      const name = await box(page, "#list-filter-options .sidebar-list-name");
      const count = await box(page, "#list-filter-options .filter-count");
      assert.equal(await page.textContent("#list-filter-options .filter-count"), "6");
      assert.ok(count.left - name.right >= 6, `a gap between "My list" and "6" (${count.left - name.right} px)`);
      assert.ok(Math.abs(count.top - name.top) < 12, "on one line");
    });
  });
});

describe("the groups", () => {
  test("the first group is headed Now and the groups carry their names in the markup", async () => {
    const tasks = [task("Due soon"), task("Done", { completedAt: NOW - HOUR, order: 1 }), task("Next", { due: NOW + 24 * HOUR }), task("Pinned one", { pinned: true })];
    await withWorkspace({ tasks }, async ({ page }) => {
      assert.equal(await page.textContent("#today-heading"), "Now");
      assert.equal(await page.getAttribute("#today-group", "aria-labelledby"), "today-heading");
      const groups = await page.evaluate(() =>
        Object.fromEntries(["pinned-tasks", "today-tasks", "completed-today-tasks", "week-tasks", "later-tasks", "search-results"].map((id) => [id, [...document.querySelectorAll(`#${id} > li.task .task-title`)].map((title) => title.textContent)])),
      );
      assert.deepEqual(groups, { "pinned-tasks": ["Pinned one"], "today-tasks": ["Due soon"], "completed-today-tasks": ["Done"], "week-tasks": ["Next"], "later-tasks": [], "search-results": [] });
      assert.equal(await page.evaluate(() => document.getElementById("today-group").contains(document.getElementById("completed-today"))), true);
      for (const id of ["pinned-group", "today-group", "completed-today", "search-section", "snooze-options", "submit-entry", "alarm-mode", "due", "due-time", "repeat", "repeat-options", "archive-completed", "show-archived-completed", "archived-completed", "pin-task"]) {
        assert.equal(await page.locator(`#${id}`).count(), 1, `#${id} is in the page`);
      }
      assert.deepEqual(
        await page.evaluate(() => [...document.querySelectorAll("[data-task-group]")].map((list) => `${list.id}:${list.dataset.taskGroup}`)),
        ["pinned-tasks:pinned", "custom-tasks:custom", "archived-tasks:archived", "today-tasks:today", "completed-today-tasks:completedToday", "week-tasks:week", "later-tasks:later", "search-results:search"],
      );
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#schedule-tools [data-due]")].map((button) => button.dataset.due)), ["today", "tomorrow", "week"]);
      assert.equal(await page.locator("#later-tasks").evaluate((list) => list.closest("section").hidden), true, "an empty group hides");
      // With nothing open today the group is named by what was completed.
      await page.locator("li.task", { hasText: "Due soon" }).locator(".completion input").click();
      await page.waitForFunction(() => document.getElementById("today-heading").hidden, null, { timeout: 5000 });
      assert.equal(await page.getAttribute("#today-group", "aria-labelledby"), "completed-today-heading");
    });
  });

  test("the first frame with content shows the tasks, not empty headings", async () => {
    const workspace = stubWorkspace({ now: NOW, tasks: [task("Buy milk")] });
    await withStartedPage(
      {
        timezoneId: "Europe/London",
        fixedTime: NOW,
        init: [
          `addEventListener("DOMContentLoaded", () => {
            window.__headings = [];
            const look = () => {
              const shown = [...document.querySelectorAll("#task-scroll h2")].filter((h) => h.checkVisibility()).map((h) => h.textContent);
              window.__headings.push([shown, document.querySelectorAll("#task-scroll li.task").length]);
              if (!window.orvelUIReady || window.__headings.length < 3) requestAnimationFrame(look);
            };
            requestAnimationFrame(look);
          });`,
        ],
        handlers: {
          ...workspace.handlers,
          // Start-up waits for the workspace while frames are drawn.
          snapshot: async (_, { page }) => {
            await page.waitForFunction(() => window.__headings?.length >= 10);
            return workspace.snapshot();
          },
        },
      },
      async ({ page }) => {
        assert.deepEqual(await page.locator("#task-scroll li.task .task-title").allTextContents(), ["Buy milk"]);
        const frames = await page.evaluate(() => window.__headings);
        const withHeadings = frames.filter(([shown]) => shown.length > 0);
        assert.ok(frames.length > 0, "frames were watched while start-up waited");
        assert.ok(withHeadings.every(([, rows]) => rows > 0), `no frame shows a heading without its tasks: ${JSON.stringify(frames)}`);
      },
    );
  });
});

describe("date and time fields", () => {
  for (const [locale, dir] of [["en-GB", "ltr"], ["ar", "rtl"]]) {
    test(`read left to right in a ${dir} page (${locale})`, async () => {
      await withWorkspace({}, async ({ page }) => {
        assert.equal(await page.evaluate(() => document.documentElement.dir), dir);
        await page.click("#open-entry");
        const fields = await page.evaluate(() => ["due", "due-time", "snooze-date", "snooze-time"].map((id) => getComputedStyle(document.getElementById(id)).direction));
        assert.deepEqual(fields, ["ltr", "ltr", "ltr", "ltr"]);
      }, { locale });
    });
  }
});
