export let composer = null;
export let draftOriginal = null;
export let explicitEntryId = null;
export let conflictReview = null;
export let composing = false;
export let draftTimer = 0;
export let editing = null;
export let entryOpen = false;
export let detailsOpen = false;
export let dismissedSuggestion = null;

export function setComposer(value) {
  return (composer = value);
}

export function setDraftOriginal(value) {
  return (draftOriginal = value);
}

export function setExplicitEntryId(value) {
  return (explicitEntryId = value);
}

export function setConflictReview(value) {
  return (conflictReview = value);
}

export function setComposing(value) {
  return (composing = value);
}

export function setDraftTimer(value) {
  return (draftTimer = value);
}

export function setEditing(value) {
  return (editing = value);
}

export function setEntryOpen(value) {
  return (entryOpen = value);
}

export function setDetailsOpen(value) {
  return (detailsOpen = value);
}

export function setDismissedSuggestion(value) {
  return (dismissedSuggestion = value);
}
