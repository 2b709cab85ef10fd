// The completion artwork in the task list: today's completed titles fold
// into a scene once the day is cleared; the midnight clock redraws the day.

import { localDay, localMidnight } from "../../rules/index.js";
import { make } from "../dom.js";
import { filtersActive } from "./filters.js";
import { oneLine } from "../format.js";
import { listColour } from "../host/model.js";
import { nativePresentation } from "../host/requests.js";
import { editing } from "../state/dock.js";
import { reducedMotion } from "../state/host.js";
import { renderedDay, renderedRows, searchOpen } from "../state/view.js";
import { archiveIndex, finishing, lists, taskSort, tasks } from "../state/workspace.js";
import { redrawLists, redrawTasks } from "../state/redraw.js";

export let completionArt = null;
let emptyArt = null;
let completionArtCycle = 0;
let completionArtKey = "";
let completionArtFocus = null;
let clockTimer = 0;

export function completionArtOwned() {
  return document.querySelector('[data-task-group="completedToday"]')?.hasAttribute("data-art-owned") === true;
}

function completedTodayList() {
  return document.querySelector('[data-task-group="completedToday"]');
}

function showCompletedRows() {
  const list = completedTodayList();
  const stage = document.getElementById("completion-art");
  list.removeAttribute("data-art-owned");
  list.style.removeProperty("--completion-art-top");
  list.inert = false;
  stage.hidden = true;
  stage.style.height = "";
}

function completionArtRestored() {
  showCompletedRows();
  const remembered = completionArtFocus;
  completionArtFocus = null;
  const row = remembered && document.querySelector(`#task-scroll li.task[data-task="${CSS.escape(remembered.id)}"]`);
  const controls = row ? [...row.querySelectorAll("button, input, a, [role=button]")] : [];
  const disclosure = [document.getElementById("show-all-completed"), document.getElementById("previous-tasks")].find((button) => !button.hidden);
  const target = controls[remembered?.index] ?? row?.querySelector(".task-title") ?? disclosure ?? completedTodayList().querySelector(".task-title");
  target?.focus({ preventScroll: true });
}

function completionRecords(completed) {
  return completed.map((task) => {
    const element = document.querySelector(`#task-scroll li.task[data-task="${CSS.escape(task.id)}"] .task-title`);
    const list = lists.find((entry) => entry.id === task.listId);
    return { key: `${task.listId}:${task.id}`, text: element?.textContent || oneLine(task.title ?? ""), colour: listColour(list), element };
  });
}

export function updateCompletionArt(visible, dayCleared, now = Date.now()) {
  if (typeof OrvelCompletionArt === "undefined") return;
  const stage = document.getElementById("completion-art");
  const allowed =
    nativePresentation === "main" && dayCleared && !searchOpen && !editing && taskSort !== "custom" && !filtersActive() && !matchMedia("(forced-colors: active)").matches;
  const today = localMidnight(now);
  const tomorrow = localMidnight(now, 1);
  const completed = allowed
    ? visible
        .filter((task) => task.completedAt >= today && task.completedAt < tomorrow && !task.cancelled && !finishing.has(task.id))
        .sort((a, b) => b.completedAt - a.completedAt || (b.order ?? 0) - (a.order ?? 0) || (a.taskId < b.taskId ? -1 : a.taskId > b.taskId ? 1 : 0))
    : [];
  if (!completed.length) {
    if (completionArtOwned()) {
      const inside = stage.contains(document.activeElement);
      completionArt?.hide();
      if (inside) completionArtRestored();
      else showCompletedRows();
    }
    return;
  }
  const key = completed.map((task) => `${task.listId}\u0000${task.taskId}\u0000${task.completedAt}`).join("\u0001");
  if (key !== completionArtKey) {
    completionArtKey = key;
    completionArtCycle += 1;
  }
  completionArt ??= OrvelCompletionArt.create(stage, {
    translate: (text) => OrvelI18n.t(text),
    reducedMotion: () => reducedMotion(),
    getRestoreSnapshot: () => completionArt.capture(completionRecords(completed)),
    onRestore: () => completionArtRestored(),
  });
  const list = completedTodayList();
  const focusedRow = document.activeElement?.closest?.('[data-task-group="completedToday"] li.task');
  if (focusedRow) {
    const controls = [...focusedRow.querySelectorAll("button, input, a, [role=button]")];
    completionArtFocus = { id: focusedRow.dataset.task, index: controls.indexOf(document.activeElement) };
  }
  const cap = innerHeight * 0.55;
  const rows = list.getBoundingClientRect().height;
  stage.style.height = `${Math.round(Math.max(Math.min(340, cap), Math.min(rows + 80, cap)))}px`;
  const snapshot = completionArt.capture(completionRecords(completed));
  stage.hidden = false;
  list.setAttribute("data-art-owned", "");
  list.style.setProperty("--completion-art-top", `${stage.offsetTop}px`);
  const focusInside = Boolean(focusedRow) || stage.contains(document.activeElement);
  if (!completionArt.show(snapshot, { cycle: completionArtCycle })) {
    showCompletedRows();
    completionArtFocus = null;
    return;
  }
  list.inert = true;
  if (focusInside) stage.querySelector(".orvel-completion-art-restore")?.focus({ preventScroll: true });
}

export function restoreCompletionArt(reason, options) {
  return completionArt ? completionArt.restore(reason, options) : Promise.resolve(false);
}

export function updateEmptyTaskArt(rowsRendered) {
  if (typeof OrvelCompletionArt === "undefined") return;
  const stage = document.getElementById("empty-task-art");
  const visibleLists = lists.some((list) => list.visible !== false);
  const unfinished = tasks.some((task) => task.completedAt == null || finishing.has(task.id));
  const archivedOnly = taskSort !== "custom" || tasks.every((task) => archiveIndex.has(task.id));
  const shown =
    nativePresentation === "main" && !searchOpen && !editing && !completionArtOwned() && !filtersActive() &&
    !matchMedia("(forced-colors: active)").matches && visibleLists && !unfinished && archivedOnly && !rowsRendered;
  let scene = stage.querySelector(".empty-task-scene");
  if (!shown) {
    emptyArt?.hide();
    stage.hidden = true;
    return;
  }
  stage.hidden = false;
  if (!scene) {
    scene = make("div", "empty-task-scene");
    scene.setAttribute("role", "img");
    stage.prepend(scene);
  }
  scene.setAttribute("aria-label", OrvelI18n.t("No tasks here"));
  emptyArt ??= OrvelCompletionArt.create(scene, { reducedMotion: () => reducedMotion() });
  emptyArt.show({ records: [] }, { cycle: renderedDay ?? localDay(Date.now()) });
}

function nextMidnight(now = Date.now()) {
  return localMidnight(now, 1);
}

export function scheduleClock() {
  clearTimeout(clockTimer);
  if (nativePresentation !== "main" || document.visibilityState !== "visible") return;
  clockTimer = setTimeout(refreshClock, Math.max(0, nextMidnight() - Date.now()) + 10);
}

function refreshClock() {
  redrawLists();
  if (nativePresentation !== "main") {
    clearTimeout(clockTimer);
    return;
  }
  const now = Date.now();
  if (renderedDay !== localDay(now) && document.visibilityState === "visible") {
    redrawTasks();
    return;
  }
  const visibleLists = new Set(lists.filter((list) => list.visible !== false).map((list) => list.id));
  updateCompletionArt(tasks.filter((task) => visibleLists.has(task.listId) && task.id !== editing?.id), document.body.classList.contains("day-cleared"), now);
  updateEmptyTaskArt(renderedRows.size > 0);
  scheduleClock();
}

export function installClock() {
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") refreshClock();
  });
  addEventListener("pageshow", (event) => event.persisted && refreshClock());
  addEventListener("focus", refreshClock);
  matchMedia("(forced-colors: active)").addEventListener("change", refreshClock);
}
