// How changes leave the page: the draft autosave with its save queue and
// three-way acknowledgement, task commands, field limits, undo and redo.

import { DESCRIPTION_BYTES, TITLE_BYTES, duePreset, editorTimestamp, hasDraftContent, localInput, mergeAcknowledged, sameDraft, taskSections, utf8Length } from "../../rules/index.js";
import { dismissEditor, focusEntry } from "../hooks.js";
import { dayClearedNow, playCompletionSound, prepareCompletionSound } from "../list/melody.js";
import { blankDraft, loadSnapshot, openDraftConflictReview, pullSnapshot, taskDraft, untouchedEntry } from "./model.js";
import { notice, noticeMessage, setStorageMessage, storageMessage } from "./notice.js";
import { GUIDANCE, applyDeferredSnapshot, nativePresentation, requestRuntime, runtimePending, runtimeQueue, taskTarget, trackUsage, updateTaskCommand } from "./requests.js";
import { beginEdit, cancelDraftSave, closeEntry, composeDraft, composer, composing, draftOriginal, draftSaved, draftTimer, editing, editorBaseline, endEdit, entryOpen, keepEntry, resetEntry, richEditor, scheduleDraftSave, titleEditor, whenComposed } from "../state/dock.js";
import { keepSelected, selectedTasks } from "../state/selection.js";
import { clearFinishing, copy, countEdit, currentDraftConflict, draftKey, finishTask, finishing, knownDraft, pageId, recountCompletionSequence, revision, savingEnded, savingStarted, savingTask, settleListWork, snapshotRows, stopFinishing, taskById, tasks, undoListId, workspaceCursor } from "../state/workspace.js";
import { showDateTools } from "../dock/toolmenus.js";
import { weekStart } from "../state/settings.js";
import { acceptedTranscripts, dictatedDraftSaved, settleSpeech, speech } from "../state/voice.js";
import { flyInTask, offerRecovery, redrawDock, redrawEditors, redrawLists, redrawTasks } from "../state/redraw.js";
import { closeNativeEntry } from "../state/host.js";
import { holdKeys } from "../dock/typeahead.js";

const AUTOSAVE_DELAY = 300;
const FINISHING_TIME = 400;
const CAPTURED_DICTATION = "Insert or dismiss the captured dictation before submitting.";
const INVALID_DUE = "Choose a valid date and time.";
const TASK_GONE = "This task no longer exists. Your text can be kept as a separate draft.";
const WAIT_FOR_DICTATION = "Wait for dictation to finish before saving.";
const DRAFT_KEPT = "This draft was published or removed elsewhere. Your unsaved changes are kept as a new draft.";

const queuedDraftSaves = new Set();
export const pendingDraftReceipts = new Map();
// The fresh look at the workspace after a refused draft save, and the save
// of the edits it kept apart; a flush waits for both.
let refusalLook = null;
let keptSave = null;

// A save of the composer while its dictation runs waits for the words.
function dictationHoldsSave() {
  if (!speech || editing) return false;
  settleSpeech();
  notice(WAIT_FOR_DICTATION);
  return true;
}

export function currentDraft() {
  return editing ? editing.draft : composer;
}

export function changed() {
  countEdit();
  if (noticeMessage && noticeMessage !== (storageMessage ? OrvelI18n.t(storageMessage) : "")) notice();
  redrawDock();
  if (entryOpen && !editing) {
    clearTimeout(draftTimer);
    scheduleDraftSave(() => persist(), AUTOSAVE_DELAY);
  }
}

export async function flushDraft() {
  if (composing) return false;
  if (editing) return saveCurrent(false);
  const unsaved = hasDraftContent(composer) || hasDraftContent(draftOriginal) ? !sameDraft(composer, draftOriginal) : false;
  if (draftTimer || speech || storageMessage || runtimePending > 0 || unsaved) {
    settleSpeech();
    const before = revision;
    refusalLook = null;
    keptSave = null;
    let saved = await persist();
    // Refused because the draft went elsewhere: the edits were kept as a new
    // draft, so a close or quit is not held back by a save that cannot succeed.
    if (!saved && refusalLook) {
      await refusalLook;
      if (keptSave) saved = await keptSave;
    }
    await runtimeQueue;
    return saved && revision === before;
  }
  return true;
}

// Brings `working` to the workspace's stored values of the keys it did not
// change since `captured` was sent; returns the original for its next save.
function acknowledgeDraft(working, captured, canonical) {
  const { original, changed: moved } = mergeAcknowledged(working, captured, canonical);
  if (moved && working === currentDraft() && (entryOpen || editing)) redrawEditors(working);
  return original;
}

// The composer becomes a copy of `old` under a new id, taking the receipt of
// any dictation that `old` still owed; the save of it as a new draft.
export function keepAsNewDraft(old) {
  const key = draftKey(old);
  const receipt = pendingDraftReceipts.get(key);
  pendingDraftReceipts.delete(key);
  const fresh = { ...copy(old), id: crypto.randomUUID() };
  composeDraft(fresh);
  return persistRecovered(fresh, receipt);
}

// A draft kept apart from the text it came from: saved as new, then its
// original is what the host holds of it.
async function persistRecovered(fresh, receipt) {
  const saved = await persist(fresh, receipt?.session ?? null, null, receipt?.activation ?? false);
  if (saved) draftSaved(knownDraft(fresh) ? copy(knownDraft(fresh)) : copy(fresh));
  return saved;
}

// Whether the draft the composer was last saved as is gone from the
// workspace: published, moved or discarded by another window or process.
function composerOrphaned() {
  if (editing || !draftOriginal || knownDraft(draftOriginal)) return false;
  if (!keptDraft(draftOriginal) && !keptDraft(composer)) return false;
  const key = draftKey(composer);
  return ![...queuedDraftSaves].some((write) => write.key === key);
}

// After a snapshot: a composer whose draft went elsewhere lets it go when
// it holds nothing beyond what was stored, as after a publish (`selected`
// is the workspace's draft, if any); its unsaved edits become a draft of
// their own, since no save against the vanished original can succeed.
// "reload" when the editors must load the new composer, "kept" when the
// edits stay in them as the new draft, null when the draft is still there;
// either of the first two means the composer is settled for this snapshot.
export function releaseVanishedDraft(selected) {
  if (!composerOrphaned()) return null;
  cancelDraftSave();
  setStorageMessage("");
  offerRecovery(false);
  if (sameDraft(composer, draftOriginal)) {
    const draft = selected ? copy(selected) : blankDraft();
    composeDraft(draft, copy(knownDraft(draft)));
    resetEntry(nativePresentation === "quick-add");
    notice();
    keptSave = Promise.resolve(true);
    return "reload";
  }
  // The editors keep their text and caret; only the draft they write to is new.
  notice(DRAFT_KEPT);
  keptSave = keepAsNewDraft(composer);
  return "kept";
}

// Whether the workspace holds something of this draft: text, or a choice
// made by hand that a blank draft must still overwrite.
function keptDraft(draft) {
  return hasDraftContent(draft) || Boolean(draft && (draft.manualDue || draft.manualRepeat || draft.manualAlarm || draft.manualDescription));
}

export function persist(draft = composer, transcriptSession = null, originalOverride = undefined, activation = false) {
  cancelDraftSave();
  const key = draftKey(draft);
  const queued = [...queuedDraftSaves].some((write) => write.key === key);
  if (
    draft === composer &&
    untouchedEntry() &&
    !transcriptSession &&
    !pendingDraftReceipts.has(key) &&
    originalOverride === undefined &&
    !queued &&
    !keptDraft(knownDraft(draft))
  ) {
    return Promise.resolve(true);
  }
  return persistWith(draft, key, transcriptSession, originalOverride, activation);
}

async function persistWith(draft, key, transcriptSession, originalOverride, activation) {
  const older = pendingDraftReceipts.get(key);
  if (transcriptSession && older && older.session !== transcriptSession) {
    if (!(await persistWith(draft, key, null, originalOverride, false))) return false;
  }
  const captured = copy(draft);
  const receipt0 = pendingDraftReceipts.get(key);
  if (!transcriptSession && !receipt0 && currentDraftConflict(draft) && sameDraft(draft, draft === composer ? draftOriginal : originalOverride)) {
    setStorageMessage("");
    offerRecovery(false);
    return true;
  }
  if (transcriptSession) pendingDraftReceipts.set(key, { session: transcriptSession, activation });
  const receipt = pendingDraftReceipts.get(key);
  const write = { key, source: draft, draft: captured, original: originalOverride !== undefined ? originalOverride : draftOriginal };
  if (originalOverride === undefined) queuedDraftSaves.add(write);
  try {
    await requestRuntime(
      () => {
        const command = { op: "save_draft", draft: captured, original: write.original };
        if (receipt && !acceptedTranscripts.has(receipt.session)) command.transcript_session = receipt.session;
        return command;
      },
      async (answer) => {
        queuedDraftSaves.delete(write);
        receiveOwnSnapshot(answer);
        if (composing) await whenComposed();
        const canonical = knownDraft(captured) ?? captured;
        for (const other of queuedDraftSaves) {
          if (other.key !== key) continue;
          other.original = acknowledgeDraft(other.draft, other.source === draft ? captured : (other.original ?? captured), canonical);
        }
        if (composer.id === captured.id && composer.listId === captured.listId) {
          draftSaved(acknowledgeDraft(composer, draft === composer ? captured : (draftOriginal ?? write.original ?? captured), canonical));
        }
      },
    );
    if (receipt) {
      if (receipt.activation) await requestRuntime({ op: "ack_activation", activation_id: receipt.session });
      else requestRuntime({ op: "ack_transcript", session_id: receipt.session }).catch((error) => notice(error));
      if (pendingDraftReceipts.get(key) === receipt) pendingDraftReceipts.delete(key);
    }
    setStorageMessage("");
    offerRecovery(false);
    redrawLists();
    return true;
  } catch (error) {
    queuedDraftSaves.delete(write);
    setStorageMessage(error?.translationKey ?? GUIDANCE.saving[0]);
    offerRecovery(true);
    notice();
    // The refusal may come from a change made elsewhere that this page has
    // not heard of yet: a fresh snapshot shows it.
    if (draft === composer) refusalLook = pullSnapshot(workspaceCursor);
    return false;
  }
}

// A snapshot answered to this page's own command: taken in at once.
export function receiveOwnSnapshot(answer) {
  if (answer && typeof answer === "object" && (Object.hasOwn(answer, "lists") || Object.hasOwn(answer, "baseCursor"))) loadSnapshot(answer);
}

export async function commitTasks(command) {
  try {
    receiveOwnSnapshot(await requestRuntime(command));
    setStorageMessage("");
    redrawLists();
    return true;
  } catch (error) {
    if (command.op === "update_task") offerRecovery(true);
    notice(error);
    return false;
  }
}

function fieldFailure(message, field, inEditor) {
  if (inEditor && field) {
    field.setAttribute("aria-invalid", "true");
    field.setAttribute("aria-describedby", "notice");
    // The date and time fields live in a menu that is usually closed.
    if (field.closest(".tool-menu")) showDateTools(field);
    else field.focus();
  }
  notice(message);
  return null;
}

function taskFields(draft, original = null, inEditor = false) {
  const titleField = document.getElementById("task-title");
  if (draft.transcript?.trim()) return fieldFailure(CAPTURED_DICTATION, null, inEditor);
  const title = String(draft.title ?? "").trim();
  if (!title) return fieldFailure("Write a task title before saving.", titleField, inEditor);
  if (utf8Length(title) > TITLE_BYTES) return fieldFailure("This title is too long. Shorten it before saving. Your text has not been discarded.", titleField, inEditor);
  if (utf8Length(draft.description) > DESCRIPTION_BYTES) {
    return fieldFailure("This description is too long. Shorten it before saving. Your text has not been discarded.", document.getElementById("description-editor"), inEditor);
  }
  const due = editorTimestamp(draft.due, original?.due);
  if (due === null || localInput(due) !== draft.due) {
    const dateField = document.getElementById("due");
    return fieldFailure(INVALID_DUE, dateField?.value ? document.getElementById("due-time") : dateField, inEditor);
  }
  const cadenceDue = original && original.repeat !== "none" && original.repeat === draft.repeat ? (original.cadenceDue ?? original.due) : null;
  return { listId: draft.listId, title, description: draft.description ?? "", due, repeat: draft.repeat, alarm: draft.alarm, cadenceDue };
}

function setFormBusy(busy) {
  const form = document.getElementById("task-form");
  if (busy) savingStarted();
  else savingEnded();
  document.getElementById("submit-entry").disabled = busy;
  if (busy) form.setAttribute("aria-busy", "true");
  else form.removeAttribute("aria-busy");
  form.inert = busy;
}

export async function saveCurrent(focus = true, another = false, keepOpen = false) {
  if (composing || savingTask || dictationHoldsSave()) return false;
  const release = holdKeys();
  try {
    return await saveNow(focus, another, keepOpen);
  } finally {
    release();
  }
}

async function saveNow(focus, another, keepOpen) {
  if (currentDraft().transcript?.trim()) {
    notice(CAPTURED_DICTATION);
    return false;
  }
  if (!editing && !hasDraftContent(composer)) {
    if (!another && !(await dismissEditor())) return false;
    if (focus) focusEntry();
    return true;
  }
  if (!editing && currentDraftConflict()) {
    openDraftConflictReview();
    return false;
  }
  const draft = copy(currentDraft());
  const original = editing ? taskById(editing.id) : null;
  const capturedRevision = revision;
  if (editing && !original) {
    notice(TASK_GONE);
    offerRecovery(true);
    return false;
  }
  const wasEditing = editing;
  savingStarted();
  try {
    const fields = taskFields(draft, original, true);
    if (!fields) return false;
    setFormBusy(true);
    let command;
    if (!editing) {
      if (!(await persist())) return false;
      command = { op: "publish_draft", draft: copy(knownDraft(draft) ?? draft) };
      flyInTask(pageId(draft.listId, draft.id));
    } else {
      command = updateTaskCommand(original, draft, editing.original);
    }
    if (!(await commitTasks(command))) return false;
    const savedId = editing ? editing.id : pageId(draft.listId, draft.id);
    if (!editing) trackUsage("added_task");
    if (!editing && dictatedDraftSaved(draft.id)) trackUsage("dictated_task");
    if (revision !== capturedRevision || keepOpen) {
      const saved = taskById(savedId);
      if (!saved) {
        notice("This task changed elsewhere. Your latest text is still open.");
        return false;
      }
      const latest = copy(currentDraft());
      const next = taskDraft(saved);
      mergeAcknowledged(latest, draft, next);
      beginEdit(saved, { ...latest, id: saved.taskId, listId: saved.listId });
      if (!wasEditing) {
        composeDraft(blankDraft());
        closeEntry();
      }
      redrawTasks(null, !wasEditing);
      notice();
      return true;
    }
    if (!wasEditing) composeDraft(blankDraft());
    endEdit();
    if (another) keepEntry();
    else closeEntry();
    offerRecovery(false);
    // The form takes the focus only once it is no longer busy.
    setFormBusy(false);
    changed();
    redrawTasks(null, true);
    const row = document.querySelector(`li.task[data-task="${CSS.escape(savedId)}"]`);
    if (!wasEditing && !row && taskById(savedId)) document.getElementById("task-selection-status").textContent = OrvelI18n.t("Task added. The current filters hide it.");
    if (focus) {
      if (wasEditing && row) row.focus();
      else focusEntry();
    }
    if (!another) closeNativeEntry();
    return true;
  } catch (error) {
    notice(error);
    return false;
  } finally {
    setFormBusy(false);
    redrawDock();
    setTimeout(applyDeferredSnapshot, 0);
  }
}

function batchCommand(targets, command, value) {
  switch (command) {
    case "delete":
      return { op: "delete_tasks", targets };
    case "pin":
      return { op: "set_pinned", targets, pinned: value };
    case "repeat":
      return { op: "set_recurrence", targets, repeat: value };
    case "date":
      return { op: "set_reminder", targets, due: typeof value === "number" ? value : duePreset(value, Date.now(), weekStart) };
    case "alarm":
      return { op: "set_alarm", targets, alarm: value };
    default:
      return { op: "set_task_status", targets, status: command };
  }
}

export async function changeTasks(ids, command, value = null, focusNext = false, swiped = false) {
  if (composing || savingTask) return false;
  settleSpeech();
  const wanted = ids.map(taskById);
  if (wanted.some((row) => !row)) return false;
  if (editing) {
    const original = taskById(editing.id);
    if (!original) {
      notice("This task no longer exists. Copy the draft before closing it.");
      return false;
    }
    if (!taskFields(editing.draft, original, true)) return false;
    if (!(await commitTasks(updateTaskCommand(original, editing.draft, editing.original)))) return false;
  }
  const wantedIds = new Set(ids);
  const targets = tasks.filter((row) => wantedIds.has(row.id)).map(taskTarget);
  const before = wanted;
  if (command === "completed" || command === "open") prepareCompletionSound();
  if (!(await commitTasks(batchCommand(targets, command, value)))) return false;
  if (command === "completed" && before.some((old) => old.completedAt == null)) playCompletionSound(1, dayClearedNow());
  else if (command === "open" && before.some((old) => old.completedAt != null)) playCompletionSound(-1);
  if (command === "completed") {
    for (const old of before) {
      const now = taskById(old.id);
      if (now?.completedAt != null && !now.cancelled && (old.completedAt == null || old.cancelled)) trackUsage("completed_task");
    }
  }
  recountCompletionSequence();
  const sections = command === "completed" ? taskSections(before, Date.now(), new Map(), weekStart) : null;
  for (const old of before) {
    const now = taskById(old.id);
    if (!now || now.completedAt == null) stopFinishing(old.id);
    else if (sections && !swiped && (old.completedAt == null || finishing.has(old.id))) {
      const group = ["pinned", "today", "week", "later"].find((name) => sections[name].includes(old));
      const entry = { group: group ?? "today", due: old.due, started: Date.now() };
      finishTask(old.id, entry);
      setTimeout(() => {
        if (finishing.get(old.id) !== entry) return;
        stopFinishing(old.id);
        redrawTasks();
      }, FINISHING_TIME);
    }
  }
  const closedEdit = Boolean(editing);
  if (editing) {
    endEdit();
    changed();
  }
  redrawTasks(swiped ? ids[0] : null, closedEdit);
  if (focusNext) {
    const next = document.querySelector("#task-scroll li.task:not(.is-finished):not([hidden])");
    if (next) next.focus();
    else focusEntry();
  }
  return true;
}

function finishedAs(row, cancelled) {
  return row.completedAt != null && row.cancelled === cancelled;
}

export function completeTask(id, cancelled = false, focusNext = false, swiped = false) {
  const row = taskById(id);
  if (!row) return Promise.resolve(false);
  return changeTasks([id], finishedAs(row, cancelled) ? "open" : cancelled ? "cancelled" : "completed", null, focusNext, swiped);
}

export function finishSelectedTasks(id, cancelled = false) {
  if (selectedTasks.size === 0) return completeTask(id, cancelled);
  const ids = tasks.filter((row) => selectedTasks.has(row.id)).map((row) => row.id);
  const all = ids.every((selected) => finishedAs(taskById(selected), cancelled));
  return changeTasks(ids, all ? "open" : cancelled ? "cancelled" : "completed");
}

export async function toggleTaskPin(id) {
  const row = taskById(id);
  if (!row) return false;
  const done = await changeTasks([id], "pin", !row.pinned);
  const element = document.querySelector(`li.task[data-task="${CSS.escape(id)}"]`);
  (element?.querySelector(".task-pin") ?? element)?.focus();
  return done;
}

export function removeTask(id, focusNext = false, swiped = false) {
  return changeTasks([id], "delete", null, focusNext, swiped);
}

export async function restoreTaskHistory(redo, expectedListId = null) {
  const stale = () => expectedListId !== null && (redo || undoListId !== expectedListId);
  if (stale()) {
    listsNotice("That deletion is no longer the latest change. Use Undo to review changes in order.");
    return false;
  }
  settleSpeech();
  if (!(await dismissEditor())) return false;
  if (stale()) {
    listsNotice("That deletion is no longer the latest change. Use Undo to review changes in order.");
    return false;
  }
  const command = expectedListId !== null ? { op: "undo_list_deletion", list_id: expectedListId } : { op: redo ? "redo" : "undo" };
  const focused = document.activeElement?.closest?.("li.task")?.dataset.task ?? null;
  if (!(await commitTasks(command))) {
    if (expectedListId !== null) listsNotice("The list could not be restored. Your current lists are unchanged.");
    return false;
  }
  settleListWork();
  keepSelected((id) => snapshotRows.has(id), { moveAnchor: true });
  recountCompletionSequence();
  clearFinishing();
  endEdit();
  changed();
  redrawLists();
  redrawTasks(null, true);
  const target = (focused && document.querySelector(`li.task[data-task="${CSS.escape(focused)}"]`)) || document.querySelector("li.task.is-selected");
  if (target) target.focus();
  else focusEntry();
  return true;
}

export function listsNotice(key) {
  const element = document.getElementById("sheet-notice");
  if (element) element.textContent = OrvelI18n.t(key);
}

export function inTextField(target) {
  if (!(target instanceof Element)) return false;
  if (target.isContentEditable || target.tagName === "TEXTAREA" || target.tagName === "SELECT") return true;
  return target.tagName === "INPUT" && !["checkbox", "radio"].includes(target.type);
}

function editorHasHistory(editor, redo, baseline) {
  if (!editor) return false;
  return redo ? editor.canRedo : editor.canUndo || editor.getContent() !== baseline;
}

export function undoKey(event) {
  const modifier = event.ctrlKey || event.metaKey;
  if (!modifier || event.altKey || event.isComposing || event.key.toLowerCase() !== "z") return;
  if (event.target instanceof Element && event.target.closest("dialog[open]")) return;
  const redo = event.shiftKey;
  const active = document.activeElement;
  const editor = titleEditor?.e?.contains(active) ? titleEditor : richEditor?.e?.contains(active) ? richEditor : null;
  if (editor) {
    const baseline = editor === titleEditor ? editorBaseline?.title : editorBaseline?.description;
    if (editorHasHistory(editor, redo, baseline)) {
      event.preventDefault();
      event.stopPropagation();
      if (redo) editor.redo();
      else editor.undo();
      return;
    }
  } else if (inTextField(event.target)) return;
  event.preventDefault();
  event.stopPropagation();
  if (editing && editingChanged()) return;
  restoreTaskHistory(redo);
}

function editingChanged() {
  const draft = editing.draft;
  const original = taskDraft(editing.original);
  return Boolean(draft.transcript) || ["title", "description", "due", "repeat", "alarm"].some((key) => draft[key] !== original[key]);
}

export function finishKey(event) {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.isComposing || event.key !== "Enter") return;
  if (document.querySelector("dialog[open]")) return;
  const target = event.target instanceof Element ? event.target : null;
  const row = target?.closest("li.task");
  const inTitle = editing && titleEditor?.e?.contains(target);
  if (!inTitle && (!row || target.closest("form"))) return;
  event.preventDefault();
  event.stopPropagation();
  if (event.repeat) return;
  const id = inTitle ? editing.id : row.dataset.task;
  finishSelectedTasks(id, event.shiftKey).then((done) => {
    if (done) document.querySelector(`li.task[data-task="${CSS.escape(id)}"]`)?.focus();
  });
}
