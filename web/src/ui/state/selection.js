// The tasks selected in the list, and the row a range extends from.

// Ids of the selected tasks.
export let selectedTasks = new Set();

// The id a Shift range starts at, or null.
export let selectionAnchor = null;

export function setSelectedTasks(value) {
  return (selectedTasks = value);
}

export function setSelectionAnchor(value) {
  return (selectionAnchor = value);
}
