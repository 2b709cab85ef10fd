export let completionSequence = 0;
export let workspaceRevision = -1;
export let workspaceCursor = null;
export let deferredSnapshot = null;
export let syncStatuses = new Map();
export let savingTask = false;
export let revision = 0;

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
