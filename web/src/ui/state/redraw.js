// The views, asked to draw again. The modules below a view ask here instead
// of calling up the import graph; main.js answers each ask with its view.

import { request } from "./signals.js";

// The task list, told as renderTasks is: the swiped row, whether the editor
// reloads, whether rows move, the row a drop lands on, whether labels refresh.
export const taskList = request();
export const redrawTasks = taskList.ask;

// The lists views: Settings → Lists, the list filters and the entry's picker.
export const listViews = request();
export const redrawLists = listViews.ask;

// The entry dock's pill and card.
export const entryDock = request();
export const redrawDock = entryDock.ask;

// Which parts of the editor show: details, buttons, labels.
export const editorParts = request();
export const redrawVisibility = editorParts.ask;

// The native window's surface, told whether its editor reloads.
export const nativeSurface = request();
export const redrawNativeSurface = nativeSurface.ask;

// The offer to keep the entry's text as a separate draft, shown or not.
export const recoveryOffer = request();
export const offerRecovery = recoveryOffer.ask;

// The mark on Settings that something there needs attention.
export const settingsAttention = request();
export const redrawSettingsAttention = settingsAttention.ask;

// The subtask marker beside the description's caret: on the next frame, or now.
export const editorMarker = request();
export const redrawEditorMarker = editorMarker.ask;
export const editorMarkerNow = request();
export const redrawEditorMarkerNow = editorMarkerNow.ask;

// The editors loaded again from `draft` when a save moved its fields.
export const editorContent = request();
export const redrawEditors = editorContent.ask;

// A task just added flies in from the composer's title.
export const submittedTask = request();
export const flyInTask = submittedTask.ask;

// The list's density back once a dropped task has landed.
export const taskDensity = request();
export const redrawTaskDensity = taskDensity.ask;

// A row just focused by keyboard, kept in view while the rows around it
// are built.
export const keptRow = request();
export const keepInView = keptRow.ask;

// One row drawn again for its task, and its completion marker alone.
export const taskRow = request();
export const redrawRow = taskRow.ask;
export const completionMarker = request();
export const redrawMarker = completionMarker.ask;

// The lists views' swipe gestures fitted to the cards drawn, or put back.
export const listSwipes = request();
export const fitListSwipes = listSwipes.ask;
export const openListSwipes = request();
export const settleListSwipes = openListSwipes.ask;
