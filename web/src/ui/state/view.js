// How the task list is shown: completed tasks folded or not, the search, and
// the rows drawn; and the Settings page in view. Written only through the
// operations below.

// Whether every completed task shows, and the archived ones too.
export let showAllCompleted = false;
export let showArchivedCompleted = false;

// The search panel and the tasks it found.
export let searchOpen = false;
export let searchResults = [];

export function unfoldCompleted() {
  showAllCompleted = true;
}

export function foldCompleted() {
  showAllCompleted = false;
}

export function flipCompletedFold() {
  showAllCompleted = !showAllCompleted;
}

export function showArchived() {
  showArchivedCompleted = true;
}

export function flipArchivedFold() {
  showArchivedCompleted = !showArchivedCompleted;
}

export function searchOpened() {
  searchOpen = true;
}

export function searchClosed() {
  searchOpen = false;
}

// The ids the last search found, in its order.
export function searchFound(ids) {
  searchResults = ids;
}

// The row element of every rendered task, by page-wide id; what each row
// element shows now; the day the list was last drawn for.
export const renderedRows = new Map();
export const taskViews = new WeakMap();

// A task moved to another list keeps its row under its new id.
export function moveRenderedRow(from, to) {
  const row = renderedRows.get(from);
  if (!row) return null;
  renderedRows.delete(from);
  renderedRows.set(to, row);
  return row;
}
export let renderedDay = null;

export function drawnForDay(day) {
  renderedDay = day;
}

// The Settings page in view.
export let settingsSection = "settings";

export function showSettingsSection(page) {
  settingsSection = page;
}
