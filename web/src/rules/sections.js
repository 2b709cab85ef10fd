// The task list's groups and the row placement that moves as few rows as
// possible.

import { daysToWeekStart, localMidnight } from "./dates.js";
import { subtaskSoundDirection } from "./markdown.js";

export const TASK_GROUPS = ["pinned", "today", "week", "later", "custom", "completedToday", "previous", "archived"];

export const idCollator = new Intl.Collator();

export function compareIds(a, b) {
  return idCollator.compare(a.id, b.id);
}

// The day bounds the groups are cut at.
function dayBounds(now, weekStart) {
  return { today: localMidnight(now), tomorrow: localMidnight(now, 1), nextWeek: localMidnight(now, daysToWeekStart(now, weekStart)) };
}

// The two orders of the groups: open (and finishing) tasks, then the
// completed ones.
function openOrder(finishing, custom, rankOf) {
  const activeDue = (task) => finishing.get(task.id)?.due ?? task.due;
  return (a, b) => (custom ? rankOf(a) - rankOf(b) : 0) || activeDue(a) - activeDue(b) || compareIds(a, b);
}

function doneOrder(a, b) {
  return b.completedAt - a.completedAt || b.order - a.order || compareIds(a, b);
}

const OPEN_GROUPS = new Set(["pinned", "today", "week", "later", "custom"]);

function groupsOf(tasks, bounds, finishing, custom, rankOf) {
  const groups = Object.fromEntries(TASK_GROUPS.map((name) => [name, []]));
  const first = tasks.filter((task) => custom || task.completedAt == null || finishing.has(task.id));
  first.sort(openOrder(finishing, custom, rankOf));
  for (const task of first) {
    const entry = finishing.get(task.id);
    const due = entry?.due ?? task.due;
    let group;
    if (task.pinned && (custom || task.completedAt == null || entry?.group === "pinned")) group = "pinned";
    else if (custom) group = "custom";
    else if (["today", "week", "later"].includes(entry?.group)) group = entry.group;
    else group = due < bounds.tomorrow ? "today" : due < bounds.nextWeek ? "week" : "later";
    groups[group].push(task);
  }
  if (!custom) {
    const done = tasks.filter((task) => task.completedAt != null && !finishing.has(task.id));
    done.sort(doneOrder);
    for (const task of done) groups[task.completedAt >= bounds.today && task.completedAt < bounds.tomorrow ? "completedToday" : "previous"].push(task);
  }
  return groups;
}

function ranks(order) {
  const rank = new Map(order.map((id, index) => [id, index]));
  return (task) => rank.get(task.id) ?? order.length;
}

export function taskSections(tasks, now, finishing = new Map(), weekStart = 1, sort = "due", order = []) {
  return groupsOf(tasks, dayBounds(now, weekStart), finishing, sort === "custom", ranks(order));
}

// `sorted` with `added` (sorted by the same order) merged in: a search for
// each added task's place, then one pass that copies.
export function mergeSorted(sorted, added, compare) {
  if (added.length === 0) return sorted;
  if (sorted.length === 0) return added;
  const result = [];
  let from = 0;
  for (const task of added) {
    let low = from;
    let high = sorted.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (compare(sorted[middle], task) <= 0) low = middle + 1;
      else high = middle;
    }
    for (let i = from; i < low; i += 1) result.push(sorted[i]);
    result.push(task);
    from = low;
  }
  for (let i = from; i < sorted.length; i += 1) result.push(sorted[i]);
  return result;
}

// The sections kept by list: each list's groups are sorted once for its
// tasks, and a change to some lists takes their old tasks out of the
// merged groups and merges their new groups in, so that a change costs its
// lists rather than every task. The lists' tasks come as arrays that stay
// the same object while the list is unchanged. What `sections` answers
// equals taskSections over the tasks of the given lists.
export class KeptSections {
  #parts = new Map();
  #merged = null;
  #key = null;
  #shown = [];
  #order = null;
  #rankOf = ranks([]);

  // `byList`: list id to its tasks, for the lists shown, in their order;
  // `listOf` names the list of a task id (for the finishing marks).
  sections(byList, now, finishing = new Map(), weekStart = 1, sort = "due", order = [], listOf = () => null) {
    const bounds = dayBounds(now, weekStart);
    const custom = sort === "custom";
    const key = `${bounds.today} ${bounds.tomorrow} ${bounds.nextWeek} ${sort}`;
    if (key !== this.#key || (custom && this.#order !== order)) {
      this.#parts.clear();
      this.#merged = null;
      this.#key = key;
      this.#order = order;
      this.#rankOf = ranks(custom ? order : []);
    }
    const marks = new Map();
    for (const [id, entry] of finishing) {
      const listId = listOf(id);
      if (listId == null) continue;
      if (!marks.has(listId)) marks.set(listId, []);
      marks.get(listId).push(id, entry);
    }
    const changed = new Set();
    const shown = [...byList.keys()];
    for (const [listId, tasks] of byList) {
      const part = this.#parts.get(listId);
      const mark = marks.get(listId) ?? [];
      if (part && part.tasks === tasks && sameEntries(part.marks, mark)) continue;
      const listFinishing = new Map();
      for (let i = 0; i < mark.length; i += 2) listFinishing.set(mark[i], mark[i + 1]);
      this.#parts.set(listId, { tasks, marks: mark, groups: groupsOf(tasks, bounds, listFinishing, custom, this.#rankOf) });
      changed.add(listId);
    }
    for (const listId of this.#parts.keys()) if (!byList.has(listId)) this.#parts.delete(listId);
    const open = openOrder(finishing, custom, this.#rankOf);
    if (!this.#merged) {
      this.#merged = Object.fromEntries(TASK_GROUPS.map((name) => [name, []]));
      changed.clear();
      for (const listId of shown) changed.add(listId);
    } else {
      for (const listId of this.#shown) if (!byList.has(listId)) changed.add(listId);
      for (const listId of shown) if (!this.#shown.includes(listId)) changed.add(listId);
    }
    this.#shown = shown;
    if (changed.size > 0) {
      for (const name of TASK_GROUPS) {
        const compare = OPEN_GROUPS.has(name) ? open : doneOrder;
        const added = [];
        for (const listId of changed) {
          const group = this.#parts.get(listId)?.groups[name];
          if (group?.length) added.push(group);
        }
        const merged = this.#merged[name];
        const kept = merged.some((task) => changed.has(task.listId)) ? merged.filter((task) => !changed.has(task.listId)) : merged;
        this.#merged[name] = mergeSorted(kept, added.length > 1 ? added.flat().sort(compare) : (added[0] ?? []), compare);
      }
    }
    return Object.fromEntries(TASK_GROUPS.map((name) => [name, this.#merged[name].slice()]));
  }
}

function sameEntries(a, b) {
  return a.length === b.length && a.every((value, index) => value === b[index]);
}

// Which rows keep their place: the indices of the longest strictly rising
// run of ranks (-1 = not yet in the list, never kept). With a pivot (the
// index of the row holding the editor), rows before it ranked above it and
// rows after it ranked below it are left out, so the editor never moves.
export function keptRows(ranks, pivot = -1) {
  const pivotRank = pivot >= 0 ? ranks[pivot] : -1;
  const eligible = (rank, index) => rank >= 0 && (pivot < 0 || (index < pivot ? rank < pivotRank : index > pivot ? rank > pivotRank : true));
  const tails = [];
  const previous = new Array(ranks.length).fill(-1);
  ranks.forEach((rank, index) => {
    if (!eligible(rank, index)) return;
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (ranks[tails[middle]] < rank) low = middle + 1;
      else high = middle;
    }
    previous[index] = low > 0 ? tails[low - 1] : -1;
    tails[low] = index;
  });
  const kept = new Set();
  for (let index = tails.at(-1) ?? -1; index >= 0; index = previous[index]) kept.add(index);
  return kept;
}

// Which way a task change sounds: +1 completed, -1 reopened, 0 silent, and
// whether it cleared the last task due today.
export function completionTransition(before, after, now, subtasks = false) {
  const tomorrow = localMidnight(now, 1);
  const earlier = new Map(before.map((task) => [task.id, task]));
  const done = (task) => task.completedAt != null && !task.cancelled;
  let direction = 0;
  let clearedToday = false;
  for (const task of after) {
    const old = earlier.get(task.id);
    if (!old) continue;
    if (done(task) && !done(old)) {
      direction = 1;
      if (old.completedAt == null && old.due < tomorrow) clearedToday = true;
    } else if (direction === 0) {
      if (done(old) && task.completedAt == null) direction = -1;
      else if (subtasks && old.description !== task.description) direction = subtaskSoundDirection(old.description, task.description);
    }
  }
  if (direction === 0) return null;
  const openToday = after.some((task) => task.completedAt == null && task.due < tomorrow);
  return { direction, celebrate: direction === 1 && clearedToday && !openToday };
}
