// Ordering by hand: the two sort buttons, the hold-and-drag gap, keyboard
// lifts with shaded destinations, block moves, and archiving finished tasks
// that linger in the custom order.

import { blockMove, dragScrollStep, gapBefore, normaliseTaskOrder, reorderVisible } from "../../rules/index.js";
import { MOTION_EASING } from "./cards.js";
import { action, dialogOpen, documentRect, make, taskRow } from "../dom.js";
import { oneLine } from "../format.js";
import { dismissEditor } from "../hooks.js";
import { cancelTaskMotion } from "./motion.js";
import { notice } from "../host/notice.js";
import { localisedError, requestRuntime, taskTarget } from "../host/requests.js";
import { receiveOwnSnapshot } from "../host/save.js";
import { unfoldRow } from "./folds.js";
import { focusTask, taskCommandIds, taskKeyboardRow, visibleTaskRows } from "./selection.js";
import { composing, editing, entryOpen } from "../state/dock.js";
import { allowClicks, clickSuppression, endDrag, holdTask, landTask, taskLanded, releaseHold, startDrag, taskDrag, taskHold, taskLanding } from "../state/gestures.js";
import { reducedMotion } from "../state/host.js";
import { selectedTasks } from "../state/selection.js";
import { archiveIndex, customTaskOrder, savingTask, taskById, taskSort, tasks, tasksFollow } from "../state/workspace.js";
import { resetSwipes } from "./swipes.js";
import { redrawTasks } from "../state/redraw.js";

const HOLD_TIME = 350;
const MOUSE_LIFT = 6;
const HOLD_SLOP = 8;
const COMPACTING_TIME = 240;
const ORDER_CHANGED = "The task list changed. Try moving the task again.";
const MIXED_PINS = "Move visible pinned and unpinned tasks separately.";
let taskOrderingBusy = false;

function orderStatus(key, values = []) {
  document.getElementById("task-order-status").textContent = OrvelI18n.t(key, values);
}

function rowTitleLine(row) {
  const task = taskById(row.dataset.task);
  return task ? oneLine(task.title) : "";
}

function archivedMatch(task) {
  const entry = archiveIndex.get(task.id);
  return task.completedAt != null && Boolean(entry) && entry.completed_at === task.completedAt && entry.order === task.order;
}

// Rows that may move: visible, not edited, not archived and, with due sort,
// not finished.
function reorderableRows() {
  return visibleTaskRows().filter((row) => {
    const task = taskById(row.dataset.task);
    if (!task || row.classList.contains("is-editing") || row.closest('[data-task-group="archived"]')) return false;
    return taskSort === "custom" || task.completedAt == null;
  });
}

function samePinRows(row) {
  const pinned = Boolean(taskById(row.dataset.task)?.pinned);
  return reorderableRows().filter((candidate) => Boolean(taskById(candidate.dataset.task)?.pinned) === pinned);
}

// The whole order a move starts from: the custom order, or with due sort
// the due order, which the move turns into the custom order.
function fullTaskOrder() {
  return normaliseTaskOrder(taskSort === "custom" ? customTaskOrder : [], tasks);
}

function taskOrderForVisible(ids, moved, before) {
  return reorderVisible(fullTaskOrder(), ids, moved, before);
}

export function updateTaskOrderControls() {
  const group = document.getElementById("task-order");
  if (taskOrderingBusy) group.setAttribute("aria-busy", "true");
  else group.removeAttribute("aria-busy");
  for (const button of group.querySelectorAll("[data-task-sort]")) {
    button.setAttribute("aria-pressed", String(button.dataset.taskSort === taskSort));
    button.disabled = taskOrderingBusy;
  }
}

async function saveTaskOrder(mode, order = null, drag = null) {
  if (taskOrderingBusy || (mode !== "due" && mode !== "custom")) return false;
  const ids = tasks.map((task) => task.id);
  if (order && (order.length !== ids.length || new Set(order).size !== order.length || order.some((id) => !taskById(id)))) return false;
  const normalised = normaliseTaskOrder(customTaskOrder, tasks);
  if ((mode === taskSort && !order) || (mode === taskSort && order && order.every((id, index) => id === normalised[index]))) {
    cancelTaskDrag(false);
    return true;
  }
  taskOrderingBusy = true;
  updateTaskOrderControls();
  const known = new Set(ids);
  let saved = false;
  try {
    const answer = await requestRuntime(() => {
      // An order of the visible list's tasks alone, before the rest arrived,
      // would drop every other task from it.
      if ((order && tasksFollow) || tasks.length !== known.size || tasks.some((task) => !known.has(task.id))) throw localisedError(ORDER_CHANGED);
      if (!order) return { op: "preferences", task_sort: mode };
      return { op: "reorder_tasks", targets: order.map((id) => taskTarget(taskById(id))) };
    });
    receiveOwnSnapshot(answer);
    saved = true;
  } catch (error) {
    notice(error);
  }
  let landing = null;
  if (saved && drag && drag === taskDrag) landing = { id: drag.id, rect: documentRect(drag.row) };
  if (drag && drag === taskDrag) cancelTaskDrag(false, Boolean(landing));
  taskOrderingBusy = false;
  updateTaskOrderControls();
  if (saved) {
    landTask(landing);
    // A new order moves rows into place; a change of sort mode just redraws.
    redrawTasks(null, false, Boolean(order), landing);
    if (order) orderStatus("Task order saved. Custom order selected.");
    else orderStatus("{0} order selected.", [OrvelI18n.t(mode === "due" ? "Due date" : "Custom")]);
  }
  return saved;
}

async function selectTaskSort(mode) {
  if (taskOrderingBusy || mode === taskSort || !(await dismissEditor())) return;
  cancelTaskDrag(false);
  if (mode === "custom") await saveTaskOrder("custom", fullTaskOrder());
  else await saveTaskOrder("due");
}

async function moveSelectedTaskBlock(id, direction) {
  if (taskOrderingBusy || taskDrag || composing || savingTask || !(await dismissEditor())) return;
  const row = taskRow(id);
  if (!row) return;
  const candidates = samePinRows(row).map((candidate) => candidate.dataset.task);
  const moving = selectedTasks.size ? taskCommandIds(id) : [id];
  if (moving.some((member) => !candidates.includes(member))) {
    notice(localisedError(MIXED_PINS));
    return;
  }
  const moved = blockMove(candidates, moving, direction);
  if (!moved) return;
  const full = fullTaskOrder();
  const members = new Set(moved);
  let next = 0;
  const order = full.map((entry) => (members.has(entry) ? moved[next++] : entry));
  if (await saveTaskOrder("custom", order)) focusTask(id);
}

// Pointer holds: 350 ms, or a mouse moved beyond 6 px, lifts the row.
function holdPress(event) {
  allowClicks();
  if (!event.isPrimary || (event.pointerType === "mouse" && event.button !== 0)) {
    cancelTaskHold();
    if (taskDrag) cancelTaskDrag();
    return;
  }
  if (taskDrag || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
  const target = event.target instanceof Element ? event.target : null;
  const row = target?.closest("#task-scroll li.task[data-task]");
  if (!row || row.closest("[hidden], [inert]") || row.classList.contains("is-editing")) return;
  if (selectedTasks.size > 1 || editing || entryOpen || taskOrderingBusy) return;
  if (target.closest("button, a, input, label, select, textarea, summary, [contenteditable]")) return;
  const task = taskById(row.dataset.task);
  if (!task || (taskSort !== "custom" && task.completedAt != null)) return;
  const mouse = event.pointerType === "mouse";
  if (mouse) event.preventDefault();
  cancelTaskHold();
  const hold = { row, pointer: event.pointerId, x: event.clientX, y: event.clientY, mouse, timer: 0 };
  hold.timer = setTimeout(() => {
    if (taskHold === hold) liftTask(row, hold);
  }, HOLD_TIME);
  holdTask(hold);
}

function holdMove(event) {
  if (taskDrag?.pointer === event.pointerId) {
    event.preventDefault();
    event.stopPropagation();
    taskDrag.x = event.clientX;
    taskDrag.y = event.clientY;
    if (!taskDrag.moved && Math.hypot(event.clientX - taskDrag.startX, event.clientY - taskDrag.startY) > MOUSE_LIFT) taskDrag.moved = true;
    positionTaskDrag(taskDrag);
    return;
  }
  if (!taskHold || taskHold.pointer !== event.pointerId) return;
  const distance = Math.hypot(event.clientX - taskHold.x, event.clientY - taskHold.y);
  if (taskHold.mouse && distance > MOUSE_LIFT) liftTask(taskHold.row, taskHold, false, event);
  else if (distance > HOLD_SLOP) cancelTaskHold();
}

function holdRelease(event) {
  if (taskDrag?.pointer === event.pointerId) {
    event.preventDefault();
    event.stopPropagation();
    const drag = taskDrag;
    drag.pointer = null;
    stopDragFrames(drag);
    try {
      drag.row.releasePointerCapture?.(event.pointerId);
    } catch {}
    suppressClick({ id: drag.id, until: performance.now() + 500 });
    getSelection()?.removeAllRanges();
    if (drag.valid && drag.moved) placeTask(drag, drag.before);
    else {
      cancelTaskDrag();
      focusTask(drag.id);
    }
    return;
  }
  cancelTaskHold();
}

function cancelTaskHold() {
  if (taskHold) clearTimeout(taskHold.timer);
  releaseHold();
}

function dragInvalid(drag) {
  return drag.tasks !== tasks || drag.sort !== taskSort || selectedTasks.size > 1 || !drag.row.isConnected;
}

function liftTask(row, hold = null, released = false, event = null) {
  cancelTaskHold();
  if (taskOrderingBusy || taskDrag || editing || entryOpen || composing || selectedTasks.size > 1 || !row.isConnected) return false;
  if (taskLanding) restoreTaskDensity();
  const rows = samePinRows(row);
  if (rows.length < 2 || !rows.includes(row)) return false;
  resetSwipes();
  cancelTaskMotion();
  const list = row.parentElement;
  for (const animation of list.getAnimations({ subtree: true })) if (Number.isFinite(animation.effect?.getComputedTiming().endTime)) animation.finish();
  const before = row.getBoundingClientRect();
  const space = make("li", "task-order-space");
  space.setAttribute("aria-hidden", "true");
  if (hold) space.classList.add("is-order-gap");
  row.before(space);
  const id = row.dataset.task;
  const index = rows.indexOf(row);
  const drag = {
    id,
    row,
    rows,
    ids: rows.map((candidate) => candidate.dataset.task),
    tasks,
    sort: taskSort,
    space,
    end: null,
    targets: [],
    surfaces: [],
    touch: hold ? !hold.mouse : false,
    pointer: hold && !released ? hold.pointer : null,
    startX: hold?.x ?? 0,
    startY: hold?.y ?? 0,
    x: event?.clientX ?? hold?.x ?? 0,
    y: event?.clientY ?? hold?.y ?? 0,
    left: before.left,
    right: before.right,
    moved: Boolean(event),
    valid: true,
    saving: false,
    frame: 0,
    compactingUntil: performance.now() + COMPACTING_TIME,
    before: rows[index + 1]?.dataset.task ?? null,
    successor: rows[index + 1]?.dataset.task ?? null,
    target: index,
    top: before.top,
  };
  startDrag(drag);
  for (const surface of document.querySelectorAll("#task-scroll .task-swipe")) {
    drag.surfaces.push([surface, surface.inert]);
    surface.inert = true;
  }
  document.body.classList.add("is-task-ordering");
  space.style.height = `${row.getBoundingClientRect().height}px`;
  row.classList.add("is-order-dragging");
  row.style.top = `${before.top}px`;
  row.style.left = `${before.left}px`;
  row.style.width = `${before.width}px`;
  if (hold) {
    getSelection()?.removeAllRanges();
    orderStatus("Lifted {0}. Drag to move the shaded gap, then release to place. Escape cancels.", [rowTitleLine(row)]);
    suppressClick({ id, until: Infinity });
    if (drag.pointer !== null) {
      try {
        row.setPointerCapture(drag.pointer);
      } catch {
        // The pointer is gone already: the lift ends here.
      }
    }
    positionTaskDrag(drag);
  } else showTaskDestinations(drag);
  return true;
}

function dragRows(drag) {
  return drag.rows.filter((row) => row !== drag.row && row.isConnected);
}

function positionTaskDrag(drag) {
  if (drag !== taskDrag) return;
  if (dragInvalid(drag)) {
    cancelTaskDrag();
    return;
  }
  const height = drag.row.getBoundingClientRect().height;
  drag.row.style.transform = `translate(${drag.x - drag.startX}px, ${drag.y - drag.startY}px)`;
  drag.valid = drag.x >= drag.left && drag.x <= drag.right && drag.y >= 0 && drag.y <= innerHeight;
  if (drag.moved && drag.valid) {
    const rows = dragRows(drag).map((row) => {
      const rect = row.getBoundingClientRect();
      return { id: row.dataset.task, middle: rect.top + rect.height / 2 };
    });
    moveTaskGap(drag, gapBefore(rows, drag.y));
  }
  drag.space.style.height = `${height}px`;
  const step = drag.moved && drag.valid ? dragScrollStep(drag.y, innerHeight) : 0;
  if ((step || performance.now() < drag.compactingUntil) && !drag.frame) {
    drag.frame = requestAnimationFrame(() => {
      drag.frame = 0;
      if (step) scrollBy(0, step);
      positionTaskDrag(drag);
    });
  }
}

function moveTaskGap(drag, before) {
  if (drag.before === before && drag.space.isConnected) return;
  drag.before = before;
  const target = before === null ? null : taskRow(before);
  const rows = dragRows(drag);
  const last = rows.at(-1);
  const firsts = new Map(rows.map((row) => [row, row.getBoundingClientRect().top]));
  if (target) target.before(drag.space);
  else last?.after(drag.space);
  if (reducedMotion()) return;
  for (const [row, top] of firsts) {
    const shift = top - row.getBoundingClientRect().top;
    if (Math.abs(shift) >= 1) row.animate([{ transform: `translateY(${shift}px)` }, { transform: "none" }], { duration: 180, easing: MOTION_EASING, id: "task-order-shift" });
  }
}

function stopDragFrames(drag) {
  cancelAnimationFrame(drag.frame);
  drag.frame = 0;
}

function showTaskDestinations(drag) {
  drag.space.classList.remove("is-order-gap");
  const others = dragRows(drag);
  drag.targets = others.map((row) => {
    const button = action(OrvelI18n.t("Place before {0}", [rowTitleLine(row)]), () => placeTask(drag, row.dataset.task), "task-drop-target");
    button.dataset.before = row.dataset.task;
    row.append(button);
    return button;
  });
  const end = make("li", "task-drop-end");
  const last = action(OrvelI18n.t("Place last"), () => placeTask(drag, null), "task-drop-target");
  last.dataset.before = "";
  end.append(last);
  (others.at(-1) ?? drag.row).parentElement.append(end);
  drag.end = end;
  drag.targets.push(last);
  orderStatus("Lifted {0}. Choose a shaded destination, or press Escape to cancel.", [rowTitleLine(drag.row)]);
  focusTaskDestination(drag, drag.ids.indexOf(drag.id));
}

function focusTaskDestination(drag, index) {
  drag.target = Math.max(0, Math.min(index, drag.targets.length - 1));
  unfoldRow(drag.targets[drag.target]?.closest("li.task"));
  drag.targets[drag.target]?.focus({ preventScroll: true });
  drag.targets[drag.target]?.scrollIntoView({ block: "nearest" });
}

function destinationKey(event) {
  const drag = taskDrag;
  if (!drag || drag.pointer !== null || !drag.targets.length) return;
  const keys = { ArrowUp: -1, ArrowDown: 1 };
  if (event.key in keys) focusTaskDestination(drag, drag.target + keys[event.key]);
  else if (event.key === "Home") focusTaskDestination(drag, 0);
  else if (event.key === "End") focusTaskDestination(drag, drag.targets.length - 1);
  else if (event.key === "Enter" || event.key === " ") {
    if (!event.repeat) {
      const button = drag.targets.includes(document.activeElement) ? document.activeElement : drag.targets[drag.target];
      placeTask(drag, button.dataset.before || null);
    }
  } else if (event.key === "Escape") {
    cancelTaskDrag();
    focusTask(drag.id);
  } else return;
  event.preventDefault();
  event.stopPropagation();
}

async function placeTask(drag, before) {
  if (drag !== taskDrag || drag.saving) return;
  if (dragInvalid(drag)) {
    cancelTaskDrag();
    return;
  }
  if (before === drag.successor) {
    cancelTaskDrag(false);
    orderStatus("Task order unchanged.");
    focusTask(drag.id);
    return;
  }
  const order = taskOrderForVisible(drag.ids, drag.id, before);
  if (!order) {
    cancelTaskDrag();
    return;
  }
  drag.saving = true;
  stopDragFrames(drag);
  for (const button of drag.targets) button.disabled = true;
  if (await saveTaskOrder("custom", order, drag)) focusTask(drag.id);
  else if (drag === taskDrag) cancelTaskDrag(false);
}

export function cancelTaskDrag(announce = true, keepCompact = false) {
  cancelTaskHold();
  const drag = taskDrag;
  if (!drag) return;
  getSelection()?.removeAllRanges();
  endDrag();
  stopDragFrames(drag);
  for (const button of drag.targets) button.remove();
  drag.end?.remove();
  if (keepCompact) drag.space.replaceWith(drag.row);
  else drag.space.remove();
  for (const [surface, inert] of drag.surfaces) surface.inert = inert;
  drag.row.classList.remove("is-order-dragging");
  if (keepCompact) drag.row.classList.add("is-order-landing");
  for (const property of ["top", "left", "width", "transform"]) drag.row.style.removeProperty(property);
  if (drag.pointer !== null) {
    try {
      drag.row.releasePointerCapture(drag.pointer);
    } catch {}
  }
  if (!keepCompact) restoreTaskDensity();
  if (announce) orderStatus("Task move cancelled.");
}

export function restoreTaskDensity() {
  taskLanded();
  document.body.classList.remove("is-task-ordering");
  for (const row of document.querySelectorAll("#task-scroll .is-order-landing")) row.classList.remove("is-order-landing");
}

async function archiveCompletedTasks() {
  if (taskOrderingBusy || taskDrag) return;
  const targets = visibleTaskRows()
    .filter((row) => row.closest('[data-task-group="pinned"], [data-task-group="custom"]'))
    .map((row) => taskById(row.dataset.task))
    .filter((task) => task && task.completedAt != null && !archivedMatch(task));
  if (!targets.length) return;
  taskOrderingBusy = true;
  updateTaskOrderControls();
  try {
    receiveOwnSnapshot(await requestRuntime({ op: "archive_tasks", targets: targets.map(taskTarget) }));
    orderStatus("Completed tasks archived in Custom order.");
  } catch (error) {
    notice(error);
  } finally {
    taskOrderingBusy = false;
    updateTaskOrderControls();
    redrawTasks();
  }
}

function orderKey(event) {
  if (!event.altKey && (event.ctrlKey || event.metaKey) && !event.shiftKey && (event.key === "ArrowUp" || event.key === "ArrowDown")) {
    const row = taskKeyboardRow(event.target);
    if (!row || dialogOpen()) return;
    event.preventDefault();
    event.stopPropagation();
    if (!event.repeat) moveSelectedTaskBlock(row.dataset.task, event.key === "ArrowUp" ? -1 : 1);
    return;
  }
  if (event.altKey && !event.ctrlKey && !event.metaKey && event.key === "ArrowUp") {
    const row = taskKeyboardRow(event.target);
    if (!row) return;
    event.preventDefault();
    event.stopPropagation();
    if (!event.repeat) liftTask(row);
  }
}

function suppressClick(event) {
  if (!clickSuppression) return;
  if (performance.now() > clickSuppression.until) {
    allowClicks();
    return;
  }
  if (event.type === "click" && event.detail === 0) return;
  event.preventDefault();
  event.stopPropagation();
}

export function installOrdering() {
  for (const button of document.querySelectorAll("#task-order [data-task-sort]")) button.addEventListener("click", () => selectTaskSort(button.dataset.taskSort));
  const scroll = document.getElementById("task-scroll");
  scroll.addEventListener("pointerdown", holdPress, true);
  addEventListener("pointermove", holdMove, true);
  addEventListener("pointerup", holdRelease, true);
  addEventListener("pointercancel", () => {
    cancelTaskHold();
    if (taskDrag?.pointer != null) cancelTaskDrag();
  }, true);
  addEventListener("click", suppressClick, true);
  addEventListener("contextmenu", (event) => taskDrag && suppressClick(event), true);
  addEventListener("keydown", destinationKey, true);
  addEventListener("keydown", orderKey, true);
  addEventListener("keydown", (event) => event.key === "Escape" && taskHold && cancelTaskHold(), true);
  addEventListener("wheel", cancelTaskHold, { passive: true, capture: true });
  addEventListener("scroll", () => {
    cancelTaskHold();
    if (taskDrag?.pointer != null) positionTaskDrag(taskDrag);
  }, true);
  for (const type of ["blur", "resize", "pagehide"]) addEventListener(type, () => taskDrag?.pointer != null && cancelTaskDrag());
  scroll.addEventListener("touchmove", (event) => taskDrag?.pointer != null && event.preventDefault(), { passive: false });
  scroll.addEventListener("selectstart", (event) => {
    if (!(event.target instanceof Element && event.target.closest("input, textarea, [contenteditable]"))) event.preventDefault();
  });
  document.getElementById("archive-completed")?.addEventListener("click", archiveCompletedTasks);
  updateTaskOrderControls();
}
