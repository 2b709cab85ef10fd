// Selection ranges and row navigation over the rows in navigation order.

import { daysToWeekStart, localMidnight } from "./dates.js";

// The ids from `anchor` to `target`, both included, in row order.
export function selectionRange(ids, anchor, target) {
  const from = ids.indexOf(anchor);
  const to = ids.indexOf(target);
  if (to < 0) return [];
  if (from < 0) return [target];
  return ids.slice(Math.min(from, to), Math.max(from, to) + 1);
}

// The row index a navigation step lands on, or -1 beyond either end: from no
// row, forwards starts at the first and backwards (or in place) at the last.
export function navigationIndex(count, current, direction) {
  if (count === 0) return -1;
  const next = current < 0 ? (direction > 0 ? 0 : count - 1) : current + direction;
  return next >= 0 && next < count ? next : -1;
}

// The row "g" then t, m or l goes to: the first unfinished row due before
// the next midnight (t), due on tomorrow's date (m), or due from the start of
// next week (l). Rows are {id, due, finished} in order.
export function dayRow(rows, key, now, start = 1) {
  const tomorrow = localMidnight(now, 1);
  const afterTomorrow = localMidnight(now, 2);
  const nextWeek = localMidnight(now, daysToWeekStart(now, start));
  const wanted = {
    t: (due) => due < tomorrow,
    m: (due) => due >= tomorrow && due < afterTomorrow,
    l: (due) => due >= nextWeek,
  }[key];
  return rows.find((row) => !row.finished && wanted(row.due))?.id ?? null;
}
