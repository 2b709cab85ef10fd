// Leaving the editor by pointer: a click elsewhere on the page puts the
// edited task or the open dock away. A press closes the tool menus around it
// (toolmenus.js); open swipes reset on their own press (swipes.js).

import { groupList } from "../dom.js";
import { dismissEditor } from "../hooks.js";
import { taskSelectionClick } from "../list/selection.js";
import { editing, entryOpen } from "../state/dock.js";
import { showAllCompleted } from "../state/view.js";

// Clicks on these while a task is edited do their own work and keep the
// editor; a click anywhere else is spent on closing it.
const EDIT_KEEPS =
  "dialog, [role=dialog], [role=alertdialog], [role=listbox], .choice-list, #workspace-navigation, button, [role=button], a, input, label, select, textarea, summary, [contenteditable]:not([contenteditable=false]), [role=checkbox], [role=switch]";
// Places a click keeps the dock or the editor open from.
const DOCK_KEEPS =
  "dialog, [role=dialog], [role=alertdialog], #entry-actions button, #entry-list-picker, #retry-settings, #open-filters, #snooze-options, #workspace-navigation, #task-scroll li.task";

// Clicks whose dismissal waits until the page's own handlers have run, so
// that a control which dismisses first (search, settings) is not refused.
const clicksThatDismiss = new WeakSet();

// "Show all" keeps the editor while it would only fold the edited
// completed task out of sight.
function showAllKeepsEditor(target) {
  if (!editing || !showAllCompleted || !target.closest("#show-all-completed")) return false;
  return groupList("completedToday")?.querySelector(`li.task[data-task="${CSS.escape(editing.id)}"]`) != null;
}

function clickLeavesEditor(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target || (!editing && !entryOpen)) return;
  if (target.closest("#task-form") || taskSelectionClick(event)) return;
  if (editing && event.detail > 0 && !target.closest(EDIT_KEEPS)) {
    event.preventDefault();
    event.stopImmediatePropagation();
    dismissEditor();
    return;
  }
  if (target.closest(DOCK_KEEPS) || showAllKeepsEditor(target)) return;
  clicksThatDismiss.add(event);
}

function clickLeft(event) {
  if (clicksThatDismiss.has(event)) dismissEditor();
}

export function installPointerLeaving() {
  addEventListener("click", clickLeavesEditor, true);
  addEventListener("click", clickLeft);
}
