// The tasks selected in the list, and the row a range extends from. Written
// only through the operations below.

import { selectionRange } from "../../rules/index.js";

// Ids of the selected tasks.
export let selectedTasks = new Set();

// The id a Shift range starts at, or null.
export let selectionAnchor = null;

export function selectOnly(id) {
  selectedTasks = new Set([id]);
  selectionAnchor = id;
}

// The rows from `from` to `to` in the order `ids` shows them, anchored at `from`.
export function selectRange(from, to, ids) {
  selectedTasks = new Set(selectionRange(ids, from, to));
  selectionAnchor = from;
}

export function toggleSelected(id) {
  if (!selectedTasks.delete(id)) selectedTasks.add(id);
  selectionAnchor = id;
}

// Drops the ids `kept` refuses; an anchor dropped moves to the first row
// still selected, or goes.
export function keepSelected(kept, { moveAnchor = false } = {}) {
  for (const id of [...selectedTasks]) if (!kept(id)) selectedTasks.delete(id);
  if (selectionAnchor && !kept(selectionAnchor)) selectionAnchor = moveAnchor ? (selectedTasks.values().next().value ?? null) : null;
}

// A task moved to another list keeps its place in the selection.
export function selectionMoved(from, to) {
  if (selectedTasks.delete(from)) selectedTasks.add(to);
  if (selectionAnchor === from) selectionAnchor = to;
}

// The selection as a test sets it up.
export function selectTasks(ids, anchor) {
  selectedTasks = new Set(ids);
  selectionAnchor = anchor;
}
