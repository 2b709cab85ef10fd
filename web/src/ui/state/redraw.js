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
