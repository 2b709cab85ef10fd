// Self-update as the page shows it: the App updates page of Settings and the
// header's Update button. The worker decides everything; the page renders
// the update record it sends and forwards the person's commands.

import { notice } from "../host/notice.js";
import { GUIDANCE, bootstrap, dismissedTexts, errorText, localisedError, messageText, nativePresentation, requestRuntime, userError } from "../host/requests.js";

const STATUS = {
  idle: ["Orvel {0}.", "currentVersion"],
  checking: ["Checking the update…"],
  current: ["Orvel {0} is up to date.", "currentVersion"],
  available: ["Orvel {0} is available.", "latestVersion"],
  downloading: ["Downloading Orvel {0}…", "latestVersion"],
  ready: ["Orvel {0} is ready to install.", "latestVersion"],
  unavailable: ["No download is available for this platform yet."],
  error: ["Installed version: {0}.", "currentVersion"],
};

// The last record the worker sent, from the host information, an answer or
// an "orvel:update" event.
export let desktopUpdate = null;
let preferencesPending = false;
let actionPending = false;

const element = (id) => document.getElementById(id);
const updatesGuidance = (cause) => localisedError(GUIDANCE.updates[0], { cause });

function supported() {
  return bootstrap?.hostInfo?.capabilities?.desktopUpdates === true;
}

function statusText(record) {
  const [key, field] = STATUS[record.state] ?? [];
  if (!key) return "";
  return OrvelI18n.t(key, field ? [String(record[field] ?? "")] : []);
}

function showError(error) {
  const line = element("updates-error");
  if (dismissedTexts.get(line) !== error.message) errorText(line, error);
}

// Without the capability the record is kept and nothing is shown.
export function renderDesktopUpdate(record = desktopUpdate) {
  if (!record) return;
  desktopUpdate = record;
  if (!supported()) return;
  const section = element("desktop-updates");
  section.hidden = record.enabled === false;
  if (!section.hidden) {
    const status = element("updates-state");
    const text = statusText(record);
    if (status.textContent !== text) status.textContent = text;
    // The worker's own sentence: a verified download, a forged signature, a
    // full disk and a server out of reach each need different things of the person.
    if (record.error) showError(new Error(String(record.error)));
    else messageText(element("updates-error"), "");
    const busy = record.state === "checking" || record.state === "downloading";
    element("updates-check").disabled = busy;
    const newer = record.latestVersion != null && record.latestVersion !== record.currentVersion;
    element("updates-download").hidden = !(record.state === "available" || (record.state === "error" && newer));
    element("updates-restart").hidden = record.state !== "ready";
    const progress = element("updates-progress");
    progress.hidden = record.state !== "downloading";
    if (record.state === "downloading" && record.totalBytes > 0) {
      progress.max = record.totalBytes;
      progress.value = record.downloadedBytes;
    } else {
      progress.removeAttribute("value");
    }
    for (const [id, field] of [["updates-automatic-checks", "automaticChecks"], ["updates-automatic-downloads", "automaticDownloads"]]) {
      element(id).disabled = preferencesPending;
      element(id).checked = record[field] === true;
    }
  }
  renderUpdateButton();
}

function renderUpdateButton() {
  const button = element("app-update");
  const live = element("app-update-status");
  const record = desktopUpdate;
  const visible =
    nativePresentation === "main" && record != null && record.enabled !== false && (record.state === "available" || record.state === "ready");
  if (visible && button.hidden) live.textContent = OrvelI18n.t("An update is available.");
  else if (!visible) live.textContent = "";
  button.hidden = !visible;
  const label = OrvelI18n.t(record?.state === "ready" ? "Restart to update Orvel" : "Prepare update");
  button.setAttribute("aria-label", label);
  button.title = label;
  button.disabled = actionPending;
  element("updates-restart").disabled = actionPending;
}

// "Check for updates" and "Prepare update".
export async function requestDesktopUpdate(op) {
  if (op !== "updates_get") dismissedTexts.delete(element("updates-error"));
  try {
    renderDesktopUpdate(await requestRuntime({ op }));
  } catch (error) {
    showError(updatesGuidance(error));
  }
}

// The header button and "Restart to update".
export async function applyAppUpdate() {
  if (actionPending || !desktopUpdate) return;
  const op = desktopUpdate.state === "ready" ? "updates_restart" : desktopUpdate.state === "available" ? "updates_download" : null;
  if (!op) return;
  dismissedTexts.delete(element("updates-error"));
  for (const id of ["notice", "entry-notice"]) if (element(id)) dismissedTexts.delete(element(id));
  actionPending = true;
  renderUpdateButton();
  try {
    const answer = await requestRuntime({ op });
    renderDesktopUpdate(answer);
    if (answer?.error) throw new Error(String(answer.error));
  } catch (error) {
    const guidance = userError(error, "updates_restart");
    errorText(element("updates-error"), guidance);
    if (nativePresentation !== "panel") notice(guidance);
  } finally {
    // Only the button: the page keeps the failure's guidance.
    actionPending = false;
    renderUpdateButton();
  }
}

async function configureDesktopUpdates() {
  const command = {
    op: "updates_configure",
    automatic_checks: element("updates-automatic-checks").checked,
    automatic_downloads: element("updates-automatic-downloads").checked,
  };
  preferencesPending = true;
  renderDesktopUpdate();
  try {
    desktopUpdate = await requestRuntime(command);
  } catch (error) {
    showError(error);
  } finally {
    preferencesPending = false;
    renderDesktopUpdate();
  }
}

export function installDesktopUpdates() {
  addEventListener("orvel:update", (event) => renderDesktopUpdate(event.detail));
  element("app-update").addEventListener("click", () => applyAppUpdate());
  element("updates-restart").addEventListener("click", () => applyAppUpdate());
  element("updates-check").addEventListener("click", () => requestDesktopUpdate("updates_check"));
  element("updates-download").addEventListener("click", () => requestDesktopUpdate("updates_download"));
  element("updates-automatic-checks").addEventListener("change", configureDesktopUpdates);
  element("updates-automatic-downloads").addEventListener("change", configureDesktopUpdates);
  renderDesktopUpdate(bootstrap?.hostInfo?.updates ?? null);
}
