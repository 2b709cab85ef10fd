export let showAllCompleted = false;
export let showArchivedCompleted = false;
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
