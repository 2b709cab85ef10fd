// The task list's groups and the row placement that moves as few rows as
// possible.

import { daysToWeekStart, localMidnight } from "./dates.js";
import { subtaskSoundDirection } from "./markdown.js";

export const TASK_GROUPS = ["pinned", "today", "week", "later", "custom", "completedToday", "previous", "archived"];

export const idCollator = new Intl.Collator();

export function compareIds(a, b) {
  return idCollator.compare(a.id, b.id);
}

export function taskSections(tasks, now, finishing = new Map(), weekStart = 1, sort = "due", order = []) {
  const today = localMidnight(now);
  const tomorrow = localMidnight(now, 1);
  const nextWeek = localMidnight(now, daysToWeekStart(now, weekStart));
  const groups = Object.fromEntries(TASK_GROUPS.map((name) => [name, []]));
  const custom = sort === "custom";
  const rank = new Map(order.map((id, index) => [id, index]));
  const activeDue = (task) => finishing.get(task.id)?.due ?? task.due;
  const rankOf = (task) => rank.get(task.id) ?? order.length;

  const first = tasks.filter((task) => custom || task.completedAt == null || finishing.has(task.id));
  first.sort((a, b) => (custom ? rankOf(a) - rankOf(b) : 0) || activeDue(a) - activeDue(b) || compareIds(a, b));
  for (const task of first) {
    const entry = finishing.get(task.id);
    const due = activeDue(task);
    let group;
    if (task.pinned && (custom || task.completedAt == null || entry?.group === "pinned")) group = "pinned";
    else if (custom) group = "custom";
    else if (["today", "week", "later"].includes(entry?.group)) group = entry.group;
    else group = due < tomorrow ? "today" : due < nextWeek ? "week" : "later";
    groups[group].push(task);
  }
  if (!custom) {
    const done = tasks.filter((task) => task.completedAt != null && !finishing.has(task.id));
    done.sort((a, b) => b.completedAt - a.completedAt || b.order - a.order || compareIds(a, b));
    for (const task of done) groups[task.completedAt >= today && task.completedAt < tomorrow ? "completedToday" : "previous"].push(task);
  }
  return groups;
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
