// What the page derives from its tasks (each list's tasks, the custom order,
// the sections) is kept from one snapshot to the next and made again only
// for the lists a change touched. After any sequence of patches and whole
// snapshots it must equal what is built from scratch on the same tasks.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { sharedRules } from "../support.mjs";

sharedRules("Europe/London");
const { KeptSections, normaliseTaskOrder, taskSections } = await import("../../src/rules/index.js");
const workspace = await import("../../src/ui/state/workspace.js");

const HOUR = 3600000;
const start = Date.parse("2026-12-16T12:00:00Z");

// A small seeded generator, so that a failing sequence can be run again.
function generator(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, below: (n) => Math.floor(next() * n), pick: (values) => values[Math.floor(next() * values.length)] };
}

function makeTask(random, id, listId, now) {
  const completed = random.next() < 0.3;
  return {
    id,
    listId,
    title: `Task ${id}`,
    description: "",
    // Few distinct dues, so that ties between lists are common.
    due: now + (random.below(24) - 8) * 6 * HOUR,
    repeat: "none",
    alarm: "on",
    timezone: "UTC",
    pinned: random.next() < 0.15,
    cancelled: false,
    completedAt: completed ? now - random.below(72) * HOUR : null,
    order: random.below(5),
    notificationSequenceBase: 0,
  };
}

// The workspace of one case and the snapshots that change it.
function scenario(random, { lists: listCount, tasks: perList, sort }) {
  const lists = Array.from({ length: listCount }, (_, i) => ({ id: `list-${i}`, name: `List ${i}`, colour: "#0f936a", visible: true }));
  let now = start;
  let serial = 0;
  let raw = lists.flatMap((list) => Array.from({ length: perList }, () => makeTask(random, `t${serial++}`, list.id, now)));
  let revision = 1;
  const order = () => (sort === "custom" ? raw.filter(() => random.next() < 0.7).map((task) => ({ list_id: task.listId, task_id: task.id })) : []);
  let customOrder = order();
  const base = () => ({ revision, cursor: { revision, heads: {} }, lists: lists.map((list) => ({ ...list })), taskSort: sort, customTaskOrder: customOrder, archivedTasks: [] });
  const whole = () => ({ ...base(), tasks: raw.map((task) => ({ ...task })) });
  // One patch: a few tasks changed, added, removed or moved to another list.
  const patch = () => {
    const changedTasks = [];
    const removedTasks = [];
    for (let steps = 1 + random.below(3); steps > 0; steps -= 1) {
      const kind = random.pick(["change", "change", "add", "remove", "move"]);
      const index = random.below(raw.length);
      const task = raw[index];
      if (kind === "add" || !task) {
        const added = makeTask(random, `t${serial++}`, random.pick(lists).id, now);
        raw.push(added);
        changedTasks.push(added);
      } else if (kind === "change") {
        const changed = { ...makeTask(random, task.id, task.listId, now), title: `Changed ${serial++}` };
        raw[index] = changed;
        changedTasks.push(changed);
      } else if (kind === "remove") {
        raw.splice(index, 1);
        removedTasks.push({ listId: task.listId, id: task.id });
      } else {
        const moved = { ...task, listId: random.pick(lists).id };
        if (moved.listId === task.listId) continue;
        raw.splice(index, 1, moved);
        removedTasks.push({ listId: task.listId, id: task.id });
        changedTasks.push(moved);
      }
    }
    // A change names each task once, as the host sends it.
    const last = new Map(changedTasks.map((task) => [`${task.listId}:${task.id}`, task]));
    return { ...base(), changedTasks: [...last.values()].map((task) => raw.find((row) => row.listId === task.listId && row.id === task.id) ?? task), removedTasks };
  };
  return {
    whole,
    next() {
      revision += 1;
      if (random.next() < 0.1) now += 20 * HOUR;
      if (random.next() < 0.2) lists[random.below(lists.length)].visible = random.next() < 0.5;
      if (random.next() < 0.1) customOrder = order();
      if (random.next() < 0.1) {
        raw = raw.map((task) => (random.next() < 0.2 ? { ...task, title: `Whole ${serial++}` } : task));
        return { snapshot: whole(), patch: false, now };
      }
      return { snapshot: patch(), patch: true, now };
    },
    get now() {
      return now;
    },
  };
}

const ids = (groups) => Object.fromEntries(Object.entries(groups).map(([name, rows]) => [name, rows.map((task) => task.id)]));

// The finishing marks of a few tasks, as the task commands leave them.
function finishingOf(random, tasks, now) {
  const marks = new Map();
  for (const task of tasks) if (random.next() < 0.02) marks.set(task.id, { group: random.pick(["today", "week", "later", "pinned", null]), due: now + random.below(10) * HOUR, started: now });
  return marks;
}

describe("derived state kept across changes", () => {
  const cases = [
    { name: "one list, due order", seed: 1, lists: 1, tasks: 40, sort: "due", steps: 60 },
    { name: "eight lists, due order", seed: 2, lists: 8, tasks: 25, sort: "due", steps: 80 },
    { name: "eight lists, custom order", seed: 3, lists: 8, tasks: 25, sort: "custom", steps: 80 },
    { name: "thirty-two small lists, due order", seed: 4, lists: 32, tasks: 6, sort: "due", steps: 80 },
    { name: "three lists, custom order, lists emptied by moves", seed: 5, lists: 3, tasks: 3, sort: "custom", steps: 60 },
    // A large workspace's start: the visible list's tasks alone, then every task.
    { name: "eight lists, custom order, the visible list first", seed: 6, lists: 8, tasks: 25, sort: "custom", steps: 80, visibleFirst: true },
  ];
  for (const entry of cases) {
    test(`${entry.name}: after random patches the kept state equals one built from scratch`, () => {
      const random = generator(entry.seed);
      const run = scenario(random, entry);
      const kept = new KeptSections();
      workspace.forgetWorkspace();
      if (entry.visibleFirst) {
        const whole = run.whole();
        const visible = whole.lists[3].id;
        workspace.applySnapshot({ ...whole, cursor: null, tasksFollow: true, tasks: whole.tasks.filter((task) => task.listId === visible) }, false, false);
        assert.equal(workspace.tasksFollow, true);
        assert.deepEqual([...workspace.listTasks.keys()], [visible]);
      }
      workspace.applySnapshot(run.whole(), false, false);
      assert.equal(workspace.tasksFollow, false);
      for (let step = 0; step < entry.steps; step += 1) {
        const before = workspace.listTasks;
        const { snapshot, patch, now } = run.next();
        workspace.applySnapshot(snapshot, patch, false);
        const { tasks, listTasks, customTaskOrder, lists } = workspace;
        const where = `${entry.name}, step ${step}`;

        // Each list's tasks, in the order of all tasks; a list no change
        // touched keeps its array.
        const grouped = new Map();
        for (const task of tasks) grouped.set(task.listId, [...(grouped.get(task.listId) ?? []), task]);
        assert.deepEqual([...listTasks.keys()].sort(), [...grouped.keys()].sort(), where);
        for (const [listId, rows] of grouped) assert.deepEqual(listTasks.get(listId), rows, `${where}, ${listId}`);
        if (patch) {
          const touched = new Set([...snapshot.changedTasks.map((task) => task.listId), ...snapshot.removedTasks.map((task) => task.listId)]);
          for (const [listId, rows] of listTasks) if (!touched.has(listId) && before.has(listId)) assert.equal(rows, before.get(listId), `${where}: ${listId} was not touched`);
        }

        const rawOrder = snapshot.customTaskOrder.map((item) => `${item.list_id}:${item.task_id}`);
        assert.deepEqual(customTaskOrder, normaliseTaskOrder(rawOrder, tasks), `${where}: the custom order`);

        const shown = new Set(lists.filter((list) => list.visible !== false).map((list) => list.id));
        const byList = new Map([...listTasks].filter(([listId]) => shown.has(listId)));
        const finishing = finishingOf(random, tasks, now);
        const order = entry.sort === "custom" ? customTaskOrder : [];
        const listOf = (id) => workspace.taskById(id)?.listId;
        const fresh = taskSections(
          tasks.filter((task) => shown.has(task.listId)),
          now,
          finishing,
          1,
          entry.sort,
          order,
        );
        assert.deepEqual(ids(kept.sections(byList, now, finishing, 1, entry.sort, order, listOf)), ids(fresh), `${where}: the sections`);
        // Asked again with nothing changed, it answers the same.
        assert.deepEqual(ids(kept.sections(byList, now, finishing, 1, entry.sort, order, listOf)), ids(fresh), `${where}: the sections again`);
      }
    });
  }

  test("the sections answered are the caller's to change", () => {
    const kept = new KeptSections();
    const rows = [makeTask(generator(9), "a", "l", start), makeTask(generator(10), "b", "l", start)].map((task) => ({ ...task, id: `l:${task.id}`, completedAt: null, pinned: false }));
    const byList = new Map([["l", rows]]);
    const first = kept.sections(byList, start);
    const total = Object.values(first).flat().length;
    for (const name of Object.keys(first)) first[name].splice(0);
    assert.equal(Object.values(kept.sections(byList, start)).flat().length, total);
  });
});
