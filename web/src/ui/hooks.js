// Calls that go up the import graph. The workspace model, the save layer and
// the task list's rows and gestures sit below the entry dock, Settings and the
// host layer, yet they must redraw the views, hand a snapshot on, open or
// close the dock's editor and wait for its dictation; they call these, which
// main.js wires once to the modules that do the work, before anything can ask.

const calls = {};

export function wireHooks(table) {
  Object.assign(calls, table);
}

// The list manager's swipe gestures.
export function installListSwipes() {
  return calls.installListSwipes();
}

export function closeListSwipes(except) {
  return calls.closeListSwipes(except);
}

// One row drawn again for its task, and its completion marker alone.
export function patchTask(li, task, refreshLabels, animate) {
  return calls.patchTask(li, task, refreshLabels, animate);
}

export function updateMarker(label, task, items, animate) {
  return calls.updateMarker(label, task, items, animate);
}

// The list's density once a drag of a task is over.
export function restoreTaskDensity() {
  return calls.restoreTaskDensity();
}

// The host layer: a snapshot or patch to take in, the native entry closing,
// the lists' pending work, the native window redrawn.
export function receiveSnapshot(snapshot) {
  return calls.receiveSnapshot(snapshot);
}

export function nativeEntryClosed() {
  return calls.nativeEntryClosed();
}

export function reconcileListWork() {
  return calls.reconcileListWork();
}

export function renderNativeSurface(reloadEditor) {
  return calls.renderNativeSurface(reloadEditor);
}

// The entry dock and its editors.
export function editTask(task, textFocus) {
  return calls.editTask(task, textFocus);
}

export function dismissEditor() {
  return calls.dismissEditor();
}

export function focusEntry() {
  return calls.focusEntry();
}

export function showRecoverEntry(shown) {
  return calls.showRecoverEntry(shown);
}

export function focusTitle() {
  return calls.focusTitle();
}

export function refreshEditors(draft) {
  return calls.refreshEditors(draft);
}

export function scheduleEditorMarker() {
  return calls.scheduleEditorMarker();
}

export function compositionEnded() {
  return calls.compositionEnded();
}

export function updateEditorMarker() {
  return calls.updateEditorMarker();
}

export function pasteEditor(editor, text, anchor, focus, typed) {
  return calls.pasteEditor(editor, text, anchor, focus, typed);
}

// Dictation into the composer, which a save waits for.
export function dictationHoldsSave() {
  return calls.dictationHoldsSave();
}

export function settleDictation() {
  return calls.settleDictation();
}

// Settings, which the list manager opens and whose attention mark it updates,
// and the panel window the account pages open.
export function openSettings(page) {
  return calls.openSettings(page);
}

export function openSettingsAt(panel) {
  return calls.openSettingsAt(panel);
}

export function updateSettingsAttention() {
  return calls.updateSettingsAttention();
}

// The task list's motion: where a new task's title was typed.
export function markSubmittedTask(id) {
  return calls.markSubmittedTask(id);
}
