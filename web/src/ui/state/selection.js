export let selectedTasks = new Set();
export let selectionAnchor = null;

export function setSelectedTasks(value) {
  return (selectedTasks = value);
}

export function setSelectionAnchor(value) {
  return (selectionAnchor = value);
}
