// Snoozing tasks from the list: the schedule choices placed against a row,
// and the dialog for another date and time. The choices go to every chosen
// task in one command.

import { localInput, localInstant } from "../../rules/index.js";
import { fillRow } from "./nearrows.js";
import { notice, noticeMessage } from "../host/notice.js";
import { changeTasks } from "../host/save.js";
import { focusTask } from "./selection.js";
import { taskById } from "../state/workspace.js";

const CHOICE_MARGIN = 12;
const CHOICE_GAP = 6;
const SNOOZE_PRESETS = new Set(["today", "tomorrow", "week"]);

// {ids, focus, anchor} while the choices or the dialog are open for tasks.
export let snoozeState = null;

function choiceOptions(popup) {
  return [...popup.querySelectorAll("button")].filter((option) => !option.hidden);
}

// Shows a choice list against `toggle`: its right edge on the toggle's, above
// it when it fits, else below, kept inside the visual viewport.
export function openChoices(popup, toggle, value = null) {
  for (const other of document.querySelectorAll(".menu-popover:popover-open")) if (other !== popup) other.hidePopover();
  const options = choiceOptions(popup);
  for (const option of options) option.setAttribute("aria-selected", String(value !== null && option.dataset.value === value));
  try {
    if (!popup.matches(":popover-open")) popup.showPopover();
  } catch {
    notice("Repeat and list choices need a newer browser or system WebView. Your task is still editable.");
    return false;
  }
  toggle?.setAttribute("aria-expanded", "true");
  const view = { width: visualViewport?.width ?? innerWidth, height: visualViewport?.height ?? innerHeight };
  const anchor = toggle?.getBoundingClientRect();
  const size = popup.getBoundingClientRect();
  if (anchor) {
    const clamp = (value, low, high) => Math.max(low, Math.min(value, high));
    const left = clamp(anchor.right - size.width, CHOICE_MARGIN, view.width - CHOICE_MARGIN - size.width);
    const above = anchor.top - CHOICE_GAP - size.height;
    const top = above >= CHOICE_MARGIN ? above : clamp(anchor.bottom + CHOICE_GAP, CHOICE_MARGIN, view.height - CHOICE_MARGIN - size.height);
    Object.assign(popup.style, { position: "fixed", margin: "0", left: `${left}px`, top: `${top}px` });
  }
  const selected = options.find((option) => option.getAttribute("aria-selected") === "true") ?? options[0];
  selected?.focus({ preventScroll: true });
  return true;
}

export function closeChoices(popup, toggle, refocus = false) {
  if (popup.matches(":popover-open")) popup.hidePopover();
  toggle?.setAttribute("aria-expanded", "false");
  if (refocus) toggle?.focus({ preventScroll: true });
}

// Clicks and keys of a choice list; `toggle` is asked for at event time.
export function bindChoices(popup, toggle, choose) {
  popup.addEventListener("click", (event) => {
    const option = event.target instanceof Element ? event.target.closest("button") : null;
    if (option && popup.contains(option)) choose(option.dataset.value);
  });
  popup.addEventListener("keydown", (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const options = choiceOptions(popup);
    const index = options.indexOf(document.activeElement);
    let next = null;
    if (event.key === "ArrowDown") next = options[Math.min(index + 1, options.length - 1)];
    else if (event.key === "ArrowUp") next = options[Math.max(index - 1, 0)];
    else if (event.key === "Home") next = options[0];
    else if (event.key === "End") next = options.at(-1);
    else if (event.key === "Escape") closeChoices(popup, toggle(), true);
    else if (event.key.length === 1 && /\p{L}/u.test(event.key)) {
      next = options.find((option) => option.textContent.trim().toLowerCase().startsWith(event.key.toLowerCase())) ?? null;
    } else return;
    event.preventDefault();
    event.stopPropagation();
    next?.focus({ preventScroll: true });
  });
  popup.addEventListener("focusout", (event) => {
    const to = event.relatedTarget;
    if (to && !popup.contains(to) && to !== toggle()) closeChoices(popup, toggle());
  });
  addEventListener(
    "pointerdown",
    (event) => {
      const target = event.target instanceof Node ? event.target : null;
      if (popup.matches(":popover-open") && !popup.contains(target) && !toggle()?.contains(target)) closeChoices(popup, toggle());
    },
    true,
  );
  addEventListener("blur", () => closeChoices(popup, toggle()));
  addEventListener("resize", () => closeChoices(popup, toggle()));
}

// Offers the schedule choices for `ids`, placed against the row of `focus`.
export function showSnoozeChoices(ids, focus) {
  const row = document.querySelector(`#task-scroll li.task[data-task="${CSS.escape(focus)}"]`);
  if (!taskById(focus) || !row) return false;
  fillRow(row);
  const anchor = row.querySelector(".task-title") ?? document.querySelector("#schedule-tools summary");
  snoozeState = { ids: [...ids], focus, anchor };
  return openChoices(document.getElementById("snooze-options"), anchor);
}

export async function chooseSnooze(value) {
  const state = snoozeState;
  closeChoices(document.getElementById("snooze-options"), state?.anchor);
  if (!state) return;
  if (SNOOZE_PRESETS.has(value)) {
    snoozeState = null;
    if (await changeTasks(state.ids, "date", value)) focusTask(state.focus);
    return;
  }
  const task = taskById(state.focus);
  if (!task) {
    snoozeState = null;
    notice("This task is no longer available. Choose another task.");
    return;
  }
  const start = localInput(Math.max(Date.now(), task.due));
  document.getElementById("snooze-date").value = start.slice(0, 10);
  document.getElementById("snooze-time").value = start.slice(11, 16);
  document.getElementById("snooze-error").textContent = "";
  const dialog = document.getElementById("snooze-date-dialog");
  dialog.inert = false;
  dialog.showModal();
}

async function applySnoozeDate(event) {
  event.preventDefault();
  const error = document.getElementById("snooze-error");
  const state = snoozeState;
  const due = localInstant(`${document.getElementById("snooze-date").value}T${document.getElementById("snooze-time").value}`);
  if (due === null) {
    error.textContent = OrvelI18n.t("Choose a valid local date and time.");
    return;
  }
  if (!state || state.ids.some((id) => !taskById(id))) {
    error.textContent = OrvelI18n.t("A selected task is no longer available. Close this menu and choose the tasks again.");
    return;
  }
  if (await changeTasks(state.ids, "date", due)) {
    snoozeState = null;
    document.getElementById("snooze-date-dialog").close();
    focusTask(state.focus);
    return;
  }
  error.textContent = noticeMessage || OrvelI18n.t("The dates could not be saved. Try again.");
}

export function installSnooze() {
  const popup = document.getElementById("snooze-options");
  bindChoices(popup, () => snoozeState?.anchor ?? null, chooseSnooze);
  document.getElementById("snooze-date-form").addEventListener("submit", applySnoozeDate);
  document.getElementById("snooze-date-dialog").addEventListener("close", () => {
    snoozeState = null;
  });
}
