// Selection of rows with a range anchor, and moving focus between rows.

const PALETTE_FIRST = "#0f936a";
const NOT_SELECTABLE = "form, a, input, label, select, textarea, [contenteditable], [role=checkbox], button";

// The rows in navigation order: in the list, not hidden, not inert.
function visibleTaskRows() {
  return [...document.querySelectorAll("#task-scroll li.task[data-task]")].filter((row) => !row.closest("[hidden], [inert]"));
}

// The row whose element or title has focus.
function taskKeyboardRow(target) {
  if (!(target instanceof Element)) return null;
  if (target.matches("#task-scroll li.task[data-task]")) return target;
  if (target.matches("#task-scroll .task-title")) return target.closest("li.task[data-task]");
  return null;
}

function taskRow(id) {
  return document.querySelector(`#task-scroll li.task[data-task="${CSS.escape(id)}"]`);
}

function pruneSelection(rows = visibleTaskRows()) {
  const shown = new Set(rows.map((row) => row.dataset.task));
  for (const id of [...selectedTasks]) if (!shown.has(id)) selectedTasks.delete(id);
  if (selectionAnchor && !shown.has(selectionAnchor)) selectionAnchor = null;
  return rows;
}

// The tasks a command on `id` applies to: the selection in row order, or
// the task alone.
function taskCommandIds(id) {
  const rows = pruneSelection();
  if (selectedTasks.size === 0) return [id];
  return rows.map((row) => row.dataset.task).filter((rowId) => selectedTasks.has(rowId));
}

function updateTaskSelection() {
  const rows = pruneSelection();
  const many = lists.length > 1;
  for (const row of rows) {
    const view = taskViews.get(row);
    const selected = selectedTasks.has(row.dataset.task);
    const list = lists.find((entry) => entry.id === row.dataset.listId);
    const name = list?.name ?? OrvelI18n.t("Unknown");
    const title = row.querySelector(".task-title");
    const key = [selected, many ? name : "", OrvelI18n.locale, view?.editing ?? false].join("\u0000");
    if (view && view.selectionKey === key && view.selectionTitle === title) continue;
    if (view) {
      view.selectionKey = key;
      view.selectionTitle = title;
    }
    row.style.setProperty("--list-colour", list?.colour ?? PALETTE_FIRST);
    const listPart = many ? OrvelI18n.t("List: {0}. ", [name]) : "";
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
  for (const row of document.querySelectorAll("#task-scroll li.task.is-selected")) if (!selectedTasks.has(row.dataset.task)) row.classList.remove("is-selected");
  document.getElementById("task-selection-status").textContent = selectedTasks.size ? OrvelI18n.t("selectedTasks", { count: selectedTasks.size }) : "";
}

function focusTask(id) {
  const row = visibleTaskRows().find((candidate) => candidate.dataset.task === id);
  if (!row) {
    if (searchOpen) document.getElementById("task-search").focus();
    else focusEntry();
    return;
  }
  resetSwipes();
  const title = row.querySelector(".task-title");
  (title && !row.classList.contains("is-editing") ? title : row).focus({ preventScroll: true });
  row.scrollIntoView({ block: "nearest" });
}

async function navigateTask(direction, target, extend = false) {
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
  if (extend) {
    const from = ids.includes(anchor) ? anchor : ids.includes(current) ? current : ids[0];
    selectedTasks = new Set(selectionRange(ids, from, wanted));
    selectionAnchor = from;
  } else {
    selectedTasks = new Set([wanted]);
    selectionAnchor = wanted;
  }
  updateTaskSelection();
  focusTask(wanted);
  return true;
}

// A click with Ctrl, Cmd or Shift on a row's free space or title: the row,
// else null.
function taskSelectionClick(event) {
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
  if (selectedTasks.has(id)) selectedTasks.delete(id);
  else selectedTasks.add(id);
  selectionAnchor = id;
  updateTaskSelection();
  focusTask(id);
}

function installSelection() {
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
