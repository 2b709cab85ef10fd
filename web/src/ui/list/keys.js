// The list from the keyboard: arrows between rows, single-key and "g"
// shortcuts, Escape, Ctrl/Cmd+period, and the hints shown while Ctrl or Cmd
// is held.

import { dayRow } from "../../rules/index.js";
import { startEntry } from "../dock/dock.js";
import { dialogOpen, groupList, make } from "../dom.js";
import { dismissEditor, editTask } from "../hooks.js";
import { repeatFromList } from "../dock/repeat.js";
import { changeTasks, finishSelectedTasks, inTextField } from "../host/save.js";
import { closeSearch, openSearch } from "./search.js";
import { focusTask, navigateTask, taskCommandIds, taskKeyboardRow, updateTaskSelection, visibleTaskRows } from "./selection.js";
import { showSnoozeChoices } from "./snooze.js";
import { editing, entryOpen, richEditor, titleEditor } from "../state/dock.js";
import { selectOnly } from "../state/selection.js";
import { searchOpen } from "../state/view.js";
import { savingTask, taskById } from "../state/workspace.js";
import { nextAlarm } from "../dock/tools.js";
import { singleKeyShortcuts, weekStart } from "../state/settings.js";

const KEY_HINT_DELAY = 2000;
const REPEATING_KEYS = new Set(["j", "n", "k", "p"]);
export let goPrefix = false;
let hintModifier = null;
let hintTimer = 0;
let hintFrame = 0;

function keyOnCheckbox(target) {
  return target instanceof Element && target.matches("input[type=checkbox], input[type=radio], [role=checkbox], [role=switch]");
}

function arrowKey(event) {
  if (event.defaultPrevented || event.isComposing || event.ctrlKey || event.metaKey || event.altKey || dialogOpen()) return;
  const rtl = document.documentElement.dir === "rtl";
  let direction = { ArrowUp: -1, ArrowDown: 1 }[event.key] ?? 0;
  if (event.shiftKey && (event.key === "ArrowRight" || event.key === "ArrowLeft")) direction = (event.key === "ArrowRight") !== rtl ? 1 : -1;
  if (!direction) return;
  const target = event.target instanceof Element ? event.target : null;
  const free = !target?.closest("form, .choice-list, [role=listbox]") && !inTextField(target) && !keyOnCheckbox(target);
  if (taskKeyboardRow(target) || free) {
    event.preventDefault();
    navigateTask(direction, target, event.shiftKey);
    return;
  }
  if (event.shiftKey || keyOnCheckbox(target)) return;
  const selection = getSelection();
  if (!selection?.isCollapsed) return;
  if (titleEditor?.e?.contains(target) && editing) {
    const lines = titleEditor.getContent().split("\n");
    const caret = titleEditor.getSelection?.();
    if (event.key === "ArrowUp" && caret && caret.row === 0) {
      event.preventDefault();
      navigateTask(-1, target);
    } else if (event.key === "ArrowDown" && caret && caret.row === lines.length - 1) {
      event.preventDefault();
      richEditor?.e?.focus();
      richEditor?.setSelection?.({ row: 0, col: 0 });
    }
  } else if (richEditor?.e?.contains(target) && editing) {
    const lines = richEditor.getContent().split("\n");
    const caret = richEditor.getSelection?.();
    if (event.key === "ArrowUp" && caret && caret.row === 0 && caret.col === 0) {
      event.preventDefault();
      titleEditor?.e?.focus();
      const last = titleEditor.getContent().split("\n");
      titleEditor?.setSelection?.({ row: last.length - 1, col: last.at(-1).length });
    } else if (event.key === "ArrowDown" && caret && caret.row === lines.length - 1 && caret.col === lines.at(-1).length) {
      event.preventDefault();
      navigateTask(1, target);
    }
  }
}

// Never while the composer or an editor is open or a save runs, nor from
// inside the form: a letter meant for a title must not change tasks.
function singleKeysAllowed(event) {
  return (
    singleKeyShortcuts &&
    !entryOpen &&
    !editing &&
    !savingTask &&
    !(event.target instanceof Element && event.target.closest("#task-form")) &&
    !event.defaultPrevented &&
    !event.isComposing &&
    !event.ctrlKey &&
    !event.metaKey &&
    !event.altKey &&
    !dialogOpen() &&
    !inTextField(event.target)
  );
}

function consume(event) {
  event.preventDefault();
  event.stopPropagation();
}

function singleKey(event) {
  if (!singleKeysAllowed(event)) {
    goPrefix = false;
    return;
  }
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const target = event.target instanceof Element ? event.target : null;
  if (goPrefix) {
    goPrefix = false;
    if (event.repeat) return;
    if (key === "c") startEntry();
    else if (key === "d") startEntry(true);
    else if (["t", "m", "l"].includes(key)) goToTasks(key);
    else return;
    consume(event);
    return;
  }
  if (REPEATING_KEYS.has(key)) {
    consume(event);
    navigateTask(key === "j" || key === "n" ? 1 : -1, target, event.shiftKey);
    return;
  }
  if (event.repeat) return;
  if (event.shiftKey) return;
  if (key === "g") {
    goPrefix = true;
    consume(event);
    return;
  }
  if (key === "/") {
    consume(event);
    openSearch();
    return;
  }
  const row = taskKeyboardRow(target);
  const task = row && taskById(row.dataset.task);
  if (!task) return;
  const ids = () => taskCommandIds(task.id);
  const thenFocus = (done) => done.then(() => focusTask(task.id));
  switch (key) {
    case "l":
      editTask(task, false);
      break;
    case "Delete":
    case "Backspace":
      changeTasks(ids(), "delete", null, true);
      break;
    case "a":
      thenFocus(changeTasks(ids(), "alarm", nextAlarm(task.alarm)));
      break;
    case "t":
    case "m":
      thenFocus(changeTasks(ids(), "date", key === "t" ? "today" : "tomorrow"));
      break;
    case "s":
      if (!showSnoozeChoices(ids(), task.id)) return;
      break;
    case "r":
      repeatFromList(task.id, ids());
      break;
    default:
      return;
  }
  consume(event);
}

async function goToTasks(key) {
  if (!(await dismissEditor()) || !(await closeSearch(false))) return;
  const rows = visibleTaskRows();
  const open = rows
    .filter((row) => row.closest("[data-task-group]")?.dataset.taskGroup !== "completedToday" && row.closest("#completed-tasks") === null)
    .map((row) => {
      const task = taskById(row.dataset.task);
      return { id: row.dataset.task, due: task?.due ?? 0, finished: task?.completedAt != null };
    });
  let id = dayRow(open, key, Date.now(), weekStart);
  if (!id && key === "t") id = groupList("completedToday").querySelector("li.task[data-task]")?.dataset.task ?? null;
  if (!id) {
    document.getElementById("task-selection-status").textContent = OrvelI18n.t({ t: "No tasks for now.", m: "No tasks for tomorrow.", l: "No tasks in Later." }[key]);
    return;
  }
  selectOnly(id);
  updateTaskSelection();
  focusTask(id);
}

// Ctrl/Cmd+period completes the task of any focused row control.
function periodKey(event) {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || !(event.key === "." || event.key === ">" || event.code === "Period")) return;
  if (inTextField(event.target) || dialogOpen()) return;
  const row = event.target instanceof Element ? event.target.closest("#task-scroll li.task[data-task]") : null;
  if (!row) return;
  consume(event);
  if (event.repeat) return;
  const id = row.dataset.task;
  finishSelectedTasks(id, event.shiftKey).then(() => focusTask(id));
}

export async function escapeKey(event) {
  if (event.key !== "Escape" || event.defaultPrevented || event.isComposing || dialogOpen()) return;
  const menu = document.querySelector("#task-form details[open]");
  if (menu) {
    menu.open = false;
    menu.querySelector("summary")?.focus();
    return;
  }
  if (entryOpen || editing) {
    const id = editing?.id;
    if ((await dismissEditor()) && id) focusTask(id);
    return;
  }
  if (searchOpen) closeSearch();
}

function clearKeyHints() {
  clearTimeout(hintTimer);
  cancelAnimationFrame(hintFrame);
  hintTimer = hintFrame = 0;
  hintModifier = null;
  document.body.classList.remove("key-hints");
  const layer = document.getElementById("keyboard-hints");
  layer.replaceChildren();
  layer.hidden = true;
}

function renderKeyHints() {
  hintFrame = 0;
  const layer = document.getElementById("keyboard-hints");
  const dialog = [...document.querySelectorAll("dialog[open]")].at(-1) ?? null;
  (dialog ?? document.body).append(layer);
  layer.replaceChildren();
  layer.hidden = false;
  const scope = dialog ?? document;
  for (const element of scope.querySelectorAll("[data-keyhint]")) {
    if (element.disabled || element.closest("[inert], [hidden]") || !element.dataset.keyhint) continue;
    if (element.id === "open-dictation" && editing) continue;
    const rect = element.getBoundingClientRect();
    if (!rect.width || !rect.height || rect.bottom < 0 || rect.top > innerHeight || rect.right < 0 || rect.left > innerWidth) continue;
    const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    if (hit && !element.contains(hit) && !hit.contains(element)) continue;
    const badge = make("kbd", "key-hint", element.dataset.keyhint.replace(/^⌘ /, ""));
    const centred = element.id === "open-entry" || (element.id === "open-dictation" && !editing);
    badge.style.top = `${centred ? rect.top + rect.height / 2 : rect.top + 2}px`;
    badge.style.left = `${centred ? rect.left + rect.width / 2 : rect.right - 2}px`;
    badge.classList.toggle("centred", centred);
    layer.append(badge);
  }
}

function refreshKeyHints() {
  if (!document.body.classList.contains("key-hints") || hintFrame) return;
  hintFrame = requestAnimationFrame(renderKeyHints);
}

function trackModifier(event) {
  const held = event.metaKey ? "⌘" : event.ctrlKey ? "Ctrl" : null;
  if (!held) {
    if (hintModifier) clearKeyHints();
    return;
  }
  if (held === hintModifier) {
    refreshKeyHints();
    return;
  }
  clearKeyHints();
  hintModifier = held;
  hintTimer = setTimeout(() => {
    hintTimer = 0;
    document.body.classList.add("key-hints");
    renderKeyHints();
  }, KEY_HINT_DELAY);
}

export function installKeys() {
  document.addEventListener("keydown", arrowKey);
  document.addEventListener("keydown", singleKey);
  document.addEventListener("keydown", periodKey, true);
  document.addEventListener("keydown", escapeKey);
  for (const type of ["keydown", "keyup", "pointerdown"]) addEventListener(type, trackModifier, true);
  addEventListener("pointerdown", () => (goPrefix = false), true);
  addEventListener("focusin", () => {
    goPrefix = false;
    refreshKeyHints();
  });
  addEventListener("blur", () => {
    goPrefix = false;
    clearKeyHints();
  });
  addEventListener("scroll", refreshKeyHints, true);
  addEventListener("resize", refreshKeyHints);
  document.addEventListener("visibilitychange", () => document.hidden && clearKeyHints());
}
