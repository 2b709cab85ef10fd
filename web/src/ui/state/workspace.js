export let completionSequence = 0;
export let workspaceRevision = -1;
export let workspaceCursor = null;
export let deferredSnapshot = null;
export let syncStatuses = new Map();
export let savingTask = false;
export let revision = 0;
export let tasks = [];
export let snapshotRows = new Map();
export let lists = [];
export let activeListId = null;
export let canUndo = false;
export let undoListId = null;
export let taskSort = "due";
export let customTaskOrder = [];
export let archivedTasks = [];
export let archiveIndex = new Map();
export let knownDrafts = [];
export let draftConflicts = [];

export function setCompletionSequence(value) {
  return (completionSequence = value);
}

export function setWorkspaceRevision(value) {
  return (workspaceRevision = value);
}

export function setWorkspaceCursor(value) {
  return (workspaceCursor = value);
}

export function setDeferredSnapshot(value) {
  return (deferredSnapshot = value);
}

export function setSyncStatuses(value) {
  return (syncStatuses = value);
}

export function setSavingTask(value) {
  return (savingTask = value);
}

export function setRevision(value) {
  return (revision = value);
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

export function setUndoListId(value) {
  return (undoListId = value);
}

export function setCanUndo(value) {
  return (canUndo = value);
}
