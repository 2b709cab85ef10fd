// Selection of rows with a range anchor, and moving focus between rows.

import { navigationIndex } from "../../rules/index.js";
import { dismissEditor, focusEntry } from "../hooks.js";
import { editing } from "../state/dock.js";
import { keepSelected, selectOnly, selectRange, selectedTasks, selectionAnchor, toggleSelected } from "../state/selection.js";
import { renderedRows, searchOpen, taskViews } from "../state/view.js";
import { unfoldRow } from "./folds.js";
import { completeList } from "./stream.js";
import { resetSwipes } from "./swipes.js";
import { lists } from "../state/workspace.js";
import { keepInView } from "../state/redraw.js";

const PALETTE_FIRST = "#0f936a";
const NOT_SELECTABLE = "form, a, input, label, select, textarea, [contenteditable], [role=checkbox], button";

// The rows in navigation order: in the list, not hidden, not inert; any
// items a first render left are made first. Walks the group lists rather
// than asking every row for its ancestors.
export function visibleTaskRows() {
  completeList();
  const rows = [];
  for (const list of document.querySelectorAll("#task-scroll ul.task-list")) {
    if (list.closest("[hidden], [inert]")) continue;
    for (let row = list.firstElementChild; row; row = row.nextElementSibling) {
      if (row.classList.contains("task") && row.hasAttribute("data-task") && !row.hidden && !row.inert) rows.push(row);
    }
  }
  return rows;
}

// The row whose element or title has focus.
export function taskKeyboardRow(target) {
  if (!(target instanceof Element)) return null;
  if (target.matches("#task-scroll li.task[data-task]")) return target;
  if (target.matches("#task-scroll .task-title")) return target.closest("li.task[data-task]");
  return null;
}

function pruneSelection(rows = visibleTaskRows()) {
  const shown = new Set(rows.map((row) => row.dataset.task));
  keepSelected((id) => shown.has(id));
  return rows;
}

// The tasks a command on `id` applies to: the selection in row order, or
// the task alone.
export function taskCommandIds(id) {
  const rows = pruneSelection();
  if (selectedTasks.size === 0) return [id];
  return rows.map((row) => row.dataset.task).filter((rowId) => selectedTasks.has(rowId));
}

// Rows patched since the last pass, and what that pass marked: a pass
// marks only these and the rows whose selection changed, unless the lists
// or the language changed.
export const unmarkedRows = new Set();
let markedSelection = { key: null, selected: new Set() };

export function updateTaskSelection() {
  pruneSelectionToShown();
  const labels = selectionLabels();
  let rows = unmarkedRows;
  if (labels.key !== markedSelection.key) rows = renderedRows.values();
  else {
    for (const id of selectedTasks) if (!markedSelection.selected.has(id)) rows.add(renderedRows.get(id));
    for (const id of markedSelection.selected) if (!selectedTasks.has(id)) rows.add(renderedRows.get(id));
  }
  for (const row of rows) if (row?.isConnected) markRowSelection(row, labels);
  unmarkedRows.clear();
  markedSelection = { key: labels.key, selected: new Set(selectedTasks) };
  for (const row of document.querySelectorAll("#task-scroll li.task.is-selected")) if (!selectedTasks.has(row.dataset.task)) row.classList.remove("is-selected");
  document.getElementById("task-selection-status").textContent = selectedTasks.size ? OrvelI18n.t("selectedTasks", { count: selectedTasks.size }) : "";
}

// pruneSelection without walking every row: only the selected ones are
// looked at.
function pruneSelectionToShown() {
  const shown = (id) => {
    const row = renderedRows.get(id);
    return Boolean(row?.isConnected && row.hasAttribute("data-task") && row.closest("#task-scroll") && !row.closest("[hidden], [inert]"));
  };
  keepSelected(shown);
}

// What every row's selection mark reads from, looked up once per pass.
function selectionLabels() {
  const key = [OrvelI18n.locale, ...lists.flatMap((list) => [list.id, list.name, list.colour])].join("\u0000");
  return { key, lists: new Map(lists.map((list) => [list.id, list])), many: lists.length > 1, unknown: OrvelI18n.t("Unknown") };
}

// One row's selection mark, list colour and descriptions. A placeholder
// carries only the mark; the rest is written when its row is built.
export function markRowSelection(row, labels = selectionLabels()) {
  const selected = selectedTasks.has(row.dataset.task);
  const view = taskViews.get(row);
  if (!view || row.classList.contains("is-placeholder")) {
    if (row.classList.contains("is-selected") !== selected) row.classList.toggle("is-selected", selected);
    if (view) view.selectionKey = null;
    return;
  }
  const list = labels.lists.get(row.dataset.listId);
  const name = list?.name ?? labels.unknown;
  const colour = list?.colour ?? PALETTE_FIRST;
  const title = view.editing ? null : view.title;
  const key = [selected, labels.many ? name : "", colour, OrvelI18n.locale, view.editing ?? false].join("\u0000");
  if (view.selectionKey === key && view.selectionTitle === title) return;
  view.selectionKey = key;
  view.selectionTitle = title;
  row.style.setProperty("--list-colour", colour);
  const listPart = labels.many ? OrvelI18n.t("List: {0}. ", [name]) : "";
  row.classList.toggle("is-selected", selected);
  if (title) {
    title.setAttribute("aria-pressed", String(selected));
    title.setAttribute(
      "aria-description",
      OrvelI18n.t("{0}Press Enter or double-click to edit. Space toggles completion. Control- or Command-click toggles selection. Shift-click selects a range.", [listPart]),
    );
  }
  row.setAttribute(
    "aria-description",
    OrvelI18n.t("{0}{1}Enter edits the title. Space toggles completion. Shift with a click or navigation key selects a range.", [
      listPart,
      selected ? OrvelI18n.t("Selected task. ") : "",
    ]),
  );
}

export function focusTask(id) {
  const row = visibleTaskRows().find((candidate) => candidate.dataset.task === id);
  if (!row) {
    if (searchOpen) document.getElementById("task-search").focus();
    else focusEntry();
    return;
  }
  resetSwipes();
  unfoldRow(row);
  const title = row.querySelector(".task-title");
  (title && !row.classList.contains("is-editing") ? title : row).focus({ preventScroll: true });
  row.scrollIntoView({ block: "nearest" });
  keepInView(row);
}

export async function navigateTask(direction, target, extend = false) {
  let ids = visibleTaskRows().map((row) => row.dataset.task);
  const current = (target instanceof Element ? target.closest("#task-scroll li.task[data-task]")?.dataset.task : null) ?? editing?.id ?? null;
  const index = current ? ids.indexOf(current) : -1;
  const next = navigationIndex(ids.length, index, direction);
  if (next < 0) {
    if (direction < 0 && index === 0 && searchOpen && !extend && (await dismissEditor())) document.getElementById("task-search").focus();
    return false;
  }
  const wanted = ids[next];
  const anchor = selectionAnchor ?? current;
  if (!(await dismissEditor())) return false;
  ids = visibleTaskRows().map((row) => row.dataset.task);
  if (!ids.includes(wanted)) return false;
  if (extend) selectRange(ids.includes(anchor) ? anchor : ids.includes(current) ? current : ids[0], wanted, ids);
  else selectOnly(wanted);
  updateTaskSelection();
  focusTask(wanted);
  return true;
}

// A click with Ctrl, Cmd or Shift on a row's free space or title: the row,
// else null.
export function taskSelectionClick(event) {
  if (!(event.ctrlKey || event.metaKey || event.shiftKey)) return null;
  if (event.type !== "contextmenu" && event.button !== 0) return null;
  const target = event.target instanceof Element ? event.target : null;
  const row = target?.closest("#task-scroll li.task[data-task]");
  if (!row || row.closest("[hidden], [inert]")) return null;
  const blocked = target.closest(NOT_SELECTABLE);
  if (blocked && row.contains(blocked)) return null;
  return row;
}

function toggleTaskSelection(event) {
  const row = taskSelectionClick(event);
  if (!row) return;
  event.preventDefault();
  event.stopPropagation();
  const id = row.dataset.task;
  if (event.shiftKey) {
    navigateTask(0, row, true);
    return;
  }
  toggleSelected(id);
  updateTaskSelection();
  focusTask(id);
}

export function installSelection() {
  const scroll = document.getElementById("task-scroll");
  scroll.addEventListener("click", toggleTaskSelection, true);
  scroll.addEventListener("contextmenu", (event) => {
    if (event.ctrlKey) toggleTaskSelection(event);
  });
  // Shift-click selects rows, not text.
  scroll.addEventListener("mousedown", (event) => {
    if (event.shiftKey && taskSelectionClick(event)) event.preventDefault();
  });
}
