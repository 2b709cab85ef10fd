// The workspace as the page holds it: what the last snapshot said, and how
// far the page's own changes have gone since. Written only through the setters;
// the readers at the end find a task or a draft in it.

import { composer } from "./dock.js";

// The cursor and revision of the last snapshot taken in, and one held back
// while a request or a save runs.
export let workspaceCursor = null;
export let workspaceRevision = -1;
export let deferredSnapshot = null;

// Each list's sync state as the host last reported it, by list id.
export let syncStatuses = new Map();

// The tasks and lists, with the rows they were built from.
export let tasks = [];
export let snapshotRows = new Map();
export let lists = [];
export let activeListId = null;
export let taskSort = "due";
export let customTaskOrder = [];
export let archivedTasks = [];
export let archiveIndex = new Map();

// Drafts kept by the host, and those edited on two devices at once.
export let knownDrafts = [];
export let draftConflicts = [];

// Undo as the host offers it.
export let canUndo = false;
export let undoListId = null;

// The page's own changes: a counter of edits, a save on its way, and the
// highest order any task has had.
export let revision = 0;
export let savingTask = false;
export let completionSequence = 0;

// Tasks completed a moment ago that still show where they were, by id.
export const finishing = new Map();

export function setWorkspaceCursor(value) {
  return (workspaceCursor = value);
}

export function setWorkspaceRevision(value) {
  return (workspaceRevision = value);
}

export function setDeferredSnapshot(value) {
  return (deferredSnapshot = value);
}

export function setSyncStatuses(value) {
  return (syncStatuses = value);
}

export function setTasks(value) {
  return (tasks = value);
}

export function setSnapshotRows(value) {
  return (snapshotRows = value);
}

export function setLists(value) {
  return (lists = value);
}

export function setActiveListId(value) {
  return (activeListId = value);
}

export function setTaskSort(value) {
  return (taskSort = value);
}

export function setCustomTaskOrder(value) {
  return (customTaskOrder = value);
}

export function setArchivedTasks(value) {
  return (archivedTasks = value);
}

export function setArchiveIndex(value) {
  return (archiveIndex = value);
}

export function setKnownDrafts(value) {
  return (knownDrafts = value);
}

export function setDraftConflicts(value) {
  return (draftConflicts = value);
}

export function setCanUndo(value) {
  return (canUndo = value);
}

export function setUndoListId(value) {
  return (undoListId = value);
}

export function setRevision(value) {
  return (revision = value);
}

export function setSavingTask(value) {
  return (savingTask = value);
}

export function setCompletionSequence(value) {
  return (completionSequence = value);
}

export function copy(value) {
  return value == null ? value : { ...value };
}

export function pageId(listId, taskId) {
  return `${listId}:${taskId}`;
}

export function taskById(id) {
  return snapshotRows.get(id) ?? null;
}

export function draftKey(draft) {
  return `${draft.listId}:${draft.id}`;
}

export function knownDraft(draft) {
  return knownDrafts.find((known) => known.id === draft?.id && known.listId === draft?.listId) ?? null;
}

export function currentDraftConflict(draft = composer) {
  return draftConflicts.find((conflict) => conflict.id === draft?.id && conflict.listId === draft?.listId) ?? null;
}
