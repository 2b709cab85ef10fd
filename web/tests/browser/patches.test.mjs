// Rows after patches: a list that took a run of patches shows the same rows,
// in the same groups and order and with the same text, as the same workspace
// drawn from nothing.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { stubWorkspace } from "./workspace-stub.mjs";
import { seedTasks } from "../../bench/list-steps.mjs";

const NOW = Date.parse("2026-12-16T12:00:00Z");
const LISTS = Array.from({ length: 3 }, (_, i) => ({ id: `list-${i + 1}`, name: `List ${i + 1}`, colour: "#0f936a", visible: true }));

// Runs in the page: seeded random patches, each followed by the rows as
// drawn; every few patches the list is drawn from nothing and both are given
// back.
function patchesAgainstFresh({ whole, seed, rounds, steps }) {
  let state = seed;
  const random = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  const pick = (values) => values[Math.floor(random() * values.length)];
  const now = Date.parse("2026-12-16T12:00:00Z");
  const model = new Map(whole.tasks.map((task) => [`${task.listId}:${task.id}`, structuredClone(task)]));
  let lists = structuredClone(whole.lists);
  let cursor = orvelTest.probe().cursor;
  let added = 0;
  const drawn = () =>
    [...document.querySelectorAll("#task-scroll [data-task-group], #completed-tasks")].map((list) => ({
      group: list.dataset.taskGroup ?? list.id,
      rows: [...list.querySelectorAll(":scope > li.task")].map((row) => ({
        id: row.dataset.task,
        label: row.getAttribute("aria-label"),
        finished: row.classList.contains("is-finished"),
        pinned: row.classList.contains("is-pinned"),
        text: row.querySelector(".task-title") ? row.textContent : null,
      })),
    }));
  const changes = [
    (task) => ({ ...task, title: `Renamed ${Math.floor(random() * 1000)} #tag${Math.floor(random() * 3)}` }),
    (task) => ({ ...task, due: now + Math.floor((random() - 0.5) * 400) * 3600000 }),
    (task) => ({ ...task, completedAt: task.completedAt == null ? now - 60000 : null }),
    (task) => ({ ...task, pinned: !task.pinned }),
  ];
  const results = [];
  for (let round = 0; round < rounds; round += 1) {
    for (let step = 0; step < steps; step += 1) {
      const keys = [...model.keys()];
      const changed = [];
      const removed = [];
      const kind = random();
      if (kind < 0.6) {
        for (let n = 1 + Math.floor(random() * 3); n > 0; n -= 1) {
          const key = pick(keys);
          const task = pick(changes)(model.get(key));
          model.set(key, task);
          changed.push(task);
        }
      } else if (kind < 0.75) {
        const key = pick(keys);
        const task = model.get(key);
        model.delete(key);
        removed.push({ listId: task.listId, id: task.id });
      } else if (kind < 0.9) {
        const task = { ...model.get(pick(keys)), id: `added-${added++}`, listId: pick(lists).id, title: `Added ${added}` };
        model.set(`${task.listId}:${task.id}`, task);
        changed.push(task);
      } else {
        const at = Math.floor(random() * lists.length);
        lists = lists.map((list, i) => (i === at ? { ...list, name: `${list.name}′` } : list));
      }
      const next = { ...cursor, revision: cursor.revision + 1 };
      orvelTest.snapshot({ ...whole, lists, tasks: undefined, revision: next.revision, cursor: next, baseCursor: cursor, changedTasks: changed, removedTasks: removed });
      cursor = next;
    }
    const patched = drawn();
    for (const row of document.querySelectorAll("#task-scroll li.task")) row.remove();
    orvelTest.snapshot(null, "forget");
    cursor = { ...cursor, revision: cursor.revision + 1 };
    orvelTest.snapshot({ ...whole, lists, tasks: [...model.values()], revision: cursor.revision, cursor });
    orvelTest.render("tasks");
    results.push({ patched, fresh: drawn() });
  }
  return results;
}

// Built rows show their text; a placeholder has none yet, so text is
// compared where both sides built the row.
function comparable(groups, other) {
  return groups.map((group, g) => ({
    group: group.group,
    rows: group.rows.map((row, r) => {
      const built = row.text !== null && other[g]?.rows[r]?.text !== null;
      return { ...row, text: built ? row.text : null };
    }),
  }));
}

// The list of each row drawn now, and whether the day shows as cleared.
function drawnNow() {
  const counts = Object.fromEntries([...document.querySelectorAll("label.sidebar-list[data-filter-list]")].map((label) => [label.dataset.filterList, label.querySelector(".filter-count").textContent]));
  return { lists: [...document.querySelectorAll("#task-scroll li.task")].map((row) => row.dataset.listId), dayCleared: document.body.classList.contains("day-cleared"), counts };
}

describe("rows after patches", () => {
  for (const seed of [1, 54, 2026]) {
    test(`equal a fresh render's after random patches (seed ${seed})`, async () => {
      const tasks = LISTS.flatMap((list) => seedTasks(60, NOW, list.id));
      const workspace = stubWorkspace({ now: NOW, tasks, lists: LISTS });
      await withStartedPage({ fixedTime: NOW, viewport: { width: 900, height: 700 }, handlers: workspace.handlers }, async ({ page }) => {
        const results = await page.evaluate(patchesAgainstFresh, { whole: workspace.snapshot(), seed, rounds: 4, steps: 12 });
        for (const [round, { patched, fresh }] of results.entries()) {
          assert.ok(fresh.some((group) => group.rows.length > 0), "the fresh render has rows");
          assert.deepEqual(comparable(patched, fresh), comparable(fresh, patched), `round ${round + 1}`);
        }
      });
    });
  }

  test("a start that draws the visible list's tasks first, then takes in the rest, ends as a fresh render after random patches", async () => {
    const lists = LISTS.map((list, i) => ({ ...list, visible: i !== 2 }));
    // The remembered list is done for the day; the others are not.
    const done = (task) => ({ ...task, completedAt: NOW - 60000 });
    const tasks = lists.flatMap((list) => seedTasks(40, NOW, list.id).map(list.id === "list-2" ? done : (task) => task));
    const workspace = stubWorkspace({ now: NOW, tasks, lists });
    // The host takes requests one at a time: what the page drew when it
    // said it was ready is read before any later request is answered.
    let atReady = null;
    let drawnAtReady = null;
    const handlers = {
      ...workspace.handlers,
      // As the host answers a page that is not ready yet: the remembered
      // list's tasks alone, without a cursor.
      snapshot: async () => {
        const whole = workspace.snapshot();
        if (atReady) {
          await atReady;
          return whole;
        }
        const activeListId = "list-2";
        const unfinishedCounts = {};
        for (const task of whole.tasks) if (task.completedAt == null) unfinishedCounts[task.listId] = (unfinishedCounts[task.listId] ?? 0) + 1;
        return { ...whole, activeListId, cursor: null, tasksFollow: true, unfinishedCounts, tasks: whole.tasks.filter((task) => task.listId === activeListId) };
      },
      host_ready: async (_, host) => {
        atReady = host.page.evaluate(drawnNow);
        drawnAtReady = await atReady;
        return {};
      },
    };
    // The page's zone is the workspace's, so no "timezone" request answers
    // with the whole snapshot before the page is ready.
    const options = { fixedTime: NOW, timezoneId: "Europe/London", viewport: { width: 900, height: 700 }, handlers };
    await withStartedPage(options, async ({ page, requests }) => {
      assert.ok(drawnAtReady.lists.length > 0, "rows were drawn before the page was ready");
      assert.deepEqual(new Set(drawnAtReady.lists), new Set(["list-2"]), "only the remembered list's rows were drawn then");
      assert.equal(drawnAtReady.dayCleared, false, "the day is not shown as cleared from the remembered list alone");
      await page.waitForFunction(() => orvelTest.probe().cursor !== null);
      const asked = requests.filter((command) => command.op === "snapshot");
      assert.deepEqual(asked, [{ op: "snapshot" }, { op: "snapshot" }], "the rest was asked for once, with no cursor");
      const after = await page.evaluate(drawnNow);
      assert.ok(after.lists.includes("list-1"), "the other shown list's rows are drawn");
      assert.equal(await page.evaluate(() => orvelTest.probe().tasks.length), tasks.length, "every task is taken in");
      assert.equal(after.dayCleared, false);
      assert.notEqual(after.counts["list-1"] ?? "0", "0", "another list than the remembered one counts unfinished tasks");
      assert.deepEqual(drawnAtReady.counts, after.counts, "the lists' counts were the host's before their tasks arrived");
      const results = await page.evaluate(patchesAgainstFresh, { whole: workspace.snapshot(), seed: 7, rounds: 3, steps: 10 });
      for (const [round, { patched, fresh }] of results.entries()) {
        assert.ok(fresh.some((group) => group.rows.length > 0), "the fresh render has rows");
        assert.deepEqual(comparable(patched, fresh), comparable(fresh, patched), `round ${round + 1}`);
      }
    });
  });
});
