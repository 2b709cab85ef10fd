// Task rows: built once, patched only when their task, editing state,
// labels, finishing mark or list name changed.

import { SUBTASK_CHANGED, checklistProgress, descriptionItems, nextSubtaskState, setSubtaskState, titleHTML } from "../../rules/index.js";
import { icon, make } from "../dom.js";
import { oneLine } from "../format.js";
import { dismissEditor, editTask } from "../hooks.js";
import { taskDraft } from "../host/model.js";
import { observeTaskMotion } from "./motion.js";
import { playCompletionSound, prepareCompletionSound } from "./melody.js";
import { unfoldRow } from "./folds.js";
import { holdRow } from "./nearrows.js";
import { notice } from "../host/notice.js";
import { localisedError, repeatLabel, updateTaskCommand } from "../host/requests.js";
import { animateRing, ringDash, ringState } from "./rings.js";
import { commitTasks, completeTask, finishSelectedTasks, toggleTaskPin } from "../host/save.js";
import { focusTask, unmarkedRows, updateTaskSelection } from "./selection.js";
import { editing, entryOpen } from "../state/dock.js";
import { selectOnly, selectedTasks } from "../state/selection.js";
import { taskViews } from "../state/view.js";
import { acknowledgeTaskSwipe, trackTaskSwipe } from "./swipes.js";
import { finishing, lists, taskById } from "../state/workspace.js";
import { redrawTasks } from "../state/redraw.js";

function listNameOf(task) {
  if (lists.length <= 1) return "";
  return lists.find((list) => list.id === task.listId)?.name ?? OrvelI18n.t("Unknown");
}

let markerTemplate = null;
let rowTemplate = null;

export function makeMarker() {
  if (!markerTemplate) {
    markerTemplate = make("label", "completion");
    const check = Object.assign(document.createElement("input"), { type: "checkbox", className: "completion-check" });
    const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.setAttribute("class", "progress-ring");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("aria-hidden", "true");
    const shape = (tag, attributes) => {
      const node = document.createElementNS("http://www.w3.org/2000/svg", tag);
      for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
      svg.append(node);
    };
    shape("circle", { class: "ring-track", cx: 12, cy: 12, r: 9.2 });
    shape("circle", { class: "ring-value", cx: 12, cy: 12, r: 9.2, pathLength: 100 });
    shape("circle", { class: "status-fill", cx: 12, cy: 12, r: 6.6 });
    shape("path", { class: "status-cross", d: "M8 8l8 8m0-8-8 8" });
    markerTemplate.append(check, svg);
  }
  return markerTemplate.cloneNode(true);
}

// One row skeleton, cloned for every row: swipe surface, row, marker, body,
// heading, title, meta and pin.
function rowSkeleton() {
  if (!rowTemplate) {
    rowTemplate = make("div", "task-swipe");
    const button = (className) => Object.assign(make("button", className), { type: "button", tabIndex: -1 });
    const row = make("div", "task-row");
    const body = make("div", "task-body");
    const heading = make("div", "task-heading");
    const title = make("span", "task-title");
    title.setAttribute("role", "button");
    title.tabIndex = 0;
    title.setAttribute("aria-describedby", "task-order-help");
    heading.append(title, make("span", "task-meta"));
    body.append(heading);
    const pin = make("button", "ghost icon-button task-pin");
    pin.type = "button";
    pin.append(icon("star"));
    row.append(makeMarker(), body, pin);
    rowTemplate.append(button("swipe-action swipe-complete"), row, button("swipe-action swipe-delete"));
  }
  return rowTemplate.cloneNode(true);
}

export function updateMarker(label, task, items, animate = true) {
  const progress = checklistProgress(items);
  const finished = task.completedAt != null;
  const fraction = items.length ? progress.fraction : 0;
  const key = [task.taskId, task.title, finished, task.cancelled, progress.completed, progress.total, OrvelI18n.locale].join("\u0000");
  if (label.dataset.cache === key) return;
  label.dataset.cache = key;
  label.dataset.taskId = task.taskId;
  label.dataset.progress = String(fraction);
  label.classList.toggle("is-cancelled", Boolean(task.cancelled));
  const value = label.querySelector(".ring-value");
  const dash = finished ? 100 : fraction * 100;
  // Only a ring already drawn moves; a new one starts at its value.
  const before = animate && label.isConnected && value.style.strokeDasharray && ringDash(value) !== dash ? ringState(label) : null;
  value.style.strokeDasharray = `${dash} 100`;
  animateRing(label, before);
  value.style.visibility = finished || fraction > 0 ? "inherit" : "hidden";
  label.querySelector(".status-fill").style.transform = `scale(${finished && !task.cancelled ? 1 : 0})`;
  label.querySelector(".status-cross").style.opacity = task.cancelled ? "1" : "0";
  const progressLabel = items.length
    ? OrvelI18n.t("{0} of {1} subtasks complete", [OrvelI18n.number(progress.completed), OrvelI18n.number(progress.total)])
    : OrvelI18n.t("No subtasks");
  label.title = finished
    ? OrvelI18n.t("{0}. Click to reopen.", [OrvelI18n.t(task.cancelled ? "Cancelled" : "Completed")])
    : OrvelI18n.t("{0}. Alt/Option-click to cancel.", [progressLabel]);
  const check = label.querySelector("input");
  check.checked = finished;
  check.setAttribute("aria-label", OrvelI18n.t(finished ? "Reopen {0}" : "Complete {0}", [oneLine(task.title)]));
  check.setAttribute("aria-description", progressLabel);
}

function markerClick(event, view) {
  event.preventDefault();
  const task = taskById(view.task.id);
  if (!task) return;
  const keyboard = event.detail === 0;
  completeTask(task.id, event.altKey || task.cancelled, keyboard);
}

// Alt (Option) turns a toggle into a cancel. The key is consumed even when it
// repeats; a cancel from outside the form closes the open editor first.
export function cancelWithOption(event, cancel) {
  if (!event.altKey) return false;
  event.preventDefault();
  event.stopPropagation();
  if (event.repeat) return true;
  const inForm = event.target instanceof Element && event.target.closest("#task-form");
  if (inForm || (!editing && !entryOpen)) cancel();
  else dismissEditor().then((closed) => closed && cancel());
  return true;
}

function markerKey(event, view) {
  if (event.key !== " " && event.key !== "Enter") return;
  cancelWithOption(event, () => {
    const task = taskById(view.task.id);
    if (task) completeTask(task.id, true, true);
  });
}

function selectRow(event, li) {
  const view = taskViews.get(li);
  const touch = event.pointerType === "touch" || event.pointerType === "pen";
  if (touch || event.detail > 1) {
    editTask(taskById(view.task.id), !touch);
    return;
  }
  dismissEditor().then((closed) => {
    if (!closed) return;
    selectOnly(view.task.id);
    updateTaskSelection();
    li.focus({ preventScroll: true });
  });
}

function rowKey(event, li) {
  if (event.isComposing || event.altKey || event.metaKey) return;
  const view = taskViews.get(li);
  if (event.target !== li && event.target !== view.title) return;
  if (event.key === "Enter" && !event.ctrlKey && !event.shiftKey) {
    event.preventDefault();
    if (!event.repeat) editTask(taskById(view.task.id), true);
  } else if (event.key === " " && !event.ctrlKey) {
    event.preventDefault();
    if (event.repeat) return;
    const task = taskById(view.task.id);
    finishSelectedTasks(task.id, selectedTasks.size === 0 && task.cancelled).then(() => focusTask(task.id));
  }
}

let itemTemplate = null;

// A new row starts as a bare item; patchTask builds its contents or leaves
// it a placeholder.
export function renderTask(task) {
  itemTemplate ??= Object.assign(make("li", "task"), { tabIndex: -1 });
  const li = itemTemplate.cloneNode(false);
  taskViews.set(li, { task: null, fresh: true, finishing: null });
  patchTask(li, task);
  return li;
}

// Every row's clicks and keys, handled once for the whole list.
export function rowClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  const li = target?.closest("#task-scroll li.task");
  const view = li && taskViews.get(li);
  if (!view || view.editing) return;
  const within = (selector) => target.closest(selector);
  if (within(".completion")) markerClick(event, view);
  else if (within(".task-pin")) toggleTaskPin(view.task.id);
  else if (within(".swipe-complete")) acknowledgeTaskSwipe(view.task.id, view.task.completedAt == null ? "complete" : "reopen", event.detail === 0);
  else if (within(".swipe-delete")) acknowledgeTaskSwipe(view.task.id, "delete", event.detail === 0);
  else if (within(".subtask-toggle")) {
    event.preventDefault();
    const offset = Number(within(".subtask-toggle").querySelector("input").dataset.marker);
    toggleRowSubtask(view, view.subtasks.get(offset), event.altKey);
  } else if (within("a")) return;
  else if (within(".subtask-text, .task-title")) {
    event.stopPropagation();
    selectRow(event, li);
  } else if (!within("button, input, label, form")) selectRow(event, li);
}

export function rowKeydown(event) {
  const target = event.target instanceof Element ? event.target : null;
  const li = target?.closest("#task-scroll li.task");
  const view = li && taskViews.get(li);
  if (!view || view.editing) return;
  if (target.matches(".completion input")) markerKey(event, view);
  else if (target.matches(".subtasks input") && (event.key === " " || event.key === "Enter")) {
    cancelWithOption(event, () => toggleRowSubtask(view, view.subtasks.get(Number(target.dataset.marker)), true));
  } else rowKey(event, li);
}

function buildRow(li, view) {
  view.swipe = rowSkeleton();
  [view.complete, view.row, view.remove] = view.swipe.children;
  [view.marker, view.body, view.pin] = view.row.children;
  view.title = view.body.firstElementChild.firstElementChild;
  view.meta = view.title.nextElementSibling;
  view.list = make("ul", "subtasks");
  view.metadata = new Map();
  view.subtasks = new Map();
  view.items = [];
  view.cancelSwipe = trackTaskSwipe(view.swipe, view);
  observeTaskMotion(li);
}

function metadataEntries(task, listName) {
  const entries = [];
  if (task.repeat && task.repeat !== "none") entries.push(["repeat", "repeat", OrvelI18n.t("Repeats {0}", [repeatLabel(task.repeat)])]);
  if (task.description) entries.push(["note", "note", OrvelI18n.t("Has a description")]);
  if (task.alarm === "off") entries.push(["bell-off", "bell-off", OrvelI18n.t("Reminders off")]);
  if (listName) entries.push(["list", null, listName]);
  return entries;
}

function patchMetadata(view, task, listName, relabel) {
  const old = view.task;
  if (old && !relabel && old.repeat === task.repeat && Boolean(old.description) === Boolean(task.description) && old.alarm === task.alarm && view.listName === listName) return;
  const nodes = [];
  for (const [key, iconName, label] of metadataEntries(task, listName)) {
    let node = view.metadata.get(key);
    if (!node) {
      node = iconName ? icon(iconName) : make("span", "task-list-name");
      if (iconName) node.setAttribute("role", "img");
      view.metadata.set(key, node);
    }
    if (iconName) {
      node.removeAttribute("aria-hidden");
      node.setAttribute("aria-label", label);
    } else {
      node.textContent = label;
      node.title = label;
    }
    nodes.push(node);
  }
  for (const [key, node] of view.metadata) if (!nodes.includes(node)) view.metadata.delete(key);
  view.meta.replaceChildren(...nodes);
}

function patchSubtasks(view, task, relabel) {
  if (!view.task || view.task.description !== task.description) view.items = descriptionItems(task.description);
  else if (!relabel) return;
  const offsets = new Set(view.items.map((item) => item.offset));
  for (const [offset, entry] of view.subtasks) {
    if (!offsets.has(offset)) {
      entry.li.remove();
      view.subtasks.delete(offset);
    }
  }
  const nodes = view.items.map((item) => {
    let entry = view.subtasks.get(item.offset);
    if (!entry) {
      const li = make("li");
      const label = make("label", "subtask-toggle");
      const check = Object.assign(document.createElement("input"), { type: "checkbox" });
      label.append(check);
      const text = make("span", "subtask-text");
      li.append(label, text);
      entry = { li, check, text, item: null, source: null };
      view.subtasks.set(item.offset, entry);
    }
    if (entry.item && (entry.item.checked !== item.checked || entry.item.cancelled !== item.cancelled)) entry.li.classList.remove("just-finished");
    entry.item = item;
    entry.source = task.description;
    entry.li.classList.toggle("is-cancelled", item.cancelled);
    entry.li.style.setProperty("--subtask-indent", `${Math.min(item.depth, 8) * 14}px`);
    entry.check.checked = item.checked || item.cancelled;
    entry.check.dataset.marker = String(item.offset);
    entry.check.setAttribute("aria-label", (item.cancelled ? OrvelI18n.t("Cancelled: ") : "") + item.label);
    entry.li.title = OrvelI18n.t("Alt/Option-click to cancel");
    entry.text.innerHTML = item.html;
    return entry.li;
  });
  view.list.replaceChildren(...nodes);
}

async function toggleRowSubtask(view, entry, cancel) {
  const task = taskById(view.task.id);
  if (!task) return;
  const offset = entry.item.offset;
  const state = nextSubtaskState(entry.item, cancel);
  const direction = state === "completed" ? 1 : state === "open" && entry.item.checked ? -1 : 0;
  // The melody is started from the click so that audio may play.
  if (direction) prepareCompletionSound();
  try {
    const description = setSubtaskState(task.description, entry.source, offset, state);
    if (description === null) throw localisedError(SUBTASK_CHANGED);
    if (description.length > 8192) throw localisedError("Keep the description within 8,192 characters.");
    const saved = await commitTasks(updateTaskCommand(task, { ...taskDraft(task), description }));
    if (saved && direction && description !== task.description) playCompletionSound(direction);
    redrawTasks();
    const row = document.querySelector(`#task-scroll li.task[data-task="${CSS.escape(task.id)}"]`);
    const check = row?.querySelector(`.subtasks input[data-marker="${offset}"]`);
    check?.focus({ preventScroll: true });
    if (saved && state !== "open") check?.closest("li")?.classList.add("just-finished");
  } catch (error) {
    notice(error);
    redrawTasks();
  }
}

function rowClasses(task, open, position, placeholder) {
  let classes = "task";
  if (task.completedAt != null) classes += " is-finished";
  if (task.cancelled) classes += " is-cancelled";
  if (task.pinned) classes += " is-pinned";
  if (open) classes += " is-editing";
  if (position) classes += " is-finishing";
  if (placeholder) classes += " is-placeholder is-folded";
  return classes;
}

export function patchTask(li, task, refreshLabels = false, animate = true) {
  const view = taskViews.get(li);
  view.li = li;
  const open = editing?.id === task.id;
  const relabel = refreshLabels || view.locale !== OrvelI18n.locale;
  const position = finishing.get(task.id) ?? null;
  const listName = listNameOf(task);
  if (view.task === task && view.editing === open && !relabel && view.finishing === position && view.listName === listName && view.id === task.id) return;
  if (view.task && (view.task !== task || view.editing !== open)) view.cancelSwipe?.();
  view.id = task.id;
  li.setAttribute("data-task", task.id);
  li.setAttribute("data-list-id", task.listId);
  // The row takes the focus and acts on Enter and Space, so a screen reader
  // names it by its task, placeholder or not.
  if (view.task?.title !== task.title || !li.hasAttribute("aria-label")) li.setAttribute("aria-label", oneLine(task.title));
  const hold = !view.swipe && !open && holdRow(view.fresh);
  // A new placeholder of an unselected task has no selection mark to write.
  if (!(view.fresh && hold && !selectedTasks.has(task.id))) unmarkedRows.add(li);
  if (view.fresh) {
    // A new item has no other classes yet: written in one go.
    view.fresh = false;
    li.className = rowClasses(task, open, position, hold);
  } else {
    li.classList.toggle("is-finished", task.completedAt != null);
    li.classList.toggle("is-cancelled", Boolean(task.cancelled));
    li.classList.toggle("is-pinned", Boolean(task.pinned));
    li.classList.toggle("is-editing", open);
    li.classList.toggle("is-finishing", Boolean(position));
    li.classList.toggle("is-placeholder", hold);
    if (!hold) unfoldRow(li);
  }
  if (hold) {
    view.task = task;
    view.editing = false;
    view.locale = OrvelI18n.locale;
    view.finishing = position;
    view.listName = listName;
    return;
  }
  if (!view.swipe) {
    buildRow(li, view);
    // A row just built has nothing written yet, whatever task it last held.
    view.task = null;
  }
  if (open) {
    if (!view.editing) li.replaceChildren(document.getElementById("task-form"));
  } else if (view.editing || !view.swipe.isConnected) li.replaceChildren(view.swipe);
  if (open) {
    view.editing = true;
    view.locale = OrvelI18n.locale;
    view.finishing = position;
    return;
  }
  if (!view.task || view.task.title !== task.title || relabel) {
    view.title.innerHTML = titleHTML(task.title);
    view.title.setAttribute("aria-label", OrvelI18n.t("Edit {0}", [view.title.textContent]));
  }
  const single = oneLine(task.title);
  view.pin.setAttribute("aria-label", OrvelI18n.t(task.pinned ? "Unpin {0}" : "Pin {0}", [single]));
  view.pin.setAttribute("aria-pressed", String(Boolean(task.pinned)));
  view.pin.title = OrvelI18n.t(task.pinned ? "Unpin task" : "Pin task to the top");
  patchMetadata(view, task, listName, relabel);
  patchSubtasks(view, task, relabel);
  if (view.items.length && task.completedAt == null) view.body.append(view.list);
  else view.list.remove();
  if (!view.task || view.task !== task || relabel) updateMarker(view.marker, task, view.items, animate);
  view.complete.textContent = OrvelI18n.t(task.completedAt == null ? "Complete" : "Reopen");
  view.remove.textContent = OrvelI18n.t("Delete");
  // Named after their task, so that every row's buttons are told apart;
  // written again only when the title, the completion or the locale changed.
  if (!view.task || view.task.title !== task.title || (view.task.completedAt == null) !== (task.completedAt == null) || relabel) {
    view.complete.setAttribute("aria-label", OrvelI18n.t(task.completedAt == null ? "Complete {0}" : "Reopen {0}", [single]));
    view.remove.setAttribute("aria-label", OrvelI18n.t("Delete {0}", [single]));
  }
  view.task = task;
  view.editing = false;
  view.locale = OrvelI18n.locale;
  view.finishing = position;
  view.listName = listName;
}
