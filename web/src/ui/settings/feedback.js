// The "Send feedback" page: the report the person previews and sends, its
// size against the limit, and a report that failed staying on the page.
import { bootstrap } from "../host/requests.js";
import { restoreTaskHistory } from "../host/save.js";
import { accountIdentity } from "../state/account.js";
import { reducedMotion } from "../state/host.js";
import { canUndo, lists, taskSort, tasks } from "../state/workspace.js";

export const FEEDBACK_LIMIT = 262144;
const MESSAGE_LIMIT = 8192;
const UNCONFIRMED = "Feedback was not confirmed. Your message is still here. Try again, or copy the report.";
// The runtime's and the worker's sentences a person can act on.
const SHOWN_ERRORS = [
  "Orvel could not confirm delivery. Keep your report and try again.",
  "Check your message and reply email, then try again.",
  "Choose whether to include lists, then try again.",
  "The report is too large. Shorten your message or select fewer lists.",
  "Orvel could not format this report. Copy it, then try again.",
  "Too many reports. Wait, then try again.",
  "Feedback is busy. Keep your report and try again shortly.",
];
const DIAGNOSTIC_TEXTS = [
  ["appVersion", () => bootstrap?.hostInfo?.appVersion, 64],
  ["build", () => bootstrap?.hostInfo?.build, 128],
  ["platform", () => bootstrap?.hostInfo?.platform, 32],
  ["userAgent", () => navigator.userAgent, 512],
  ["locale", () => OrvelI18n.locale, 32],
];

export let feedbackId = "";
let feedbackDiagnostics = null;
let feedbackListsJSON = "";
let feedbackPending = false;
let feedbackSent = false;
let feedbackStatus = "";

const byId = (id) => document.getElementById(id);
const utf8 = (text) => new TextEncoder().encode(text).length;

export function captureFeedbackDiagnostics() {
  const viewport = globalThis.visualViewport;
  const diagnostics = {
    viewport: {
      width: Math.round(viewport?.width ?? innerWidth),
      height: Math.round(viewport?.height ?? innerHeight),
      scale: viewport?.scale ?? 1,
    },
    reducedMotion: reducedMotion(),
    online: navigator.onLine,
    accountConnected: Boolean(accountIdentity),
    taskCount: tasks.length,
    listCount: lists.length,
    sortOrder: taskSort,
  };
  for (const [key, read, limit] of DIAGNOSTIC_TEXTS) {
    const value = read();
    if (typeof value === "string" && utf8(value) <= limit) diagnostics[key] = value;
  }
  return diagnostics;
}

function reportTask(task) {
  return {
    id: task.taskId,
    title: task.title,
    description: task.description ?? "",
    status: task.cancelled ? "cancelled" : task.completedAt != null ? "completed" : "active",
    pinned: Boolean(task.pinned),
    due: Number.isFinite(task.due) ? new Date(task.due).toISOString() : null,
    repeat: task.repeat ?? "none",
  };
}

// The checked lists with their tasks as they stand now.
export function captureFeedbackLists() {
  const consent = byId("feedback-lists");
  const choices = byId("feedback-list-choices");
  choices.hidden = !consent.checked;
  const boxes = [...choices.querySelectorAll("input[type=checkbox]")];
  if (!consent.checked) for (const box of boxes) box.checked = false;
  const chosen = new Set(boxes.filter((box) => box.checked).map((box) => box.dataset.listId));
  const selected = lists
    .filter((list) => chosen.has(list.id))
    .map((list) => ({ id: list.id, name: list.name, tasks: tasks.filter((task) => task.listId === list.id).map(reportTask) }));
  feedbackListsJSON = selected.length ? JSON.stringify(selected) : "";
  renderFeedback();
}

// The exact text that would be sent and its size in bytes. The lists are
// spliced in last, so the size is known without writing them twice.
export function feedbackPayload() {
  const report = { id: feedbackId, message: byId("feedback-message").value.trim(), includeLists: feedbackListsJSON !== "" };
  const replyTo = byId("feedback-email").value.trim();
  if (replyTo) report.replyTo = replyTo;
  if (byId("feedback-diagnostics").checked) report.diagnostics = feedbackDiagnostics;
  const head = JSON.stringify(report);
  if (!feedbackListsJSON) return { json: head, bytes: utf8(head) };
  return { json: `${head.slice(0, -1)},"lists":${feedbackListsJSON}}`, bytes: utf8(head) + utf8(feedbackListsJSON) + 9 };
}

export function prepareFeedback() {
  if (!feedbackId) {
    feedbackId = crypto.randomUUID();
    feedbackDiagnostics = captureFeedbackDiagnostics();
    const choices = byId("feedback-list-choices");
    choices.replaceChildren(
      ...lists.map((list) => {
        const label = document.createElement("label");
        label.className = "check";
        const box = document.createElement("input");
        box.type = "checkbox";
        box.dataset.listId = list.id;
        label.append(box, document.createTextNode(list.name));
        return label;
      }),
    );
  }
  byId("feedback-undo").hidden = !canUndo;
  renderFeedback();
}

export function renderFeedback() {
  if (!feedbackId) return;
  const { json, bytes } = feedbackPayload();
  const tooLarge = bytes > FEEDBACK_LIMIT;
  const form = byId("feedback-form");
  form.setAttribute("aria-busy", String(feedbackPending));
  for (const field of form.querySelectorAll("textarea, input")) field.disabled = feedbackPending || feedbackSent;
  const send = byId("feedback-send");
  send.disabled = feedbackPending || feedbackSent || tooLarge;
  send.textContent = OrvelI18n.t(feedbackPending ? "Sending…" : "Send feedback");
  byId("feedback-new").hidden = !feedbackSent;
  byId("feedback-undo").disabled = feedbackPending;
  const size = byId("feedback-size");
  size.toggleAttribute("data-too-large", tooLarge);
  size.textContent = tooLarge
    ? OrvelI18n.t("The report is too large. Shorten your message or select fewer lists.")
    : OrvelI18n.t("Report size: {0}% of the limit.", [new Intl.NumberFormat(OrvelI18n.locale).format(Math.ceil((bytes * 100) / FEEDBACK_LIMIT))]);
  byId("feedback-status").textContent = feedbackPending ? OrvelI18n.t("Sending feedback…") : feedbackStatus ? OrvelI18n.t(feedbackStatus) : "";
  if (byId("feedback-preview").open) byId("feedback-report").value = json;
}

function feedbackError(message) {
  byId("feedback-error").textContent = message ? OrvelI18n.t(message) : "";
}

async function sendFeedback(event) {
  event.preventDefault();
  if (feedbackPending || feedbackSent) return;
  const field = byId("feedback-message");
  const message = field.value.trim();
  field.setCustomValidity(!message ? OrvelI18n.t("Write a message before sending.") : utf8(message) > MESSAGE_LIMIT ? OrvelI18n.t("Your message is too long. Shorten it, then try again.") : "");
  if (!field.reportValidity()) return;
  const { json, bytes } = feedbackPayload();
  if (!byId("feedback-form").checkValidity() || bytes > FEEDBACK_LIMIT) return;
  feedbackError("");
  feedbackStatus = "";
  feedbackPending = true;
  renderFeedback();
  try {
    const answer = await globalThis.orvelHost.request({ op: "feedback", report: JSON.parse(json) });
    if (answer?.received !== true || answer.id !== feedbackId) throw new Error(UNCONFIRMED);
    feedbackSent = true;
    feedbackStatus = "Feedback sent. Thank you.";
  } catch (error) {
    const text = String(error?.message ?? "");
    const known = SHOWN_ERRORS.find((sentence) => sentence === text || OrvelI18n.t(sentence) === text);
    feedbackError(known ?? UNCONFIRMED);
  } finally {
    feedbackPending = false;
    renderFeedback();
  }
}

async function copyReport() {
  const { json } = feedbackPayload();
  try {
    await navigator.clipboard.writeText(json);
    feedbackStatus = "Report copied.";
    renderFeedback();
  } catch {
    byId("feedback-preview").open = true;
    renderFeedback();
    byId("feedback-report").focus();
    byId("feedback-report").select();
    feedbackStatus = "Copying is not available here. Select and copy the report from the preview.";
    renderFeedback();
  }
}

function newReport() {
  byId("feedback-form").reset();
  byId("feedback-diagnostics").checked = true;
  byId("feedback-preview").open = false;
  feedbackError("");
  feedbackId = "";
  feedbackListsJSON = "";
  feedbackSent = false;
  feedbackStatus = "";
  byId("feedback-list-choices").hidden = true;
  prepareFeedback();
  byId("feedback-message").focus();
}

async function undoFromFeedback() {
  if (feedbackPending) return;
  try {
    if ((await restoreTaskHistory(false)) === false) throw new Error("not undone");
    byId("settings-menu").close();
  } catch {
    feedbackError("The task change could not be undone. Your report has not been sent.");
  }
}

export function installFeedback() {
  const form = byId("feedback-form");
  form.addEventListener("submit", sendFeedback);
  for (const id of ["feedback-message", "feedback-email"])
    byId(id).addEventListener("input", (event) => {
      event.target.setCustomValidity("");
      feedbackError("");
      feedbackStatus = "";
      renderFeedback();
    });
  byId("feedback-diagnostics").addEventListener("change", renderFeedback);
  byId("feedback-lists").addEventListener("change", captureFeedbackLists);
  byId("feedback-list-choices").addEventListener("change", captureFeedbackLists);
  byId("feedback-preview").addEventListener("toggle", renderFeedback);
  byId("feedback-copy").addEventListener("click", copyReport);
  byId("feedback-new").addEventListener("click", newReport);
  byId("feedback-undo").addEventListener("click", undoFromFeedback);
}

