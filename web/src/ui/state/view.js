// How the task list is shown: completed tasks folded or not, and the search.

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
