// The repeat rule: a button with a list of rules below the editors. The same
// list, opened by the "r" key, applies a rule to the focused or selected tasks
// at once without touching the draft.

import { editTask } from "../hooks.js";
import { repeatLabel } from "../host/requests.js";
import { changeTasks } from "../host/save.js";
import { focusTask } from "../list/selection.js";
import { bindChoices, closeChoices, openChoices } from "../list/snooze.js";
import { editing } from "../state/dock.js";
import { taskById } from "../state/workspace.js";

// The hidden input's value when the list opened; null while it is closed.
let repeatListboxValue = null;
// null for the composer; {ids, focus, value} when opened for tasks in the list.
let repeatTargets = null;

function repeatToggle() {
  return document.getElementById("repeat-toggle");
}

export function updateRepeatTool(draft) {
  const tools = document.getElementById("repeat-tools");
  const set = draft.repeat !== "none";
  const label = set ? OrvelI18n.t("Repeats {0}", [repeatLabel(draft.repeat)]) : OrvelI18n.t("Repeat");
  tools.classList.toggle("is-set", set);
  tools.title = label;
  repeatToggle().setAttribute("aria-label", label);
  document.getElementById("repeat-value").textContent = set ? repeatLabel(draft.repeat) : "";
  // While the list is open for tasks, the input keeps the draft's value anyway.
  document.getElementById("repeat").value = draft.repeat;
}

export function showRepeatListbox(targets = null) {
  if (repeatListboxValue !== null) return false;
  const input = document.getElementById("repeat");
  repeatListboxValue = input.value;
  repeatTargets = targets;
  if (openChoices(document.getElementById("repeat-options"), repeatToggle(), targets?.value ?? input.value)) return true;
  repeatListboxValue = repeatTargets = null;
  return false;
}

export async function closeRepeatListbox(commit = false, refocus = false) {
  if (repeatListboxValue === null) return;
  const input = document.getElementById("repeat");
  const remembered = repeatListboxValue;
  const targets = repeatTargets;
  const value = commit ? input.value : remembered;
  repeatListboxValue = repeatTargets = null;
  closeChoices(document.getElementById("repeat-options"), repeatToggle(), refocus);
  input.value = targets ? remembered : value;
  if (!commit) return;
  if (!targets) {
    input.dispatchEvent(new Event("change"));
    return;
  }
  // The open edit is saved and closed first, so it cannot send the old rule back.
  if (await changeTasks(targets.ids, "repeat", value)) focusTask(targets.focus);
}

function chooseRepeat(value) {
  if (repeatListboxValue === null) return;
  document.getElementById("repeat").value = value;
  closeRepeatListbox(true, true);
}

// Finite animations of the form, so that the list opens where the row settles.
function formSettled() {
  const form = document.getElementById("task-form");
  const running = form.getAnimations({ subtree: true }).filter((animation) => Number.isFinite(animation.effect?.getComputedTiming().endTime));
  return Promise.all(running.map((animation) => animation.finished.catch(() => {})));
}

// The "r" key on a row: the task opens in the editor and the list opens on its
// repeat button for the focused or selected tasks.
export async function repeatFromList(id, ids) {
  const task = taskById(id);
  if (!task) return;
  if (editing?.id !== id) await editTask(task, false);
  if (editing?.id !== id) return;
  const toggle = repeatToggle();
  toggle.focus({ preventScroll: true });
  await new Promise((resolve) => requestAnimationFrame(resolve));
  await formSettled();
  if (editing?.id !== id || document.activeElement !== toggle) return;
  toggle.scrollIntoView({ block: "nearest" });
  showRepeatListbox({ ids, focus: id, value: taskById(id)?.repeat ?? task.repeat });
}

export function installRepeat() {
  const toggle = repeatToggle();
  const popup = document.getElementById("repeat-options");
  bindChoices(popup, repeatToggle, chooseRepeat);
  toggle.addEventListener("click", () => {
    if (repeatListboxValue !== null) closeRepeatListbox(false, true);
    else showRepeatListbox();
  });
  toggle.addEventListener("keydown", (event) => {
    if ((event.key !== "ArrowDown" && event.key !== "ArrowUp") || event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
    event.preventDefault();
    event.stopPropagation();
    showRepeatListbox();
  });
  // However the list closes by itself (Escape, a press outside, blur), the
  // rule is not applied.
  popup.addEventListener("toggle", (event) => {
    if (event.newState === "closed") closeRepeatListbox();
  });
}
