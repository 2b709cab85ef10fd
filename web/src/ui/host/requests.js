// Requests to the host, and the guidance the page shows when one fails.

import { composing } from "../state/dock.js";
import { statisticsPreference } from "../state/settings.js";
import { deferredSnapshot, passSnapshot, savingTask, takeDeferredSnapshot, workspaceCursor } from "../state/workspace.js";
import { cursorCommands } from "./cursor-commands.js";

const DESKTOP_PLATFORMS = new Set(["macos", "windows", "linux"]);

export const runtime = globalThis.orvelHost;
export const bootstrap = globalThis.orvelBootstrap;
export const nativeDesktop = DESKTOP_PLATFORMS.has(bootstrap?.hostInfo?.platform);
export const nativePresentation =
  nativeDesktop && ["quick-add", "panel"].includes(bootstrap.hostInfo.presentation) ? bootstrap.hostInfo.presentation : "main";

export let runtimeQueue = Promise.resolve();
export let runtimePending = 0;
export const visibleErrors = new Map();

// Topic → [guidance sentence, help topic, label of the help link].
export const GUIDANCE = {
  saving: ["This change could not be saved. Keep this window open, copy any unsaved text, and try saving again.", "saving", "Saving"],
  updates: [
    "Orvel could not prepare or install the update. Keep using this version, or get the latest download from orvel.app.",
    "updates",
    "Updates",
  ],
  sync: ["Some lists could not sync. Check your internet connection, then choose Retry connection in Lists.", "sync", "Sync"],
  sharing: [
    "Sharing could not finish. Check your connection and try again. If an invitation will not open, ask the sender for a new one.",
    "sharing",
    "Sharing",
  ],
  account: [
    "The account request could not finish. Check your connection, then try again. If a sign-in link has expired, request a new one on the account website.",
    "account",
    "Account",
  ],
  // The catalogue has no sentence of its own for assistant access; the
  // account sentence is the nearest true one, as these requests go to the account.
  assistants: [
    "The account request could not finish. Check your connection, then try again. If a sign-in link has expired, request a new one on the account website.",
    "assistants",
    "Assistants",
  ],
  camera: [
    "The camera could not open. Allow camera access in your device or browser settings, or paste the invitation instead.",
    "sharing",
    "Camera",
  ],
  search: ["Search could not finish. Try again, or close Search to browse your tasks.", "settings", "Search"],
  notifications: [
    "Reminders could not be enabled. Allow notifications for Orvel in your device or browser settings, then try again.",
    "notifications",
    "Notifications",
  ],
  dictation: [
    "Dictation could not finish. Check microphone access in your device or browser settings, then try again. You can type your task instead.",
    "dictation",
    "Dictation",
  ],
  settings: [
    "The setting could not be changed. Try again. If it still fails, copy any unfinished text before restarting Orvel.",
    "settings",
    "Settings",
  ],
  shortcut: ["This shortcut could not be enabled. Try a different key combination, or use the + button in Orvel.", "settings", "Shortcuts"],
  panel: [
    "Settings could not open. Try the button below. If it still fails, copy any unfinished text before restarting Orvel.",
    "settings",
    "Settings",
  ],
};
const RESTART_GUIDANCE =
  "Orvel could not restart yet. Finish dictation and turn off Always listen, then try Update again. If it still fails, get the latest download from orvel.app.";

// Message elements that carry Help and Dismiss controls, with their help topic.
const MESSAGE_TOPICS = {
  notice: "saving",
  "entry-notice": "saving",
  "sheet-notice": "sharing",
  "pairing-notice": "sharing",
  "app-account-error": "account",
  "mcp-error": "account",
  "external-share-error": "sharing",
  "settings-error": "settings",
  "feedback-error": "settings",
  "quick-add-error": "settings",
  "updates-error": "updates",
  "discard-draft-error": "saving",
  "draft-conflict-error": "saving",
  "delete-list-error": "sharing",
  "snooze-error": "saving",
  "sync-error-message": "sync",
  "listening-status": "dictation",
};
export const REPEAT_LABELS = { none: "Don't repeat", hourly: "Hourly", daily: "Daily", weekly: "Weekly", monthly: "Monthly", yearly: "Yearly" };

export const dismissedTexts = new WeakMap();

export async function callRuntime(command) {
  try {
    return await runtime.request(command);
  } catch (error) {
    throw userError(error, command?.op ?? "");
  }
}

export function requestRuntime(command, acknowledge = null) {
  runtimePending += 1;
  let operation = "";
  const step = runtimeQueue
    .then(async () => {
      const request = typeof command === "function" ? command() : command;
      operation = request?.op ?? "";
      const withCursor =
        workspaceCursor && cursorCommands.has(operation) && !Object.hasOwn(request, "cursor") ? { ...request, cursor: workspaceCursor } : request;
      const result = await callRuntime(withCursor);
      if (acknowledge) await acknowledge(result);
      return result;
    })
    .catch((error) => {
      throw userError(error, operation);
    });
  // One failed request never blocks the next.
  runtimeQueue = step.catch(() => {});
  const settled = () => {
    runtimePending -= 1;
    if (runtimePending === 0 && deferredSnapshot) setTimeout(applyDeferredSnapshot, 0);
  };
  step.then(settled, settled);
  return step;
}

export function applyDeferredSnapshot() {
  if (runtimePending > 0 || savingTask || composing || !deferredSnapshot) return;
  passSnapshot(takeDeferredSnapshot());
}

export function nativeTask(task) {
  const { taskId, ...rest } = task;
  return { ...rest, id: taskId };
}

export function taskTarget(task) {
  return { list_id: task.listId, task_id: task.taskId };
}

export function updateTaskCommand(task, draft, original = task) {
  return { op: "update_task", list_id: task.listId, task_id: task.taskId, original: nativeTask(original), draft };
}

function guidanceTopic(operation) {
  if (operation.startsWith("mcp_")) return "assistants";
  if (operation.startsWith("account_")) return "account";
  if (operation === "updates_configure") return "settings";
  if (operation.startsWith("updates_")) return "updates";
  if (operation === "sync") return "sync";
  if (operation === "scan") return "camera";
  if (operation === "search") return "search";
  if (operation === "share" || operation === "open_url") return "sharing";
  if (operation === "notifications") return "notifications";
  if (["dictate", "dictation", "listening", "transcript"].some((word) => operation.includes(word))) return "dictation";
  if (operation.includes("quick_add_shortcut")) return "shortcut";
  if (operation === "open_panel") return "panel";
  if (["preferences", "device_options", "motion"].includes(operation)) return "settings";
  return "saving";
}

export function userError(error, operation = "") {
  if (error?.orvelRecovery === true) return error;
  const topic = guidanceTopic(String(operation ?? ""));
  // The native sentence stays out of the log: it may quote the person's text.
  console.warn("Orvel action failed", operation, error instanceof Error ? error.name : typeof error);
  const [sentence, helpTopic] = GUIDANCE[topic];
  const guidance = localisedError(operation === "updates_restart" ? RESTART_GUIDANCE : sentence, { cause: error });
  guidance.orvelRecovery = true;
  guidance.helpTopic = helpTopic;
  return guidance;
}

export function localisedError(key, options = undefined, values = []) {
  const error = new Error("", options);
  // Read afresh each time, so a shown error follows a language change.
  Object.defineProperty(error, "message", { get: () => OrvelI18n.t(key, values), configurable: true });
  error.translationKey = key;
  error.translationValues = values;
  return error;
}

export function errorText(element, error) {
  let text;
  if (error?.translationKey) text = OrvelI18n.t(error.translationKey, error.translationValues);
  else if (error instanceof Error) text = error.message;
  else text = userError(error).message;
  element.textContent = text;
  if (error?.translationKey) visibleErrors.set(element, { error, text });
  else visibleErrors.delete(element);
}

export function messageText(element, message) {
  if (!message) dismissedTexts.delete(element);
  const text = dismissedTexts.get(element) === message ? "" : message;
  if (element.textContent !== text) element.textContent = text;
}

export function helpTopicLabel(topic) {
  return OrvelI18n.t(Object.hasOwn(GUIDANCE, topic) ? GUIDANCE[topic][2] : "Help");
}

export function repeatLabel(value) {
  return OrvelI18n.t(Object.hasOwn(REPEAT_LABELS, value) ? REPEAT_LABELS[value] : REPEAT_LABELS.none);
}

export function trackUsage(event) {
  if (!statisticsPreference.known || !statisticsPreference.enabled) return;
  runtime.request({ op: "usage_event", event }).catch(() => {});
}

function focusAfterDismiss(element) {
  const entryForm = document.getElementById("task-form");
  const entryOpen = document.getElementById("entry-dock")?.classList.contains("open");
  const scope = element.closest("dialog[open], form.composer") ?? (entryOpen ? entryForm : null) ?? document;
  const candidates = scope.querySelectorAll('input:not([disabled]), textarea:not([disabled]), select:not([disabled]), button:not([disabled]), [contenteditable="true"]');
  const target = [...candidates].find((node) => !node.closest("[inert], [hidden]") && node.getClientRects().length > 0);
  target?.focus({ preventScroll: true });
}

export function dismissMessage(element) {
  const group = element.id === "notice" || element.id === "entry-notice" ? ["notice", "entry-notice"] : [element.id];
  for (const id of group) {
    const node = document.getElementById(id);
    if (!node) continue;
    dismissedTexts.set(node, node.textContent);
    node.textContent = "";
  }
  focusAfterDismiss(element);
}

export function installMessageControls() {
  for (const [id, topic] of Object.entries(MESSAGE_TOPICS)) {
    if (id === "notice" && nativePresentation !== "main") continue;
    const element = document.getElementById(id);
    if (!element) continue;
    element.classList.add("message-text");
    const actions = Object.assign(document.createElement("span"), { className: "message-actions" });
    const help = Object.assign(document.createElement("a"), {
      href: OrvelI18n.help(topic),
      target: "_blank",
      rel: "noopener",
      className: "message-help",
      textContent: OrvelI18n.t("Help"),
    });
    help.dataset.helpTopic = topic;
    help.dataset.i18n = "Help";
    help.setAttribute("aria-label", OrvelI18n.t("Help with {0}", [helpTopicLabel(topic)]));
    const dismiss = Object.assign(document.createElement("button"), {
      type: "button",
      className: "ghost message-dismiss",
      textContent: OrvelI18n.t("Dismiss"),
    });
    dismiss.dataset.i18n = "Dismiss";
    dismiss.addEventListener("click", () => dismissMessage(element));
    actions.append(help, dismiss);
    element.after(actions);
  }
}

export function isNativeAuxiliary() {
  return nativePresentation !== "main";
}
