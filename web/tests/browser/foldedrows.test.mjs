// A task list of thousands in Chromium: the first render makes the items of
// the first rows only and the rest follow once the page is ready; the
// placeholders far off screen are folded away (not rendered, their run's
// first item holding the run's height), yet every task stays reachable as a
// row: by scrolling and jumps, by the keyboard, by search and by a keyboard
// move across the whole list.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { LIST, hourlyTasks, stubWorkspace } from "./workspace-stub.mjs";

const NOW = Date.parse("2026-12-16T12:00:00Z");
const COUNT = 3000;

const tasks = hourlyTasks(COUNT, NOW, { digits: 4 });

// What the list held when the page told the host it was ready.
const AT_READY = `addEventListener("orvel:ready", () => {
  const items = document.querySelectorAll("#task-scroll li.task");
  window.__atReady = { items: items.length, height: document.scrollingElement.scrollHeight };
}, { once: true });`;

// The list's items drawn on screen, defined in the page, where the looks
// and waits below run.
const ON_SCREEN = `window.onScreen = () => [...document.querySelectorAll("#task-scroll li.task")].filter((li) => {
  const box = li.getBoundingClientRect();
  return box.height > 0 && box.bottom > 0 && box.top < innerHeight;
});`;

function withThousands(body) {
  const workspace = stubWorkspace({ now: NOW, tasks });
  const requests = [];
  const handlers = {
    ...workspace.handlers,
    search: ({ query }) => ({
      results: tasks.filter((task) => task.title === query).map((task) => ({ listId: LIST, taskId: task.id })),
    }),
    reorder_tasks: (request) => {
      requests.push(request);
      return workspace.snapshot();
    },
  };
  return withStartedPage({ fixedTime: NOW, viewport: { width: 900, height: 640 }, handlers, init: [AT_READY, ON_SCREEN] }, async (host) => {
    await host.page.waitForFunction((count) => document.querySelectorAll("#task-scroll li.task").length === count, COUNT);
    await body({ ...host, requests, workspace });
  });
}

// The rows drawn on screen, whether each is built, and how many items are
// folded away.
const screen = () => {
  const items = [...document.querySelectorAll("#task-scroll li.task")];
  const shown = onScreen();
  return {
    items: items.length,
    folded: items.filter((li) => li.getClientRects().length === 0).length,
    ids: shown.map((li) => li.dataset.task),
    empty: shown.filter((li) => !li.querySelector(".task-title")).map((li) => li.dataset.task),
  };
};

// Waits until every row on screen is built and the list has stopped
// scrolling, folding and building rows, for the given number of frames
// running (the first look counts as none).
const settled = async (page, frames) => {
  await page.evaluate(() => (window.__settledLast = null));
  await page.waitForFunction((frames) => {
    const shown = onScreen();
    const full = shown.length > 0 && shown.every((li) => li.querySelector(".task-title"));
    const now = `${document.scrollingElement.scrollTop} ${document.querySelectorAll("#task-scroll li.task.is-folded").length} ${document.querySelectorAll("#task-scroll li.task.is-placeholder").length}`;
    window.__settledFrames = full && window.__settledLast === now ? (window.__settledFrames ?? 0) + 1 : 0;
    window.__settledLast = now;
    return window.__settledFrames >= frames;
  }, frames, { polling: "raf" });
};

// The rows on screen are built, two frames running.
const filled = (page) => settled(page, 1);
// Nothing on screen changes, ten frames running.
const quiet = (page) => settled(page, 10);

const index = (id) => Number(id.slice(id.lastIndexOf(":t") + 2));

describe("a list of thousands of tasks", () => {
  test("is ready with the items of its first rows, and the rest follow in order, where the room held for them was", async () => {
    await withThousands(async ({ page }) => {
      const atReady = await page.evaluate(() => window.__atReady);
      assert.ok(atReady.items > 0 && atReady.items < COUNT, `the page was ready with ${atReady.items} items`);
      const view = await page.evaluate(() => {
        const items = [...document.querySelectorAll("#task-scroll li.task")];
        return {
          order: items.map((li) => li.dataset.task),
          spacers: document.querySelectorAll("#task-scroll .task-unbuilt").length,
          height: document.scrollingElement.scrollHeight,
        };
      });
      assert.deepEqual(view.order, tasks.map((task) => `${LIST}:${task.id}`));
      assert.equal(view.spacers, 0);
      assert.ok(Math.abs(view.height - atReady.height) < view.height * 0.02, `the page was ${atReady.height} px tall when ready, ${view.height} px now`);
    });
  });

  test("an arrow key pressed the moment the page is ready still reaches the last task", async () => {
    const early = `addEventListener("orvel:ready", () => {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", bubbles: true, cancelable: true }));
    }, { once: true });`;
    const workspace = stubWorkspace({ now: NOW, tasks });
    await withStartedPage({ fixedTime: NOW, viewport: { width: 900, height: 640 }, handlers: workspace.handlers, init: [early] }, async ({ page }) => {
      const last = `${LIST}:t${COUNT - 1}`;
      await page.waitForFunction(() => document.activeElement?.closest("li.task"));
      assert.equal(await page.evaluate(() => document.activeElement.closest("li.task").dataset.task), last);
    });
  });

  test("folds the far rows while every task keeps its item, and a jump anywhere fills the screen with the rows of that place", async () => {
    await withThousands(async ({ page }) => {
      await filled(page);
      const start = await page.evaluate(screen);
      assert.equal(start.items, COUNT);
      assert.ok(start.folded > COUNT / 2, `most far rows are folded (${start.folded})`);
      assert.equal(start.ids[0], `${LIST}:t0000`);

      const cases = [
        { at: 0.5, near: 1500 },
        { at: 1, last: true },
        { at: 0.25, near: 750 },
        { at: 0, first: true },
      ];
      for (const { at, near, last, first } of cases) {
        await page.evaluate((fraction) => {
          const scroller = document.scrollingElement;
          scroller.scrollTop = fraction * (scroller.scrollHeight - innerHeight);
        }, at);
        await filled(page);
        const view = await page.evaluate(screen);
        assert.deepEqual(view.empty, [], `no empty row on screen at ${at}`);
        const shown = view.ids.map(index);
        assert.deepEqual(shown, shown.map((_, i) => shown[0] + i), `the rows on screen follow one another at ${at}`);
        if (near !== undefined) assert.ok(Math.abs(shown[0] - near) < COUNT * 0.02, `at ${at} the screen shows task ${shown[0]}, near ${near}`);
        if (last) assert.equal(shown.at(-1), COUNT - 1);
        if (first) assert.equal(shown[0], 0);
        assert.equal(view.items, COUNT);
      }
    });
  });

  test("after far tasks are removed, added and renamed, the folded runs still hold the list's height", async () => {
    await withThousands(async ({ page, workspace, dispatch }) => {
      await filled(page);
      const added = Array.from({ length: 200 }, (_, i) => ({ ...tasks[0], id: `n${i}`, title: `New ${i}`, due: tasks[2500].due + 60000 + i }));
      workspace.state.tasks = [
        ...workspace.state.tasks.filter((task, i) => i < 1000 || i >= 1500).map((task) => (task.id === "t2000" ? { ...task, title: "Renamed far away" } : task)),
        ...added,
      ];
      workspace.state.revision += 1;
      await dispatch("orvel:snapshot", workspace.snapshot());
      await page.waitForFunction(() => document.querySelectorAll("#task-scroll li.task").length === 2700);
      // In due order: tasks 0-999, 1500-2500, the 200 new ones, then 2501-2999.
      const order = [...Array(1000).keys(), ...Array.from({ length: 1001 }, (_, i) => 1500 + i), ...Array(200).fill(-1), ...Array.from({ length: 499 }, (_, i) => 2501 + i)];
      const cases = [
        { at: 1, last: "Task 2999" },
        { at: 0.5, near: 1350 },
        { at: 2001 / 2700, near: 2001 },
      ];
      for (const { at, last, near } of cases) {
        await page.evaluate((fraction) => {
          const scroller = document.scrollingElement;
          scroller.scrollTop = fraction * (scroller.scrollHeight - innerHeight);
        }, at);
        await filled(page);
        const view = await page.evaluate(() => {
          const items = [...document.querySelectorAll("#task-scroll li.task")];
          const shown = onScreen();
          return { positions: shown.map((li) => items.indexOf(li)), titles: shown.map((li) => li.querySelector(".task-title")?.textContent ?? null) };
        });
        assert.ok(!view.titles.includes(null), `no empty row on screen at ${at}`);
        assert.deepEqual(view.positions, view.positions.map((_, i) => view.positions[0] + i));
        const expected = view.positions.map((position) => (order[position] === -1 ? null : order[position] === 2000 ? "Renamed far away" : `Task ${order[position]}`));
        assert.deepEqual(
          view.titles.map((title) => (title.startsWith("New ") ? null : title)),
          expected,
        );
        if (last) assert.equal(view.titles.at(-1), last);
        if (near !== undefined) assert.ok(Math.abs(view.positions[0] - near) < 60, `at ${at} the screen starts at row ${view.positions[0]}, near ${near}`);
      }

      // 100 far tasks fall due today: their items move from "Later" to the
      // top, and both lists' folded runs still count every folded item.
      const moved = new Set(Array.from({ length: 100 }, (_, i) => `t${2700 + i}`));
      workspace.state.tasks = workspace.state.tasks.map((task) => (moved.has(task.id) ? { ...task, due: NOW + 60000 } : task));
      workspace.state.revision += 1;
      await dispatch("orvel:snapshot", workspace.snapshot());
      await page.waitForFunction(() => document.querySelector('[data-task-group="today"] li.task[data-task$=":t2799"]'));
      await filled(page);
      const runs = await page.evaluate(() =>
        [...document.querySelectorAll("#task-scroll ul.task-list")].map((list) => {
          const items = [...list.children].filter((li) => li.matches("li.task.is-folded"));
          const heads = items.filter((li) => li.classList.contains("is-fold-head"));
          const held = heads.reduce((sum, li) => sum + Number(li.style.getPropertyValue("--fold-rows")), 0);
          return { folded: items.length, held, heads: heads.length, hidden: items.filter((li) => li.getClientRects().length === 0).length };
        }),
      );
      assert.ok(runs.some(({ folded }) => folded > 0), "some rows are folded");
      for (const { folded, held, heads, hidden } of runs) {
        assert.equal(held, folded, "the runs' first items count every folded item");
        assert.equal(hidden, folded - heads, "only each run's first item is rendered");
      }
    });
  });

  test("the arrow keys reach the last task from nothing focused, and Shift extends the selection over it", async () => {
    await withThousands(async ({ page }) => {
      await filled(page);
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press("ArrowUp");
      const last = `${LIST}:t${COUNT - 1}`;
      await page.waitForFunction((id) => document.activeElement?.closest("li.task")?.dataset.task === id, last);
      await filled(page);
      const focused = await page.evaluate(() => {
        const row = document.activeElement.closest("li.task");
        const box = row.getBoundingClientRect();
        return { title: row.querySelector(".task-title")?.textContent, onScreen: box.top >= 0 && box.bottom <= innerHeight };
      });
      assert.deepEqual(focused, { title: `Task ${COUNT - 1}`, onScreen: true });
      await page.keyboard.press("Shift+ArrowUp");
      await page.keyboard.press("Shift+ArrowUp");
      await page.waitForFunction(() => orvelTest.probe().selected.length === 3);
      assert.deepEqual(
        (await page.evaluate(() => orvelTest.probe().selected)).map(index).sort((a, b) => a - b),
        [COUNT - 3, COUNT - 2, COUNT - 1],
      );
      assert.equal(await page.textContent("#task-selection-status"), "3 tasks selected.");
    });
  });

  test("a row reached by the arrow keys does not pull the list back from where the wheel scrolled it", async () => {
    await withThousands(async ({ page }) => {
      await filled(page);
      await page.evaluate(() => document.activeElement?.blur());
      await quiet(page);
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      const second = `${LIST}:t0001`;
      await page.waitForFunction((id) => document.activeElement?.closest("li.task")?.dataset.task === id, second);
      await filled(page);
      assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
      const box = await page.locator(`li.task[data-task="${second}"]`).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      const steps = [200, 200, 200, 200];
      let wanted = 0;
      for (const step of steps) {
        wanted += step;
        await page.mouse.wheel(0, step);
        await quiet(page);
      }
      assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), wanted);
      assert.equal(await page.evaluate(() => document.activeElement?.closest("li.task")?.dataset.task), second);
    });
  });

  test("search finds a task far down the list and shows its row built; closing search leaves no empty row", async () => {
    await withThousands(async ({ page }) => {
      await filled(page);
      await page.evaluate(() => document.getElementById("open-search").click());
      await page.fill("#task-search", "Task 2990");
      await page.waitForFunction(() => document.querySelector('[data-task-group="search"] > li.task .task-title')?.textContent === "Task 2990");
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !document.getElementById("search-panel").classList.contains("open"));
      await filled(page);
      const view = await page.evaluate(screen);
      assert.deepEqual(view.empty, []);
      assert.equal(view.ids[0], `${LIST}:t0000`);
      assert.equal(view.items, COUNT);
    });
  });

  test("a task lifted by keyboard at the end of the list is placed first with Home and Enter", async () => {
    await withThousands(async ({ page, requests }) => {
      await filled(page);
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press("ArrowUp");
      const last = `${LIST}:t${COUNT - 1}`;
      await page.waitForFunction((id) => document.activeElement?.closest("li.task")?.dataset.task === id, last);
      await page.keyboard.press("Alt+ArrowUp");
      await page.waitForFunction(() => document.activeElement?.classList.contains("task-drop-target"));
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Place last");
      await page.keyboard.press("Home");
      await page.waitForFunction(() => document.activeElement?.textContent === "Place before Task 0");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.querySelectorAll(".task-drop-target").length === 0);
      assert.equal(requests.length, 1);
      const order = requests[0].targets.map((target) => target.task_id);
      assert.equal(order.length, COUNT);
      assert.deepEqual(order.slice(0, 2), [`t${COUNT - 1}`, "t0000"]);
    });
  });
});
