// The quick-entry shortcut in Settings: the chord is recorded from a key
// press and saved through the shell; the page only shows what the desktop's
// shortcut controller reports and keeps nothing itself.

import { bootstrap, dismissedTexts, errorText, localisedError, messageText, nativeDesktop, requestRuntime, userError } from "../host/requests.js";

const CHORD_MODIFIERS = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph"]);
const UNAVAILABLE_SHORTCUT = "Quick entry is not available on this desktop. Use the + button in Orvel instead.";
export let quickAddShortcut = { shortcut: null, available: false };
let shortcutCandidate = null;
export let shortcutPending = false;

function shortcutLabel(shortcut) {
  if (!shortcut) return OrvelI18n.t("None");
  const mac = bootstrap?.hostInfo?.platform === "macos";
  const names = { Super: mac ? "Command" : "Super", Control: "Ctrl", Alt: mac ? "Option" : "Alt" };
  return shortcut
    .split("+")
    .map((part) => names[part] ?? part.replace(/^(?:Key|Digit)(?=[A-Z0-9]$)/, ""))
    .join(" + ");
}

// The chord text of a key press, or null when it cannot be a shortcut.
function chordOf(event) {
  if (!event.code || event.code === "Unidentified" || ["Unidentified", "Dead", "Process"].includes(event.key)) return null;
  if (event.getModifierState?.("AltGraph") || !(event.metaKey || event.ctrlKey || event.altKey)) return null;
  const held = [
    [event.metaKey, "Super"],
    [event.ctrlKey, "Control"],
    [event.altKey, "Alt"],
    [event.shiftKey, "Shift"],
  ];
  return [...held.filter(([on]) => on).map(([, name]) => name), event.code].join("+");
}

function shortcutGuidance(error) {
  return userError(error, "set_quick_add_shortcut");
}

// A preference file the desktop refused is named by its own sentence: the
// person has a file to recover, which no guidance could tell.
function statusError(status) {
  if (status.preferenceError) return new Error(status.preferenceError);
  return status.error ? shortcutGuidance(status.error) : null;
}

function shortcutError(error) {
  const element = document.getElementById("quick-add-error");
  if (error) errorText(element, error);
  else messageText(element, "");
}

function availabilityError() {
  shortcutError(quickAddShortcut.available ? null : localisedError(UNAVAILABLE_SHORTCUT));
}

function renderQuickAddShortcut() {
  const section = document.getElementById("desktop-quick-add");
  if (!section) return;
  section.hidden = !nativeDesktop;
  const status = quickAddShortcut;
  const pending = shortcutPending || status.pending === true;
  section.setAttribute("aria-busy", String(pending));
  document.getElementById("quick-add-current").textContent = status.trigger || shortcutLabel(status.shortcut);
  const registration = [];
  if (status.pending === true) registration.push(OrvelI18n.t("Waiting for your desktop to finish configuring the shortcut."));
  else if (!status.registered && status.shortcut && status.taken === true) registration.push(OrvelI18n.t("This shortcut is taken by another application."));
  else if (!status.registered && status.shortcut) registration.push(OrvelI18n.t("This shortcut is saved but is not currently active."));
  if (status.notice) registration.push(OrvelI18n.t("Your desktop controls the final shortcut and keyboard layout."));
  document.getElementById("quick-add-registration").textContent = registration.join(" ");
  const keys = status.physicalKeys === false ? "Your desktop controls the final shortcut and keyboard layout." : "Shortcuts use physical key positions.";
  document.getElementById("quick-add-shortcut-hint").textContent = OrvelI18n.t(
    "Use Command, Control or Alt with another key. Tab leaves this field. Escape resets the unsaved choice. {0}",
    [OrvelI18n.t(keys)],
  );
  const field = document.getElementById("quick-add-chord");
  field.value = shortcutCandidate ? shortcutLabel(shortcutCandidate) : "";
  field.disabled = !status.available || pending;
  const saved = shortcutCandidate === (status.shortcut ?? null);
  const errorShown = document.getElementById("quick-add-error").textContent !== "";
  document.getElementById("quick-add-save").disabled = pending || !status.available || !shortcutCandidate || saved;
  document.getElementById("quick-add-reset").disabled = pending || (saved && !errorShown);
  document.getElementById("quick-add-disable").disabled = pending || (!status.shortcut && !status.registered);
}

function clearChordMarks() {
  document.getElementById("quick-add-chord").removeAttribute("aria-invalid");
  document.getElementById("quick-add-feedback").textContent = "";
}

export async function loadQuickAddShortcut() {
  if (!nativeDesktop || shortcutPending) return;
  shortcutPending = true;
  renderQuickAddShortcut();
  try {
    quickAddShortcut = await requestRuntime({ op: "quick_add_shortcut" });
    shortcutCandidate = quickAddShortcut.shortcut ?? null;
    const error = statusError(quickAddShortcut);
    if (error) shortcutError(error);
    else availabilityError();
    clearChordMarks();
  } catch (error) {
    shortcutError(error);
  } finally {
    shortcutPending = false;
    renderQuickAddShortcut();
  }
}

function resetQuickAddShortcut() {
  shortcutCandidate = quickAddShortcut.shortcut ?? null;
  availabilityError();
  clearChordMarks();
  renderQuickAddShortcut();
}

async function saveQuickAddShortcut(shortcut) {
  if (!nativeDesktop || shortcutPending || quickAddShortcut.pending === true) return;
  shortcutError(null);
  clearChordMarks();
  shortcutPending = true;
  renderQuickAddShortcut();
  try {
    const status = await requestRuntime({ op: "set_quick_add_shortcut", shortcut });
    if (status?.error) throw shortcutGuidance(status.error);
    quickAddShortcut = status;
    shortcutCandidate = status.shortcut ?? null;
    const feedback = status.pending === true ? "" : OrvelI18n.t(status.shortcut ? "Shortcut preference saved on this device." : "Quick-entry shortcut disabled.");
    document.getElementById("quick-add-feedback").textContent = feedback;
  } catch (error) {
    const guidance = error?.orvelRecovery ? error : shortcutGuidance(error);
    shortcutError(localisedError("{0} The previous shortcut has not been changed.", { cause: error }, [guidance.message]));
    document.getElementById("quick-add-chord").setAttribute("aria-invalid", "true");
  } finally {
    shortcutPending = false;
    renderQuickAddShortcut();
  }
}

function recordChord(event) {
  const field = document.getElementById("quick-add-chord");
  if (event.target !== field || !nativeDesktop || !quickAddShortcut.available) return;
  if (event.key === "Tab" && !event.ctrlKey && !event.metaKey && !event.altKey) return;
  event.preventDefault();
  event.stopPropagation();
  if (event.isComposing || event.repeat || shortcutPending) return;
  if (event.key === "Escape") {
    resetQuickAddShortcut();
    return;
  }
  if (CHORD_MODIFIERS.has(event.key)) return;
  document.getElementById("quick-add-feedback").textContent = "";
  const chord = chordOf(event);
  if (!chord) {
    shortcutError(localisedError("Include Command, Control or Alt with a non-modifier key."));
    field.setAttribute("aria-invalid", "true");
    renderQuickAddShortcut();
    return;
  }
  shortcutCandidate = chord;
  shortcutError(null);
  field.removeAttribute("aria-invalid");
  renderQuickAddShortcut();
}

// The controller's broadcast: an unsaved chord of the person's stays.
function receiveQuickAddShortcut(status) {
  if (!nativeDesktop || !status) return;
  if (shortcutCandidate === (quickAddShortcut.shortcut ?? null) || quickAddShortcut.pending === true) shortcutCandidate = status.shortcut ?? null;
  quickAddShortcut = status;
  const element = document.getElementById("quick-add-error");
  const error = statusError(status);
  if (error) {
    const text = error.message;
    if (dismissedTexts.get(element) !== text) errorText(element, error);
  } else messageText(element, "");
  document.getElementById("quick-add-feedback").textContent = "";
  const field = document.getElementById("quick-add-chord");
  if (error) field.setAttribute("aria-invalid", "true");
  else field.removeAttribute("aria-invalid");
  renderQuickAddShortcut();
}

export function installQuickAddShortcut() {
  if (!document.getElementById("desktop-quick-add")) return;
  const initial = bootstrap?.hostInfo?.quickAddShortcut;
  if (initial && typeof initial === "object") {
    quickAddShortcut = initial;
    shortcutCandidate = initial.shortcut ?? null;
  }
  addEventListener("keydown", recordChord, true);
  document.getElementById("quick-add-save").addEventListener("click", () => saveQuickAddShortcut(shortcutCandidate));
  document.getElementById("quick-add-reset").addEventListener("click", resetQuickAddShortcut);
  document.getElementById("quick-add-disable").addEventListener("click", () => saveQuickAddShortcut(null));
  addEventListener("orvel:quick-add-shortcut", (event) => receiveQuickAddShortcut(event.detail));
  addEventListener("orvel:locale", renderQuickAddShortcut);
  renderQuickAddShortcut();
}
