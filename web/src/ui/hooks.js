// Calls that go up the import graph: the few imperative ones that remain
// once the views draw as effects. The task list, the host layer and Settings
// sit below the entry dock and the Settings dialog, yet they must open or
// close the dock's editor, focus it, or open Settings; main.js wires these
// once to the modules that do the work, before anything can ask.

const calls = {};

export function wireHooks(table) {
  Object.assign(calls, table);
}

// The entry dock and its editor.
export function editTask(task, textFocus) {
  return calls.editTask(task, textFocus);
}

export function dismissEditor() {
  return calls.dismissEditor();
}

export function focusEntry() {
  return calls.focusEntry();
}

export function focusTitle() {
  return calls.focusTitle();
}

// Settings, which the list manager opens, and the panel window the account
// pages open.
export function openSettings(page) {
  return calls.openSettings(page);
}

export function openSettingsAt(panel) {
  return calls.openSettingsAt(panel);
}
