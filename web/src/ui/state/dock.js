// The entry dock: the draft being composed or the task being edited, its two
// editors, and whether the dock and its details are open. Written only
// through the operations below, each one thing the dock does.

import { request } from "./signals.js";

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

// A draft taken into the composer with the saved draft it matches (null
// when it was never saved).
export function composeDraft(draft, original = null) {
  composer = draft;
  draftOriginal = original;
}

// The host has the draft as `original` now.
export function draftSaved(original) {
  draftOriginal = original;
}

// The composer's list chosen by hand, which a new draft forgets.
export function chooseEntryListByHand() {
  explicitEntryId = composer.id;
}

export function forgetEntryListChoice() {
  explicitEntryId = null;
}

// The autosave runs `save` after `delay` unless it is cancelled first.
export function scheduleDraftSave(save, delay) {
  clearTimeout(draftTimer);
  draftTimer = setTimeout(() => {
    draftTimer = 0;
    save();
  }, delay);
}

export function cancelDraftSave() {
  clearTimeout(draftTimer);
  draftTimer = 0;
}

// A task opens in the editor with its details; `draft` is what the editor
// holds of it.
export function beginEdit(task, draft) {
  editing = { id: task.id, original: task, originalDue: task.due, draft };
  detailsOpen = true;
}

export function endEdit() {
  editing = null;
}

export function reviewConflict(review) {
  conflictReview = review;
}

export function endConflictReview() {
  conflictReview = null;
}

// The composer and its details open.
export function openEntry() {
  entryOpen = true;
  detailsOpen = true;
}

// The composer stays open as it was.
export function keepEntry() {
  entryOpen = true;
}

export function closeEntry() {
  entryOpen = false;
}

export function openDetails() {
  detailsOpen = true;
}

// The dock as a window starts it: open with its details in the quick-add
// window, closed elsewhere.
export function resetEntry(open) {
  entryOpen = open;
  detailsOpen = open;
}

export function dismissSuggestion(suggestion) {
  dismissedSuggestion = suggestion;
}

export function forgetDismissedSuggestion() {
  dismissedSuggestion = null;
}

// What waits for the input method to finish composing.
let composedWaiters = [];

export function compositionStarted() {
  composing = true;
}

export function compositionFinished() {
  composing = false;
  for (const resolve of composedWaiters.splice(0)) resolve();
}

export function whenComposed() {
  return new Promise((resolve) => composedWaiters.push(resolve));
}

// Text pasted into an editor as typed there: a chosen tag suggestion.
export const pastes = request();
export const pasteInto = pastes.ask;

// The editors being built again for the draft `baseline` copies.
export function loadingEditors(baseline) {
  editorBaseline = baseline;
}

export function titleEditorLoaded(editor) {
  titleEditor = editor;
}

export function richEditorLoaded(editor) {
  richEditor = editor;
}
