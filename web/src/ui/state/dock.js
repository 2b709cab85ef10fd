// The entry dock: the draft being composed or the task being edited, its two
// editors, and whether the dock and its details are open. Written only
// through the setters.

// The new task's draft as typed and as last saved, the draft whose list was
// chosen by hand, and the pending autosave.
export let composer = null;
export let draftOriginal = null;
export let explicitEntryId = null;
export let draftTimer = 0;

// The task open in the editor, if any, and a conflict under review.
export let editing = null;
export let conflictReview = null;

// The title and description editors, and the draft as they last loaded it.
export let titleEditor = null;
export let richEditor = null;
export let editorBaseline = null;

// What the dock shows.
export let entryOpen = false;
export let detailsOpen = false;
export let dismissedSuggestion = null;

// True while an input method composes text, when nothing may replace it.
export let composing = false;

export function setComposer(value) {
  return (composer = value);
}

export function setDraftOriginal(value) {
  return (draftOriginal = value);
}

export function setExplicitEntryId(value) {
  return (explicitEntryId = value);
}

export function setDraftTimer(value) {
  return (draftTimer = value);
}

export function setEditing(value) {
  return (editing = value);
}

export function setConflictReview(value) {
  return (conflictReview = value);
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

export function setComposing(value) {
  return (composing = value);
}

export function setTitleEditor(value) {
  return (titleEditor = value);
}

export function setRichEditor(value) {
  return (richEditor = value);
}

export function setEditorBaseline(value) {
  return (editorBaseline = value);
}
