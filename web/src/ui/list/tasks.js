// The task list: sections, filters and disclosures, rows kept by task and
// placed with as few moves as possible.

import { KeptSections, keptRows, localDay, localMidnight, taskSections } from "../../rules/index.js";
import { completionArtOwned, restoreCompletionArt, scheduleClock, updateCompletionArt, updateEmptyTaskArt } from "./art.js";
import { GROUP_LISTS, groupList, make, setHidden, setText, trailingItem } from "../dom.js";
import { loadEditor } from "../dock/editors.js";
import { filtersActive, renderTagFilters } from "./filters.js";
import { formatCount } from "../format.js";
import { cancelTaskMotion, captureTaskMotion, departingCopy, departingRows, forgetTaskMotion, motionFrame, reviveDepartingRow, scheduleTaskMotion } from "./motion.js";
import { unfoldRow } from "./folds.js";
import { beginRowBudget, endRowBudget } from "./nearrows.js";
import { cancelTaskDrag, restoreTaskDensity, updateTaskOrderControls } from "./ordering.js";
import { isNativeAuxiliary } from "../host/requests.js";
import { patchTask, renderTask } from "./rows.js";
import { refreshIndexedSearch } from "./search.js";
import { holdUnbuilt, itemBudget, streamLeft } from "./stream.js";
import { updateTaskSelection } from "./selection.js";
import { editing, richEditor, titleEditor } from "../state/dock.js";
import { taskDrag, taskHold, taskLanding } from "../state/gestures.js";
import { drawnForDay, flipArchivedFold, flipCompletedFold, foldCompleted, renderedDay, renderedRows, searchOpen, searchResults, showAllCompleted, showArchivedCompleted } from "../state/view.js";
import { resetQueuedSwipes, settleSwipeExits } from "./swipes.js";
import { archiveIndex, customTaskOrder, finishing, forgetWorkspace, listTasks, lists, rebuildArchiveIndex, taskById, taskSort, tasks, tasksFollow } from "../state/workspace.js";
import { weekStart } from "../state/settings.js";
import { redrawNativeSurface, redrawVisibility } from "../state/redraw.js";

const COLLAPSED_COMPLETED = 3;

// Each group's tasks and rows as the last render left them, and the inputs
// every row was drawn with, so that a render walks only the groups and the
// stretch of a group that a change touched.
const drawnGroups = new Map();
let drawnInputs = null;
let drawnCount = 0;

// The group lists whose items anything but the render moved since it last
// ran: their rows are checked in full again.
const movedLists = new Set();
const listWatch = typeof MutationObserver === "function" ? new MutationObserver((records) => noteMoved(records)) : null;

function noteMoved(records) {
  for (const record of records) movedLists.add(record.target);
}

function watchGroupLists() {
  if (!listWatch) return;
  for (const name of Object.keys(GROUP_LISTS)) listWatch.observe(groupList(name), { childList: true });
}

// What a row reads besides its task; a row drawn with the same inputs and
// the same task is drawn the same.
function rowInputs() {
  const names = lists.length <= 1 ? "" : lists.map((list) => `${list.id}\u0000${list.name}`).join("\u0001");
  const finishes = [...finishing].map(([id, position]) => [id, position]);
  return { editing: editing?.id ?? null, locale: OrvelI18n.locale, names, finishes };
}

function sameInputs(a, b) {
  if (!a || a.editing !== b.editing || a.locale !== b.locale || a.names !== b.names || a.finishes.length !== b.finishes.length) return false;
  return a.finishes.every(([id, position], i) => b.finishes[i][0] === id && b.finishes[i][1] === position);
}

// The sections, kept by list between renders.
const keptSections = new KeptSections();

function groupContainer(name) {
  const list = groupList(name);
  return list.closest(".task-section") ?? list;
}

// Puts rows into list in order, before the spacer of the items not made yet
// or else the departures layer, moving only those off the longest run of
// rows already in order; every list that lost or gained an item goes into
// reshaped.
// The first head and last tail rows are known to sit in order already, so
// only the rows between them are checked.
function placeTaskRows(list, rows, reshaped, head = 0, tail = 0) {
  const anchor = trailingItem(list, "task-unbuilt") ?? trailingItem(list, "task-departures");
  let inOrder = true;
  const from = Math.max(0, head - 1);
  const to = Math.min(rows.length, rows.length - tail + 1);
  let previous = from > 0 ? rows[from - 1] : null;
  for (let i = from; i < to; i += 1) {
    const row = rows[i];
    if (row.parentNode !== list || (previous ? previous.nextElementSibling !== row : list.firstElementChild !== row)) {
      inOrder = false;
      break;
    }
    previous = row;
  }
  if (inOrder) return;
  reshaped.add(list);
  const positions = new Map();
  let position = 0;
  for (const child of list.children) positions.set(child, position++);
  const ranks = rows.map((row) => positions.get(row) ?? -1);
  const kept = keptRows(ranks, rows.findIndex((row) => row.classList.contains("is-editing")));
  let insertion = anchor;
  for (let i = rows.length - 1; i >= 0; i -= 1) {
    const row = rows[i];
    if (!kept.has(i)) {
      if (row.parentElement && row.parentElement !== list) reshaped.add(row.parentElement);
      if (typeof list.moveBefore === "function" && row.isConnected && row.parentNode === list) list.moveBefore(row, insertion);
      else list.insertBefore(row, insertion);
    }
    insertion = row;
  }
}

// Where the rows of the given ids sit now: row, group list, group name and
// whether it is a departing copy. Read from the rendered rows, so a long list
// costs nothing for the rows not asked about.
function renderedPlaces(ids) {
  const groups = new Map(Object.keys(GROUP_LISTS).map((name) => [groupList(name), name]));
  const places = new Map();
  for (const id of ids) {
    const rendered = renderedRows.get(id);
    const row = rendered ?? departingCopy(id);
    if (!row) continue;
    const list = rendered ? row.parentElement : row.closest(".task-departures").parentElement;
    places.set(id, { row, list, group: groups.get(list) ?? null, departing: !rendered });
  }
  return places;
}

// Every id with a row now, departing copies included.
function renderedIds() {
  const ids = new Set(renderedRows.keys());
  for (const id of departingRows.keys()) if (departingCopy(id)) ids.add(id);
  return ids;
}

// Whether nothing is left for today and something was done today: no task
// open (or just finished) due before tomorrow, and one completed today.
function dayClearedAmong(rows, today, tomorrow) {
  return (
    !rows.some((task) => (task.completedAt == null || finishing.has(task.id)) && (finishing.get(task.id)?.due ?? task.due) < tomorrow) &&
    rows.some((task) => !finishing.has(task.id) && task.completedAt >= today && task.completedAt < tomorrow)
  );
}

// The same two facts for one list while no task is finishing, kept by the
// list's array.
const listDays = new WeakMap();

function dayOf(rows, today, tomorrow) {
  let day = listDays.get(rows);
  if (day?.today !== today || day.tomorrow !== tomorrow) {
    day = {
      today,
      tomorrow,
      open: rows.some((task) => task.completedAt == null && task.due < tomorrow),
      done: rows.some((task) => task.completedAt >= today && task.completedAt < tomorrow),
    };
    listDays.set(rows, day);
  }
  return day;
}

export function renderTasks(swiped = null, reloadEditor = false, animate = true, orderLanding = null, refreshLabels = false) {
  if (isNativeAuxiliary()) {
    redrawNativeSurface(reloadEditor);
    return;
  }
  rebuildArchiveIndex();
  if (taskDrag || taskHold) cancelTaskDrag();
  if (taskLanding && taskLanding !== orderLanding) restoreTaskDensity();
  settleSwipeExits(animate);
  const form = document.getElementById("task-form");
  if (reloadEditor && editing && form.closest("li.task")?.dataset.task === editing.id) {
    if (titleEditor?.getContent() === editing.draft.title && richEditor?.getContent() === editing.draft.description) reloadEditor = false;
  }
  const focusedRow = document.activeElement?.closest?.("#task-scroll li.task");
  const focusedInForm = !reloadEditor && form.contains(document.activeElement) ? document.activeElement : null;
  const focusedControls = focusedRow ? [...focusedRow.querySelectorAll("button, input, a, [role=button]")] : [];
  const focusedIndex = focusedControls.indexOf(document.activeElement);
  const focusedTask = focusedRow?.dataset.task;
  if (animate) captureTaskMotion(renderedPlaces, renderedIds, reloadEditor, swiped, orderLanding);
  else cancelTaskMotion();

  if (reloadEditor) loadEditor();
  const home = document.getElementById("composer-home");
  if (!editing && home.lastElementChild !== form) home.append(form);
  document.body.classList.toggle("is-editing-task", Boolean(editing));

  const visibleLists = new Set(lists.filter((list) => list.visible !== false).map((list) => list.id));
  setHidden(document.getElementById("lists-hidden"), lists.length === 0 || visibleLists.size > 0);
  const visible = tasks.filter((task) => visibleLists.has(task.listId));
  const shownLists = new Map();
  for (const listId of visibleLists) if (listTasks.has(listId)) shownLists.set(listId, listTasks.get(listId));
  const now = Date.now();
  const custom = taskSort === "custom";
  const sections = keptSections.sections(shownLists, now, finishing, weekStart, taskSort, custom ? customTaskOrder : [], (id) => taskById(id)?.listId);
  const tomorrow = localMidnight(now, 1);
  const today = localMidnight(now);
  const days = [...listTasks.values()].map((rows) => dayOf(rows, today, tomorrow));
  // The day's end is not told from the visible list alone: the other lists'
  // tasks are still on their way.
  const dayCleared = !tasksFollow && (finishing.size > 0 ? dayClearedAmong(tasks, today, tomorrow) : !days.some((day) => day.open) && days.some((day) => day.done));
  // A first render that leaves items for the next one counts the tags in
  // that one: no filter is on yet, and the counts show in a closed popover.
  const countLater = renderedRows.size === 0 && !filtersActive();
  const keep = countLater ? () => true : renderTagFilters(shownLists, now);
  if (filtersActive()) for (const name of Object.keys(sections)) sections[name] = sections[name].filter(keep);
  if (custom) {
    const archived = (task) => {
      const entry = archiveIndex.get(task.id);
      return task.completedAt != null && entry && entry.completed_at === task.completedAt && entry.order === task.order;
    };
    sections.archived = [...sections.pinned, ...sections.custom].filter(archived);
    sections.pinned = sections.pinned.filter((task) => !archived(task));
    sections.custom = sections.custom.filter((task) => !archived(task));
  }
  sections.search = [];
  if (searchOpen) {
    refreshIndexedSearch();
    const found = searchResults.map(taskById).filter((task) => task && visibleLists.has(task.listId) && keep(task));
    for (const name of Object.keys(sections)) sections[name] = [];
    let ordered = found;
    if (custom) {
      const regrouped = taskSections(found, now, finishing, weekStart, "custom", customTaskOrder);
      ordered = [...regrouped.pinned, ...regrouped.custom];
    }
    const rank = (task) => (task.completedAt != null ? 2 : 0) + (task.pinned ? 0 : 1);
    sections.search = ordered.map((task, index) => [task, index]).sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1]).map(([task]) => task);
  }

  // The edited task stays in the group where its editor sits.
  const held = editing ? taskById(editing.id) : null;
  const heldGroup = editing ? form.closest("[data-task-group], #completed-tasks") : null;
  const heldName = heldGroup ? Object.keys(GROUP_LISTS).find((name) => groupList(name) === heldGroup) : null;
  const previousButton = document.getElementById("previous-tasks");
  if (held && heldName && !searchOpen) {
    if (heldName !== "archived" && !showArchivedCompleted) sections.archived = sections.archived.filter((task) => task !== held);
    if (heldName !== "previous" && previousButton.getAttribute("aria-expanded") !== "true") sections.previous = sections.previous.filter((task) => task !== held);
    if (!Object.values(sections).some((rows) => rows.includes(held))) {
      const index = [...heldGroup.children].indexOf(form.closest("li.task"));
      sections[heldName].splice(Math.max(0, index), 0, held);
    }
  }

  const day = localDay(now);
  if (renderedDay !== day || (!searchOpen && sections.completedToday.length <= COLLAPSED_COMPLETED)) foldCompleted();
  const hasPrevious = !searchOpen && sections.previous.length > 0;
  const previousShown = hasPrevious && previousButton.getAttribute("aria-expanded") === "true";
  const everything = hasPrevious ? previousShown : showAllCompleted;
  const collapsed = sections.completedToday.filter((task, index) => index < COLLAPSED_COMPLETED || task === held);
  const extraCompleted = collapsed.length < sections.completedToday.length;
  if (!everything) sections.completedToday = collapsed;

  // Where each group's tasks are still the tasks drawn last time, at either
  // end, with the same inputs, in a list nothing else moved: those rows stay
  // as drawn, and only the stretch between is walked.
  if (listWatch) {
    noteMoved(listWatch.takeRecords());
    listWatch.disconnect();
  } else movedLists.clear();
  const inputs = rowInputs();
  const sameRows = !refreshLabels && sameInputs(drawnInputs, inputs);
  const plans = new Map();
  for (const name of Object.keys(GROUP_LISTS)) {
    const groupTasks = sections[name];
    const drawn = sameRows && listWatch && !movedLists.has(groupList(name)) ? drawnGroups.get(name) : null;
    let head = 0;
    let tail = 0;
    if (drawn && drawn.left === 0) {
      const most = Math.min(groupTasks.length, drawn.tasks.length);
      while (head < most && groupTasks[head] === drawn.tasks[head]) head += 1;
      while (tail < most - head && groupTasks[groupTasks.length - 1 - tail] === drawn.tasks[drawn.tasks.length - 1 - tail]) tail += 1;
    }
    plans.set(name, { groupTasks, drawn: drawn?.left === 0 ? drawn : null, head, tail });
  }

  // The lists whose items changed, where the folded runs are counted again.
  const reshaped = new Set();
  const removeRow = (id, row) => {
    forgetTaskMotion(row);
    if (row.parentElement) reshaped.add(row.parentElement);
    row.remove();
    renderedRows.delete(id);
  };
  if ([...plans.values()].every((plan) => plan.drawn) && renderedRows.size === drawnCount) {
    // Every row is in a group as drawn, so only the rows between the kept
    // ends can have lost their task.
    const between = new Set();
    for (const { groupTasks, head, tail } of plans.values()) for (let i = head; i < groupTasks.length - tail; i += 1) between.add(groupTasks[i].id);
    for (const { drawn, head, tail } of plans.values()) {
      for (let i = head; i < drawn.tasks.length - tail; i += 1) {
        const id = drawn.tasks[i].id;
        if (!between.has(id) && renderedRows.get(id) === drawn.rows[i]) removeRow(id, drawn.rows[i]);
      }
    }
  } else {
    const shown = new Set(Object.values(sections).flat().map((task) => task.id));
    for (const [id, row] of renderedRows) if (!shown.has(id)) removeRow(id, row);
  }

  beginRowBudget();
  let budget = itemBudget();
  let unbuilt = 0;
  for (const name of Object.keys(GROUP_LISTS)) {
    const list = groupList(name);
    trailingItem(list, "empty")?.remove();
    const { groupTasks, drawn, head, tail } = plans.get(name);
    const rows = head > 0 ? drawn.rows.slice(0, head) : [];
    let left = 0;
    for (let i = head; i < groupTasks.length - tail; i += 1) {
      const task = groupTasks[i];
      let existing = renderedRows.get(task.id);
      if (!existing && animate && (existing = reviveDepartingRow(task.id))) renderedRows.set(task.id, existing);
      if (existing) {
        patchTask(existing, task, refreshLabels, animate);
        rows.push(existing);
      } else if (budget > 0) {
        budget -= 1;
        const row = renderTask(task);
        renderedRows.set(task.id, row);
        rows.push(row);
      } else left += 1;
    }
    if (tail > 0) rows.push(...drawn.rows.slice(drawn.rows.length - tail));
    placeTaskRows(list, rows, reshaped, head, tail);
    // The sections may reuse their arrays, so the group's tasks are copied.
    drawnGroups.set(name, { tasks: groupTasks.slice(), rows, left });
    holdUnbuilt(list, left);
    unbuilt += left;
    const count = rows.length + left;
    if (name === "search") {
      if (searchOpen && count === 0) list.append(make("li", "empty", OrvelI18n.t("No matching tasks.")));
      setHidden(groupContainer(name), !searchOpen);
    } else if (name === "archived") {
      setHidden(groupContainer(name), count === 0 || !showArchivedCompleted);
    } else if (name === "custom") {
      setHidden(groupContainer(name), count === 0 && sections.archived.length === 0);
    } else if (name === "previous") {
      setHidden(list, !previousShown);
      if (list.inert !== !previousShown) list.inert = !previousShown;
    } else if (name !== "today") {
      setHidden(groupContainer(name), count === 0);
    }
  }
  endRowBudget(reshaped);
  drawnInputs = inputs;
  drawnCount = renderedRows.size;
  movedLists.clear();
  watchGroupLists();
  if (countLater && unbuilt === 0) renderTagFilters(shownLists, now);
  streamLeft(unbuilt > 0);
  // "Completed today" lives inside the today group, which shows while either has rows.
  const hasToday = sections.today.length > 0;
  setHidden(groupContainer("today"), !hasToday && sections.completedToday.length === 0);
  const todayHeading = document.getElementById("today-heading");
  setHidden(todayHeading, !hasToday);
  const todayLabel = hasToday ? "today-heading" : "completed-today-heading";
  if (groupContainer("today").getAttribute("aria-labelledby") !== todayLabel) groupContainer("today").setAttribute("aria-labelledby", todayLabel);

  const completedList = groupList("completedToday");
  const truncated = extraCompleted && !everything;
  if (completedList.hasAttribute("data-truncated") !== truncated) completedList.toggleAttribute("data-truncated", truncated);
  if (!truncated) delete completedList.dataset.previewRevealed;
  const editedRow = editing ? renderedRows.get(editing.id) : null;
  const holdsEditor = editedRow?.parentElement === completedList && editedRow.classList.contains("is-editing");
  if (completedList.hasAttribute("data-holds-editor") !== holdsEditor) completedList.toggleAttribute("data-holds-editor", holdsEditor);
  const showAll = document.getElementById("show-all-completed");
  setHidden(showAll, searchOpen || hasPrevious || !(showAllCompleted || extraCompleted));
  const showAllLabel = showAllCompleted ? "Show less" : "Show all";
  if (showAll.dataset.i18n !== showAllLabel) showAll.dataset.i18n = showAllLabel;
  setText(showAll, OrvelI18n.t(showAllLabel));
  if (showAll.getAttribute("aria-expanded") !== String(showAllCompleted)) showAll.setAttribute("aria-expanded", String(showAllCompleted));
  setHidden(previousButton, !hasPrevious);
  setText(
    previousButton,
    OrvelI18n.t(
      extraCompleted
        ? previousShown
          ? "Show fewer completed tasks"
          : "Show all completed tasks"
        : previousShown
          ? "Hide previous tasks"
          : "Show previous tasks",
    ),
  );
  if (previousButton.hasAttribute("data-includes-today") !== extraCompleted) previousButton.toggleAttribute("data-includes-today", extraCompleted);
  updateArchiveControls(sections);

  updateTaskSelection();
  updateTaskOrderControls();
  setText(document.getElementById("search-count"), searchOpen ? OrvelI18n.t("matchingTasks", { count: sections.search.length }) : "");
  document.body.classList.toggle("day-cleared", dayCleared);
  drawnForDay(day);
  updateCompletionArt(visible.filter((task) => task.id !== editing?.id), dayCleared, now);
  const scroll = document.getElementById("task-scroll");
  const noItems = !Object.keys(GROUP_LISTS).some((name) => groupList(name).firstElementChild);
  if (scroll.hasAttribute("data-no-items") !== noItems) scroll.toggleAttribute("data-no-items", noItems);
  updateEmptyTaskArt(Object.values(sections).some((rows) => rows.length > 0));
  scheduleClock();
  redrawVisibility(animate);
  resetQueuedSwipes();
  scheduleTaskMotion();
  if (taskLanding && !motionFrame) restoreTaskDensity();

  if (focusedInForm?.isConnected) focusedInForm.focus({ preventScroll: true });
  else if (focusedTask && !focusedRow.isConnected) {
    const replacement = document.querySelector(`#task-scroll li.task[data-task="${CSS.escape(focusedTask)}"]`);
    unfoldRow(replacement);
    const controls = replacement ? [...replacement.querySelectorAll("button, input, a, [role=button]")] : [];
    (controls[focusedIndex] ?? replacement)?.focus({ preventScroll: true });
  }
}

// With custom order, finished tasks stay at their rank until archived: the
// archive button sits in the heading of the group that holds them, and the
// archived ones fold away behind their own disclosure.
function updateArchiveControls(sections) {
  const archive = document.getElementById("archive-completed");
  const finished = (task) => task.completedAt != null;
  setHidden(archive, taskSort !== "custom" || ![...sections.pinned, ...sections.custom].some(finished));
  const heading = groupContainer(sections.custom.length === 0 && sections.pinned.length > 0 ? "pinned" : "custom").querySelector(".section-header");
  if (archive.parentElement !== heading) heading.append(archive);
  // A header holding only a screen-reader heading takes no room.
  for (const header of document.querySelectorAll("#task-scroll .section-header")) {
    const bare = [...header.children].every((child) => child.hidden || child.classList.contains("visually-hidden"));
    if (header.classList.contains("is-bare") !== bare) header.classList.toggle("is-bare", bare);
  }
  const disclosure = document.getElementById("show-archived-completed");
  setHidden(disclosure, sections.archived.length === 0);
  setText(
    disclosure,
    showArchivedCompleted ? OrvelI18n.t("Hide archived completed tasks") : OrvelI18n.t("Show archived completed tasks ({0})", [formatCount(sections.archived.length)]),
  );
  if (disclosure.getAttribute("aria-expanded") !== String(showArchivedCompleted)) disclosure.setAttribute("aria-expanded", String(showArchivedCompleted));
}

// The list as before its first snapshot, for a benchmark that draws it
// whole again.
export function forgetList() {
  renderedRows.clear();
  drawnGroups.clear();
  forgetWorkspace();
}

export function toggleArchivedCompleted() {
  flipArchivedFold();
  renderTasks();
}

export async function toggleAllCompleted() {
  if (completionArtOwned()) await restoreCompletionArt("disclosure");
  flipCompletedFold();
  renderTasks();
}

// Focus reaching the clipped third row uncovers it until the list is whole.
export function revealCompletedPreview(event) {
  const list = event.currentTarget;
  if (list.hasAttribute("data-truncated") && event.target.closest?.("li.task") === list.querySelector(":scope > li.task:nth-child(3)")) list.dataset.previewRevealed = "";
}

export function togglePreviousTasks() {
  const button = document.getElementById("previous-tasks");
  button.setAttribute("aria-expanded", button.getAttribute("aria-expanded") === "true" ? "false" : "true");
  renderTasks(null, false, false);
}
