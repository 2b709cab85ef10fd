// How the task list is shown: completed tasks folded or not, the search, and
// the rows drawn; and the Settings page in view.

// Whether every completed task shows, and the archived ones too.
export let showAllCompleted = false;
export let showArchivedCompleted = false;

// The search panel and the tasks it found.
export let searchOpen = false;
export let searchResults = [];

export function setShowAllCompleted(value) {
  return (showAllCompleted = value);
}

export function setShowArchivedCompleted(value) {
  return (showArchivedCompleted = value);
}

export function setSearchOpen(value) {
  return (searchOpen = value);
}

export function setSearchResults(value) {
  return (searchResults = value);
}

// The row element of every rendered task, by page-wide id; what each row
// element shows now; the day the list was last drawn for.
export const renderedRows = new Map();
export const taskViews = new WeakMap();
export let renderedDay = null;

export function setRenderedDay(value) {
  return (renderedDay = value);
}

// The Settings page in view.
export let settingsSection = "settings";

export function setCurrentSettingsSection(value) {
  return (settingsSection = value);
}
