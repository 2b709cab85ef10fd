// The entry dock: opening and closing the composer, editing a task in its
// row, the discard dialog, keeping text as a separate draft, and the keys.

import { hasDraftContent, sameDraft } from "../../rules/index.js";
import { COARSE_POINTER, action } from "../dom.js";
import { oneLine } from "../format.js";
import { focusTitle } from "../hooks.js";
import { renderEntryLists } from "../settings/lists.js";
import { blankDraft, submitDraftConflictReview, taskDraft, untouchedEntry } from "../host/model.js";
import { animateEntrySurface } from "./morph.js";
import { updateNativeEntrySurface, withNativeSaveBarrier } from "../host/native.js";
import { storageMessage } from "../host/notice.js";
import { forgetKeyboardTracking, publishViewport } from "./onscreen.js";
import { closeRepeatListbox } from "./repeat.js";
import { errorText, localisedError, requestRuntime, runtimeQueue } from "../host/requests.js";
import { rowClick, rowKeydown } from "../list/rows.js";
import { changed, currentDraft, flushDraft, keepAsNewDraft, persist, receiveOwnSnapshot, saveCurrent } from "../host/save.js";
import { focusTask } from "../list/selection.js";
import { beginEdit, closeEntry, composeDraft, composer, composing, detailsOpen, draftOriginal, editing, endConflictReview, endEdit, entryOpen, forgetEntryListChoice, openEntry, resetEntry } from "../state/dock.js";
import { closeNativeEntry, entryHandoffs } from "../state/host.js";
import { settleSpeech, speech } from "../state/voice.js";
import { copy, knownDrafts, savingTask, taskById } from "../state/workspace.js";
import { revealCompletedPreview, toggleAllCompleted, toggleArchivedCompleted, togglePreviousTasks } from "../list/tasks.js";
import { updateEditorMeta, updatePinTool } from "./tools.js";
import { probe } from "../probe.js";
import { redrawTasks } from "../state/redraw.js";
import { holdKeys, installTypeAhead } from "./typeahead.js";

let discardCopy = null;
let entryActionDismisses = null;

export async function startEntry(dictate = false) {
  if (composing || savingTask) return;
  const release = holdKeys();
  try {
    await openNow(dictate);
  } finally {
    release();
  }
}

async function openNow(dictate) {
  if (editing && !(await dismissEditor())) return;
  if (!entryOpen) {
    if (untouchedEntry()) {
      composeDraft(blankDraft());
    }
    openEntry();
    changed();
    redrawTasks(null, true);
  }
  if (dictate) {
    const button = document.getElementById("dictate");
    button.focus({ preventScroll: true });
    button.click();
  } else focusTitle();
}

export function focusEntry() {
  if (entryOpen || editing) {
    focusTitle();
    return;
  }
  const target = hasDraftContent(composer) ? "resume-entry" : "open-entry";
  document.getElementById(target)?.focus({ preventScroll: true });
}

export async function dismissEditor() {
  probe("dismiss");
  if (composing || savingTask) return false;
  closeRepeatListbox();
  if (editing) return saveCurrent(false);
  if (!entryOpen) return true;
  settleSpeech();
  // A draft closed without text keeps no schedule: a day that a dictation
  // or a tool set left with the text, and must not ride into the next entry.
  if (!hasDraftContent(composer) && !speech) composeDraft({ ...blankDraft(), id: composer.id, listId: composer.listId }, draftOriginal);
  if (!(await persist())) return false;
  closeEntry();
  updateEntryDock();
  closeNativeEntry();
  return true;
}

export async function editTask(task, textFocus = true) {
  if (savingTask || !task) return;
  if (editing?.id === task.id) {
    if (textFocus) focusTitle();
    else focusTask(task.id);
    return;
  }
  // Closing what is open may wait for a save; keys typed meanwhile belong to
  // the editor that opens, not to the composer being put away.
  const release = holdKeys();
  try {
    await openEditor(task, textFocus);
  } finally {
    release();
  }
}

async function openEditor(task, textFocus) {
  if (!(await dismissEditor())) return;
  const current = taskById(task.id);
  if (!current) return;
  beginEdit(current, taskDraft(current));
  changed();
  redrawTasks(null, true);
  if (textFocus) focusTitle();
  else focusTask(current.id);
  revealEditor();
}

// An editor opened near the window's edge is brought fully into view: now,
// and again once its row has grown to the editor's height (while the row
// grows the page is shorter, and the scroll position may be held back).
function revealEditor() {
  const form = document.getElementById("task-form");
  const reveal = () => {
    if (editing && form.closest("li.task")) form.scrollIntoView({ block: "nearest", behavior: "instant" });
  };
  reveal();
  requestAnimationFrame(() => {
    const row = form.closest("li.task");
    const growing = row ? row.getAnimations({ subtree: true }).filter((animation) => Number.isFinite(animation.effect?.getComputedTiming().endTime)) : [];
    if (growing.length) Promise.allSettled(growing.map((animation) => animation.finished)).then(reveal);
  });
}

export function updateVisibility() {
  const details = document.getElementById("task-details");
  details.hidden = false;
  details.inert = !detailsOpen;
  if (detailsOpen) details.removeAttribute("aria-hidden");
  else details.setAttribute("aria-hidden", "true");
  const form = document.getElementById("task-form");
  form.classList.toggle("expanded", entryOpen || Boolean(editing));
  document.getElementById("submit-entry").hidden = Boolean(editing);
  updatePinTool();
  document.getElementById("dictate").hidden = Boolean(editing);
  document.getElementById("task-title-label").textContent = OrvelI18n.t(editing ? "Task title" : "New task");
  updateEditorMeta();
  updateEntryDock();
}

export function updateEntryDock() {
  const dock = document.getElementById("entry-dock");
  if (!dock || !composer) return;
  const draft = composer;
  const content = hasDraftContent(draft);
  dock.classList.toggle("open", entryOpen);
  dock.classList.toggle("has-draft", content);
  document.getElementById("entry-position").inert = Boolean(editing);
  const home = document.getElementById("composer-home");
  const actions = document.getElementById("entry-actions");
  home.inert = !entryOpen && !editing;
  actions.inert = entryOpen;
  if (entryOpen) {
    home.removeAttribute("aria-hidden");
    actions.setAttribute("aria-hidden", "true");
  } else {
    home.setAttribute("aria-hidden", "true");
    actions.removeAttribute("aria-hidden");
  }
  document.getElementById("open-entry").hidden = content;
  document.getElementById("resume-entry").hidden = !content;
  const discard = document.getElementById("discard-draft");
  discard.hidden = !content;
  discard.disabled = Boolean(speech) || savingTask || entryHandoffs > 0;
  const preview = [draft.title, draft.description, draft.transcript].map((text) => oneLine(text ?? "")).find(Boolean) ?? "";
  document.getElementById("draft-preview").textContent = preview;
  for (const id of ["open-entry", "resume-entry", "open-dictation"]) document.getElementById(id).setAttribute("aria-expanded", String(entryOpen));
  renderEntryLists();
  updateNativeEntrySurface();
  updateEntryAction();
  if (!entryOpen && !editing) forgetKeyboardTracking();
  sizeEntry();
}

let sizeFrame = 0;

// Measured once per frame, after the page's writes.
// On a touch screen an empty entry's send button closes the entry instead.
function updateEntryAction(force = false) {
  const button = document.getElementById("submit-entry");
  const dismisses = matchMedia(COARSE_POINTER).matches && !editing && !hasDraftContent(composer) && !speech;
  if (!force && dismisses === entryActionDismisses) return;
  entryActionDismisses = dismisses;
  const [label, tooltip, iconName] = dismisses ? ["Dismiss empty task", "Dismiss empty task", "close"] : ["Add task", "Add task (Enter)", "send"];
  button.type = dismisses ? "button" : "submit";
  button.dataset.i18nAriaLabel = label;
  button.dataset.i18nTitle = tooltip;
  button.setAttribute("aria-label", OrvelI18n.t(label));
  button.title = OrvelI18n.t(tooltip);
  button.querySelector("use")?.setAttribute("href", `#${iconName}-icon`);
}

function dismissEmptyEntry() {
  if (!entryActionDismisses) return;
  dismissEditor().then((closed) => {
    if (closed) focusEntry();
  });
}

export function sizeEntry() {
  if (!sizeFrame) sizeFrame = requestAnimationFrame(measureEntry);
}

function measureEntry() {
  sizeFrame = 0;
  const position = document.getElementById("entry-position");
  const form = document.getElementById("task-form");
  if (!position || !form) return;
  publishViewport();
  // On the dock itself, whose style registers it as not inherited:
  // WebKitGTK keeps memory for every change of a custom property that
  // reaches a styled subtree, and this one changes with each opening and
  // closing of the composer.
  if (form.parentElement?.id === "composer-home") document.getElementById("entry-dock").style.setProperty("--entry-height", `${form.offsetHeight}px`);
  animateEntrySurface();
}

function openDiscardDialog() {
  discardCopy = copy(composer);
  document.getElementById("discard-draft-error").textContent = "";
  const dialog = document.getElementById("discard-draft-dialog");
  dialog.inert = false;
  dialog.showModal();
}

async function discardDraft() {
  const dialog = document.getElementById("discard-draft-dialog");
  const errorLine = document.getElementById("discard-draft-error");
  await withNativeSaveBarrier(async () => {
    if (speech || savingTask || editing || entryHandoffs > 0 || composing) return;
    try {
      if (!(await flushDraft())) throw localisedError(storageMessage || "The draft is still being saved. Wait for it to finish, then try again.");
      await runtimeQueue;
      if (!sameDraft(composer, discardCopy)) throw localisedError("This draft changed. Close this message and review it before discarding it.");
      if (!draftOriginal || !sameDraft(draftOriginal, discardCopy)) throw localisedError("The saved draft changed. Close this message and review it before discarding it.");
      const original = draftOriginal;
      receiveOwnSnapshot(await requestRuntime({ op: "discard_draft", original }));
      composeDraft(knownDrafts[0] ? copy(knownDrafts[0]) : blankDraft(), knownDrafts[0] ? copy(knownDrafts[0]) : null);
      discardCopy = null;
      forgetEntryListChoice();
      resetEntry(false);
      dialog.close();
      changed();
      redrawTasks(null, true);
    } catch (error) {
      errorText(errorLine, error);
    }
  });
  if (!dialog.open) focusEntry();
}

export function showRecoverEntry(shown) {
  const button = document.getElementById("recover-entry");
  if (button) button.hidden = !shown;
}

async function recoverEntry() {
  if (savingTask) return;
  const old = currentDraft();
  endEdit();
  const saved = keepAsNewDraft(old);
  openEntry();
  redrawTasks(null, true);
  focusTitle();
  await saved;
}

function dockKey(event) {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey || event.isComposing) return;
  if (document.querySelector("dialog[open]")) return;
  const key = event.key.toLowerCase();
  if (key !== "n" && key !== "d") return;
  event.preventDefault();
  event.stopPropagation();
  if (event.repeat) return;
  if (key === "n") startEntry();
  else if (entryOpen) document.getElementById("dictate")?.click();
  else startEntry(true);
}

export function installDock() {
  installTypeAhead();
  document.getElementById("open-entry").addEventListener("click", () => startEntry());
  document.getElementById("resume-entry").addEventListener("click", () => startEntry());
  document.getElementById("open-dictation").addEventListener("click", () => startEntry(true));
  document.getElementById("discard-draft").addEventListener("click", openDiscardDialog);
  document.getElementById("discard-draft-action").addEventListener("click", discardDraft);
  document.getElementById("submit-entry").addEventListener("click", dismissEmptyEntry);
  matchMedia(COARSE_POINTER).addEventListener("change", () => updateEntryAction());
  document.getElementById("task-form").addEventListener("submit", (event) => {
    event.preventDefault();
    saveCurrent();
  });
  const recover = action(OrvelI18n.t("Keep this text as a separate draft"), recoverEntry, "ghost");
  recover.id = "recover-entry";
  recover.dataset.i18n = "Keep this text as a separate draft";
  recover.hidden = true;
  // After the notice's own Help and Dismiss controls.
  const entryNotice = document.getElementById("entry-notice");
  (entryNotice.nextElementSibling?.classList.contains("message-actions") ? entryNotice.nextElementSibling : entryNotice).after(recover);
  for (const button of document.querySelectorAll("[data-close]")) {
    button.addEventListener("click", () => document.getElementById(button.dataset.close)?.close());
  }
  document.getElementById("draft-conflict-form").addEventListener("submit", submitDraftConflictReview);
  document.getElementById("draft-conflict-review").addEventListener("close", () => {
    endConflictReview();
  });
  document.getElementById("previous-tasks").addEventListener("click", togglePreviousTasks);
  document.getElementById("show-all-completed").addEventListener("click", toggleAllCompleted);
  document.getElementById("show-archived-completed").addEventListener("click", toggleArchivedCompleted);
  document.getElementById("completed-today-tasks").addEventListener("focusin", revealCompletedPreview);
  const scroll = document.getElementById("task-scroll");
  scroll.addEventListener("click", rowClick);
  scroll.addEventListener("keydown", rowKeydown);
  addEventListener("keydown", dockKey, true);
  addEventListener("resize", sizeEntry);
  globalThis.visualViewport?.addEventListener("resize", sizeEntry);
  globalThis.visualViewport?.addEventListener("scroll", sizeEntry);
  matchMedia("(pointer: coarse)").addEventListener("change", sizeEntry);
  new ResizeObserver(() => sizeEntry()).observe(document.getElementById("task-form"));
}
