// Settings: the dialog's pages and navigation, opening it in the panel
// window, the preferences form, the notifications switch and the keyboard
// shortcuts help.

import { make, sheetNotice } from "../dom.js";
import { openSettingsAt } from "../hooks.js";
import { accountError, refreshAppAccount, renderAppAccount } from "./account.js";
import { prepareFeedback } from "./feedback.js";
import { nativeSurfaceError } from "../host/native.js";
import { notice } from "../host/notice.js";
import { hideAccountPairing, leaveAccountPairing, renderAccountPairing } from "./pairing.js";
import { flushListFields } from "./lists.js";
import { stopCompletionSound } from "../list/melody.js";
import { loadSnapshot } from "../host/model.js";
import { bootstrap, callRuntime, errorText, nativeDesktop, nativePresentation, requestRuntime, userError } from "../host/requests.js";
import { hostWording } from "../host/wording.js";
import { inTextField, restoreTaskHistory } from "../host/save.js";
import { focusTask } from "../list/selection.js";
import { loadQuickAddShortcut } from "./shortcut.js";
import { editing, entryOpen } from "../state/dock.js";
import { nativePanelActivating, reducedMotion, showNativePanel } from "../state/host.js";
import { completionSounds, listeningTurnedOff, singleKeyShortcuts, voice, weekStart } from "../state/settings.js";
import { settingsSection, showSettingsSection } from "../state/view.js";
import { speech } from "../state/voice.js";
import { requestDesktopUpdate } from "./updates.js";
import { installBackground, loadBackground } from "./background.js";
import { lists } from "../state/workspace.js";
import { redrawTasks } from "../state/redraw.js";

const SETTINGS_PAGES = ["settings", "account", "lists", "privacy", "language", "appearance", "reminders", "speech", "shortcuts", "updates", "feedback"];
const FORM_PAGES = new Set(["reminders", "speech", "shortcuts"]);
const VOICE_DEFAULTS = { enabled: false, trigger: "Remind me to", pause_ms: 1800, voice_threshold: 0.01 };
const TRIGGER_LIMIT = 128;

let settingsAnimation = null;
let notificationsBusy = false;
let shortcutsReturn = null;
// What the later Settings pages show, asked for each time Settings opens:
// the update state, the quick-entry shortcut status (kept by the shortcut
// setting); the account view is the account page's own.
export { desktopUpdate } from "./updates.js";

// Keys as tokens: a string is a key cap, ["word"] a translated connecting word.
const KEY_MOD = nativeDesktop ? "Ctrl" : "Ctrl/Cmd";
const SHORTCUT_SECTIONS = [
  ["New task", "Some browser or system shortcuts, including Cmd/Ctrl+N, may take priority. The on-screen buttons remain available.", [
    ["Open task entry", [KEY_MOD, "+", "N"]],
    ["Start or stop dictation", [KEY_MOD, "+", "D"]],
    ["Save and close from the title", ["Enter"]],
    ["Save and start another task from the title", [KEY_MOD, "+", "Enter"]],
    ["Collapse without submitting", [["Click outside /"], "Esc"]],
    ["Insert a newline in the title", ["Shift", "+", "Enter"]],
  ]],
  ["Task list", "List shortcuts leave text editing and other controls alone. Completion finishes the selection if any task is unfinished; otherwise it reopens all. Cancellation reopens an entirely cancelled selection. Group changes undo in one step.", [
    ["Focus the previous task", ["↑", "/", "k", "/", "p"]],
    ["Focus the next task", ["↓", "/", "j", "/", "n"]],
    ["Expand / collapse the focused task", ["l", "/", "Esc"]],
    ["Edit the focused task's title", ["Enter", ["/ double-click"]]],
    ["Extend or shrink the selected range", ["Shift", ["+ click /"], "↑ ↓", "/", "j/k/n/p"]],
    ["Add or remove a task from the selection", [KEY_MOD, ["+ click its row"]]],
    ["Complete or reopen focused or selected tasks", ["Space", "/", KEY_MOD, "+", "Enter"]],
    ["Complete or reopen the focused task or selection from any row control", [KEY_MOD, "+", "."]],
    ["Cancel focused or selected tasks", [KEY_MOD, "+", "Shift", "+", "."]],
    ["Move the focused task or selection earlier or later in Custom order", [KEY_MOD, "+", "↑", "/", "↓"]],
    ["Cancel or reopen focused or selected tasks", [KEY_MOD, "+", "Shift", "+", "Enter"]],
    ["Delete focused or selected tasks", ["Delete", "/", "Backspace"]],
    ["Cancel or reopen only a task or subtask", ["Alt/Option", ["+ click its circle"]]],
    ["Lift the focused task to reorder", ["Alt", "+", "↑"]],
    ["Choose a destination, place, or cancel", ["↑", "/", "↓", ",", "Enter", ",", "Esc"]],
  ]],
  ["Outside text entry", "Scheduling preserves whether reminders are on or off. Snoozing a repeating task keeps its original cadence. Repetition changes apply on Enter or click. Escape leaves them unchanged. Navigation stops at the ends. In search, ArrowDown enters the results and ArrowUp from the first result returns to the query.", [
    ["Create or resume a task", ["g", ["then"], "c"]],
    ["Create through dictation", ["g", ["then"], "d"]],
    ["Go to today's tasks", ["g", ["then"], "t"]],
    ["Go to tomorrow's tasks", ["g", ["then"], "m"]],
    ["Go to Later", ["g", ["then"], "l"]],
    ["Search tasks", ["/"]],
    ["Choose repetition for focused or selected tasks", ["r"]],
    ["Turn reminders on or off", ["a"]],
    ["Schedule or snooze focused or selected tasks", ["s"]],
    ["Set focused or selected tasks to today", ["t"]],
    ["Set focused or selected tasks to tomorrow", ["m"]],
  ]],
  ["Editing", null, [
    ["Save an existing task from the title", ["Enter"]],
    ["Save and close from any description", [KEY_MOD, "+", "Enter"]],
    ["Bold in the title or description", [KEY_MOD, "+", "B"]],
    ["Italic in the title or description", [KEY_MOD, "+", "I"]],
    ["Move from the title to its description", ["↓"]],
    ["Leave the description at its start or end", ["↑", "/", "↓"]],
    ["Insert a description newline; continue a subtask or leave an empty one", ["Enter", "/", "Shift", "+", "Enter"]],
  ]],
  ["General", null, [
    ["Open Settings", [KEY_MOD, "+", ","]],
    ["Undo text first, then saved task changes", [KEY_MOD, "+", "Z"]],
    ["Redo", [KEY_MOD, "+", "Shift", "+", "Z"]],
    ["Close help or a menu; collapse an entry or save an existing edit", ["Esc"]],
    ["Show shortcuts when not typing", ["?"]],
  ]],
];
const KEY_JOINERS = new Set(["+", "/", ","]);

export function settingsMenu() {
  return document.getElementById("settings-menu");
}

// The panel window shows `page`.
export function markNativePanel(page) {
  showNativePanel(page);
  document.body.dataset.nativePanel = page;
}

function currentVoice() {
  return { ...VOICE_DEFAULTS, ...(voice ?? {}) };
}

export function openSettings(page = "settings") {
  return openSettingsAt(page);
}

function fillSettingsForm() {
  const current = currentVoice();
  document.getElementById("week-start").value = String(weekStart);
  document.getElementById("single-key-shortcuts").checked = singleKeyShortcuts;
  document.getElementById("completion-sounds").checked = completionSounds;
  document.getElementById("always-listen").checked = current.enabled === true;
  document.getElementById("voice-trigger").value = current.trigger;
  document.getElementById("voice-pause").value = String(current.pause_ms / 1000);
  document.getElementById("voice-threshold").value = String(current.voice_threshold);
  document.getElementById("settings-error").textContent = "";
}

export function showSettings(page) {
  const menu = settingsMenu();
  if (!menu.open) fillSettingsForm();
  setSettingsSection(page, false);
  menu.inert = false;
  if (!menu.open) menu.showModal();
  focusSettings();
  loadSettingsPages();
}

// The update state and the shortcut status come from the shell, so only a
// native desktop asks for them; every host answers for the account.
function loadSettingsPages() {
  if (nativeDesktop) {
    requestDesktopUpdate("updates_get");
    loadQuickAddShortcut();
  }
  renderAppAccount();
  refreshAppAccount().catch(accountError);
}

export function focusSettings() {
  const menu = settingsMenu();
  if (settingsSection === "settings") menu.querySelector("[data-settings-target]")?.focus({ preventScroll: true });
  else document.getElementById("settings-heading").focus({ preventScroll: true });
}

function setSettingsSection(page, focus = true) {
  if (!SETTINGS_PAGES.includes(page)) return;
  const left = settingsSection;
  if (left === "account" && page !== "account") leaveAccountPairing();
  if (nativePresentation === "panel") {
    markNativePanel(page);
  }
  settingsAnimation?.cancel();
  settingsAnimation = null;
  showSettingsSection(page);
  const menu = settingsMenu();
  for (const section of menu.querySelectorAll("[data-settings-page]")) {
    const shown = section.dataset.settingsPage === page;
    section.hidden = !shown;
    section.inert = !shown;
  }
  const form = document.getElementById("settings-form");
  form.hidden = !FORM_PAGES.has(page);
  document.getElementById("settings-back").hidden = page === "settings";
  const heading = document.getElementById("settings-heading");
  const key = page === "settings" ? "Settings" : menu.querySelector(`[data-settings-target="${page}"] [data-i18n]`).dataset.i18n;
  heading.dataset.i18n = key;
  heading.textContent = OrvelI18n.t(key);
  heading.tabIndex = -1;
  menu.scrollTop = 0;
  if (page === "lists") sheetNotice().textContent = "";
  if (page === "feedback") prepareFeedback();
  if (page === "account") renderAccountPairing();
  if (!focus) return;
  if (page === "settings") {
    const button = menu.querySelector(`[data-settings-target="${left}"]`) ?? menu.querySelector("[data-settings-target]");
    button.focus();
    button.scrollIntoView({ block: "nearest" });
  } else heading.focus();
  if (reducedMotion()) return;
  const shown = page === "settings" ? document.getElementById("settings-root") : (form.hidden ? menu : form).querySelector(`[data-settings-page="${page}"]`);
  const rtl = document.documentElement.dir === "rtl" ? -1 : 1;
  const from = (page === "settings" ? -10 : 10) * rtl;
  settingsAnimation = shown.animate([{ opacity: 0, transform: `translateX(${from}px)` }, { opacity: 1, transform: "none" }], { duration: 140, easing: "ease-out" });
}

export async function changeSettingsSection(page) {
  if (page === settingsSection) return;
  if (settingsSection === "lists" && !(await flushListFields())) return;
  setSettingsSection(page, true);
}

export async function closeSettings() {
  if (settingsSection === "lists" && !(await flushListFields())) return;
  const menu = settingsMenu();
  if (menu.open) menu.close();
  leaveAccountPairing();
}

function settingsClosed() {
  if (nativePresentation !== "panel" || nativePanelActivating || entryOpen || editing) return;
  hideAccountPairing(true);
  requestRuntime({ op: "window_action", action: "close" }).catch((error) => {
    hideAccountPairing(false);
    nativeSurfaceError(error);
  });
}

export function updateSettingsAttention() {
  const attentions = [];
  if (!document.getElementById("sync-attention").hidden) attentions.push(OrvelI18n.t("lists need attention"));
  if (!document.getElementById("voice-attention").hidden) attentions.push(OrvelI18n.t("speech needs attention"));
  const button = document.getElementById("open-settings");
  button.setAttribute("aria-label", [OrvelI18n.t("Settings"), ...attentions].join(", "));
  button.title = attentions.length ? OrvelI18n.t("Settings: {0}", [attentions.join("; ")]) : OrvelI18n.t("Settings");
}

// The voice settings as typed, or null when one of them is out of range.
function formVoice() {
  const pause = Number(document.getElementById("voice-pause").value);
  const threshold = Number(document.getElementById("voice-threshold").value);
  const next = {
    enabled: document.getElementById("always-listen").checked,
    trigger: document.getElementById("voice-trigger").value.trim(),
    pause_ms: Math.round(pause * 1000),
    voice_threshold: threshold,
  };
  const bytes = new TextEncoder().encode(next.trigger).length;
  const triggerOk = bytes <= TRIGGER_LIMIT && /[\p{L}\p{N}]/u.test(next.trigger) && !/[\u0000-\u001f]/.test(next.trigger);
  const pauseOk = document.getElementById("voice-pause").value !== "" && Number.isInteger(next.pause_ms) && next.pause_ms >= 500 && next.pause_ms <= 5000;
  const thresholdOk = document.getElementById("voice-threshold").value !== "" && Number.isFinite(threshold) && threshold >= 0.001 && threshold <= 0.2;
  return triggerOk && pauseOk && thresholdOk ? next : null;
}

function settingsError(message) {
  const line = document.getElementById("settings-error");
  if (message instanceof Error) errorText(line, message);
  else line.textContent = message ? OrvelI18n.t(message) : "";
}

async function applySettings(event) {
  event.preventDefault();
  const week = Number(document.getElementById("week-start").value);
  if (!Number.isInteger(week) || week < 0 || week > 6) {
    setSettingsSection("reminders", true);
    settingsError("Choose the day your week starts.");
    return;
  }
  const next = formVoice();
  if (!next) {
    setSettingsSection("speech", true);
    settingsError("Use a trigger containing words, a pause from 0.5 to 5 seconds, and a speech threshold from 0.001 to 0.2.");
    return;
  }
  if (next.enabled && speech) {
    settingsError("Stop dictation before enabling always listening.");
    return;
  }
  const sounds = document.getElementById("completion-sounds").checked;
  try {
    await requestRuntime({ op: "stop_listening" });
    loadSnapshot(
      await requestRuntime({
        op: "preferences",
        voice: next,
        week_start: week,
        single_key_shortcuts: document.getElementById("single-key-shortcuts").checked,
        completion_sounds: sounds,
      }),
    );
    if (next.enabled && lists[0]) await requestRuntime({ op: "start_listening", list_id: lists[0].id });
  } catch (error) {
    settingsError(error);
    globalThis.refreshVoiceControls?.();
    return;
  }
  if (!sounds) stopCompletionSound();
  globalThis.refreshVoiceControls?.();
  await closeSettings();
  redrawTasks();
}

async function stopListeningNow() {
  if (document.getElementById("always-listen").checked || currentVoice().enabled !== true) return;
  listeningTurnedOff(VOICE_DEFAULTS);
  globalThis.refreshVoiceControls?.();
  try {
    await requestRuntime({ op: "stop_listening" });
    loadSnapshot(await requestRuntime({ op: "preferences", voice }));
  } catch (error) {
    settingsError(error);
  }
}

export function renderNotifications(answer) {
  const button = document.getElementById("notifications");
  const enabled = answer?.enabled === true;
  button.setAttribute("aria-pressed", String(enabled));
  button.textContent = OrvelI18n.t(enabled ? "Disable notifications" : "Enable notifications");
  loadBackground();
}

async function toggleNotifications() {
  const button = document.getElementById("notifications");
  const wanted = button.getAttribute("aria-pressed") !== "true";
  try {
    const answer = await requestRuntime({ op: "notifications", enabled: wanted });
    renderNotifications(answer);
    settingsError(answer?.enabled === true ? "" : "Notifications are off. Check your system permissions if you want reminders.");
  } catch (error) {
    settingsError(userError(error, "notifications"));
  }
}

// Switching a task's reminder on asks for notifications once, if the host
// has them and the person has not decided yet.
export async function enableReminderNotifications() {
  if (!bootstrap?.hostInfo?.capabilities?.notifications || notificationsBusy) return;
  const button = document.getElementById("notifications");
  notificationsBusy = true;
  button.disabled = true;
  try {
    renderNotifications(await callRuntime({ op: "notifications", enabled: true }));
  } catch (error) {
    notice(userError(error, "notifications"));
  } finally {
    notificationsBusy = false;
    button.disabled = false;
  }
}

function buildShortcutsHelp() {
  const container = document.getElementById("keyboard-shortcut-list");
  container.replaceChildren(
    ...SHORTCUT_SECTIONS.map(([title, hint, rows]) => {
      const section = make("section", "shortcut-section");
      section.append(make("h3", "", OrvelI18n.t(title)));
      const table = make("dl", "shortcut-table");
      for (const [label, keys] of rows) {
        const legend = make("dd");
        keys.forEach((token, index) => {
          if (index) legend.append(" ");
          if (Array.isArray(token)) legend.append(OrvelI18n.t(token[0]));
          else if (KEY_JOINERS.has(token)) legend.append(token);
          else legend.append(make("kbd", "", token));
        });
        table.append(make("dt", "", OrvelI18n.t(label)), legend);
      }
      section.append(table);
      if (hint) section.append(make("p", "muted", OrvelI18n.t(hostWording(hint))));
      return section;
    }),
  );
}

function openShortcuts() {
  const dialog = document.getElementById("keyboard-shortcuts");
  if (dialog.open) return;
  const active = document.activeElement;
  shortcutsReturn = { element: active, task: active?.closest?.("li.task")?.dataset.task ?? null };
  buildShortcutsHelp();
  dialog.inert = false;
  dialog.showModal();
}

function shortcutsClosed() {
  const remembered = shortcutsReturn;
  shortcutsReturn = null;
  if (remembered?.task && !remembered.element?.isConnected) focusTask(remembered.task);
}

function settingsKey(event) {
  if (event.isComposing || document.querySelector("dialog[open]:not(#settings-menu)")) return;
  const modifier = event.ctrlKey || event.metaKey;
  if (modifier && !event.altKey && !event.shiftKey && event.key === ",") {
    event.preventDefault();
    event.stopPropagation();
    if (!event.repeat) openSettings();
    return;
  }
  if (event.key !== "?" || modifier || event.altKey || !singleKeyShortcuts || settingsMenu().open) return;
  if (inTextField(event.target)) return;
  event.preventDefault();
  event.stopPropagation();
  if (!event.repeat) openShortcuts();
}

export function installSettings() {
  const menu = settingsMenu();
  document.getElementById("open-settings").addEventListener("click", () => openSettings());
  for (const button of menu.querySelectorAll("[data-settings-target]")) button.addEventListener("click", () => changeSettingsSection(button.dataset.settingsTarget));
  document.getElementById("settings-back").addEventListener("click", () => changeSettingsSection("settings"));
  // The close buttons go through closeSettings, which waits for list saves.
  menu.addEventListener(
    "click",
    (event) => {
      const close = event.target instanceof Element ? event.target.closest('[data-close="settings-menu"]') : null;
      if (!close && event.target !== menu) return;
      if (event.target === menu) {
        const box = menu.getBoundingClientRect();
        const inside = event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
        if (inside) return;
      }
      event.stopPropagation();
      closeSettings();
    },
    true,
  );
  menu.addEventListener("cancel", (event) => {
    if (nativePresentation === "panel" && settingsSection !== "lists") return;
    event.preventDefault();
    closeSettings();
  });
  menu.addEventListener("close", settingsClosed);
  document.getElementById("settings-form").addEventListener("submit", applySettings);
  document.getElementById("always-listen").addEventListener("change", stopListeningNow);
  document.getElementById("completion-sounds").addEventListener("change", (event) => {
    if (!event.target.checked) stopCompletionSound();
  });
  document.getElementById("undo-task-change").addEventListener("click", async () => {
    await closeSettings();
    restoreTaskHistory(false);
  });
  const notifications = document.getElementById("notifications");
  notifications.hidden = !bootstrap?.hostInfo?.capabilities?.notifications;
  notifications.addEventListener("click", toggleNotifications);
  installBackground();
  document.getElementById("updates-platform-hint").hidden = true;
  document.getElementById("show-keyboard-shortcuts").addEventListener("click", openShortcuts);
  const help = document.getElementById("keyboard-shortcuts");
  help.addEventListener("click", (event) => {
    if (event.target !== help) return;
    const box = help.getBoundingClientRect();
    if (event.clientX < box.left || event.clientX > box.right || event.clientY < box.top || event.clientY > box.bottom) help.close();
  });
  help.addEventListener("close", shortcutsClosed);
  addEventListener("keydown", settingsKey, true);
  updateSettingsAttention();
}
