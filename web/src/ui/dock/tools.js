// The composer's schedule tools: due presets, the "Other" menu with the date
// and time fields, the repeat rule and the reminders switch.

import { duePreset, localInput, localInstant } from "../../rules/index.js";
import { updateRepeatTool } from "./repeat.js";
import { changed, currentDraft, saveCurrent, toggleTaskPin } from "../host/save.js";
import { editing } from "../state/dock.js";
import { enableReminderNotifications } from "../settings/settings.js";
import { reducedMotion } from "../state/host.js";
import { weekStart } from "../state/settings.js";
import { taskById } from "../state/workspace.js";

export function nextAlarm(mode) {
  return mode === "off" ? "on" : "off";
}

function shortDate(instant) {
  return new Intl.DateTimeFormat(OrvelI18n.locale, { day: "numeric", month: "short" }).format(instant);
}

export function updateEditorMeta() {
  const draft = currentDraft();
  if (!draft) return;
  const now = Date.now();
  const date = draft.due.slice(0, 10);
  const presets = {
    today: localInput(now).slice(0, 10),
    tomorrow: localInput(duePreset("tomorrow", now, weekStart)).slice(0, 10),
    week: localInput(duePreset("week", now, weekStart)).slice(0, 10),
  };
  // On the day before the week starts, next week is tomorrow.
  document.getElementById("schedule-week").hidden = presets.week === presets.tomorrow;
  for (const [name, value] of Object.entries(presets)) {
    document.getElementById(`schedule-${name}`)?.setAttribute("aria-pressed", String(date === value));
  }
  updateOtherDate(draft, Object.values(presets).includes(date));
  const alarm = document.getElementById("alarm-mode");
  alarm.dataset.alarm = draft.alarm;
  const label = OrvelI18n.t(draft.alarm === "off" ? "Reminders off" : "Reminders on");
  alarm.setAttribute("aria-label", label);
  alarm.title = label;
  alarm.setAttribute("aria-pressed", String(draft.alarm !== "off"));
  // On, the clapper is drawn on its own so that it can swing.
  alarm.querySelector("use")?.setAttribute("href", draft.alarm === "off" ? "#bell-off-icon" : "#bell-body-icon");
  const clapper = alarm.querySelector(".bell-clapper");
  if (clapper) clapper.style.display = draft.alarm === "off" ? "none" : "";
  const dateField = document.getElementById("due");
  const timeField = document.getElementById("due-time");
  if (document.activeElement !== dateField) dateField.value = date;
  if (document.activeElement !== timeField) timeField.value = draft.due.slice(11, 16);
  updateRepeatTool(draft);
}

// A date other than a preset's names itself on the menu that holds it.
function updateOtherDate(draft, preset) {
  const instant = preset ? null : localInstant(draft.due);
  const summary = document.getElementById("schedule-other");
  document.getElementById("schedule-tools").classList.toggle("is-set", instant !== null);
  if (instant === null) {
    summary.dataset.i18n = "Other";
    summary.textContent = OrvelI18n.t("Other");
  } else {
    delete summary.dataset.i18n;
    summary.textContent = shortDate(instant);
  }
}

function closeOtherMenu() {
  document.getElementById("schedule-menu").open = false;
}

// The pin of the task being edited; a new task has none to show.
export function updatePinTool() {
  const pin = document.getElementById("pin-task");
  const task = editing ? taskById(editing.id) : null;
  pin.hidden = !task;
  if (!task) return;
  pin.setAttribute("aria-pressed", String(Boolean(task.pinned)));
  pin.setAttribute("aria-label", OrvelI18n.t(task.pinned ? "Unpin task" : "Pin task"));
  pin.title = OrvelI18n.t(task.pinned ? "Unpin task" : "Pin task to the top");
}

// Like every batch change, it saves and closes the edit first.
function pinEditedTask() {
  if (editing) toggleTaskPin(editing.id);
}

// A schedule change to an open edit is saved at once, keeping the editor.
function saveScheduleChange() {
  if (editing) saveCurrent(false, false, true);
}

function setDraftDue(due) {
  const draft = currentDraft();
  draft.due = due;
  draft.manualDue = true;
  changed();
  updateEditorMeta();
}

function applyPreset(preset) {
  setDraftDue(localInput(duePreset(preset, Date.now(), weekStart)));
  const draft = currentDraft();
  document.getElementById("due").value = draft.due.slice(0, 10);
  document.getElementById("due-time").value = draft.due.slice(11, 16);
  closeOtherMenu();
  saveScheduleChange();
}

function fieldsDue() {
  const date = document.getElementById("due").value;
  const time = document.getElementById("due-time").value;
  return { text: `${date}T${time}`, valid: Boolean(date && time) };
}

function setDraftRepeat(draft, value) {
  if (draft.repeat === value && draft.manualRepeat) return;
  draft.repeat = value;
  draft.manualRepeat = true;
  document.getElementById("due").value = draft.due.slice(0, 10);
  document.getElementById("due-time").value = draft.due.slice(11, 16);
  closeOtherMenu();
  changed();
  updateEditorMeta();
}

function toggleAlarm() {
  const clapper = document.querySelector("#alarm-mode .bell-clapper");
  for (const animation of clapper?.getAnimations() ?? []) if (animation.id === "alarm-bell") animation.cancel();
  const draft = currentDraft();
  draft.alarm = nextAlarm(draft.alarm);
  draft.manualAlarm = true;
  changed();
  updateEditorMeta();
  if (draft.alarm === "on") {
    enableReminderNotifications();
    if (clapper && !reducedMotion() && !document.hidden) swingClapper(clapper);
  }
  saveScheduleChange();
}

// The clapper swings from the top of the bell, dying away.
function swingClapper(clapper) {
  const angles = [0, 25, -22, 18, -14, 9, -5, 0];
  clapper.animate(
    angles.map((angle) => ({ transformBox: "view-box", transformOrigin: "12px 5px", transform: `rotate(${angle}deg)` })),
    { duration: 460, easing: "ease-in-out", id: "alarm-bell" },
  );
}

export function installTools() {
  for (const button of document.querySelectorAll("#schedule-tools [data-due]")) button.addEventListener("click", () => applyPreset(button.dataset.due));
  document.getElementById("pin-task").addEventListener("click", pinEditedTask);
  for (const id of ["due", "due-time"]) {
    const field = document.getElementById(id);
    field.addEventListener("input", () => {
      field.removeAttribute("aria-invalid");
      const due = fieldsDue();
      const draft = currentDraft();
      draft.due = due.text;
      draft.manualDue = true;
      changed();
    });
    field.addEventListener("change", () => {
      updateEditorMeta();
      if (fieldsDue().valid && localInstant(fieldsDue().text) !== null) saveScheduleChange();
    });
  }
  document.getElementById("repeat").addEventListener("change", (event) => {
    setDraftRepeat(currentDraft(), event.target.value);
    saveScheduleChange();
  });
  document.getElementById("alarm-mode").addEventListener("click", toggleAlarm);
}
