// The page's copy of the workspace: rows, lists, settings and drafts, taken
// in from snapshots and patches with the stale check.

import { hasDraftContent, localInput, normaliseTaskOrder, reusedRow, sameCursor, uiTask, validArchive } from "../rules/index.js";
import { speech } from "./dock.js";
import { editorBaseline, focusTitle, scheduleEditorMarker } from "./editors.js";
import { receiveSnapshot } from "./host.js";
import { renderLists } from "./lists.js";
import { stopCompletionSound } from "./melody.js";
import { errorText, localisedError, requestRuntime } from "./requests.js";
import { notice } from "./save.js";
import { composer, conflictReview, detailsOpen, draftOriginal, draftTimer, editing, entryOpen, explicitEntryId, setComposer, setConflictReview, setDetailsOpen, setDraftOriginal, setDraftTimer, setEntryOpen } from "./state/dock.js";
import { selectedTasks, selectionAnchor, setSelectionAnchor } from "./state/selection.js";
import { completionSounds, setCompletionSounds, setShakeUndo, setSingleKeyShortcuts, setStatisticsPreference, setVoice, setWeekStart, shakeUndo, statisticsPreference, voice, weekStart } from "./state/settings.js";
import { activeListId, archivedTasks, canUndo, completionSequence, customTaskOrder, draftConflicts, knownDrafts, lists, setActiveListId, setArchiveIndex, setArchivedTasks, setCanUndo, setCompletionSequence, setCustomTaskOrder, setDraftConflicts, setKnownDrafts, setLists, setSnapshotRows, setTaskSort, setTasks, setUndoListId, setWorkspaceCursor, setWorkspaceRevision, snapshotRows, taskSort, tasks, undoListId, workspaceCursor, workspaceRevision } from "./state/workspace.js";
import { make, renderTasks, renderedRows } from "./tasks.js";

export const LIST_COLOURS = [
  ["Green", "#0f936a"],
  ["Blue", "#3874ed"],
  ["Gold", "#e6a51a"],
  ["Purple", "#a549e1"],
  ["Coral", "#ef7557"],
  ["Indigo", "#6556e8"],
  ["Olive", "#8fad23"],
  ["Teal", "#169caf"],
];
const ARCHIVE_LIMIT = 5000;
const CONFLICT_LABELS = {
  title: "Title",
  description: "Description",
  transcript: "Captured speech",
  due: "Scheduled time",
  repeat: "Repeat",
  alarm: "Reminders",
  manualDue: "Use the chosen time",
  manualDescription: "Use the written description",
  manualRepeat: "Use the chosen repeat",
  manualAlarm: "Use the chosen reminder setting",
};

let entryDefaults = { listId: null, alarm: "on", repeat: "none" };
export let serviceEnvironment = null;
// Whether the native side runs in development, where the local development
// server's links are trusted too; this desktop's workspace never says so.
export let development = false;
export let accountIdentity = null;
export let accountEpoch = 0;
export let acceptedTranscripts = new Set();
export let finishing = new Map();

export function copy(value) {
  return value == null ? value : { ...value };
}

export function pageId(listId, taskId) {
  return `${listId}:${taskId}`;
}

export function taskById(id) {
  return snapshotRows.get(id) ?? null;
}

export function draftKey(draft) {
  return `${draft.listId}:${draft.id}`;
}

export function knownDraft(draft) {
  return knownDrafts.find((known) => known.id === draft?.id && known.listId === draft?.listId) ?? null;
}

export function blankDraft() {
  return {
    id: crypto.randomUUID(),
    listId: entryDefaults.listId,
    title: "",
    description: "",
    transcript: "",
    due: localInput(Date.now()),
    repeat: entryDefaults.repeat,
    alarm: entryDefaults.alarm,
    manualDue: false,
    manualDescription: false,
    manualRepeat: false,
    manualAlarm: false,
  };
}

function untouchedEntryFields() {
  return (
    !hasDraftContent(composer) &&
    !speech &&
    !hasDraftContent(draftOriginal) &&
    !composer.manualDue &&
    !composer.manualDescription &&
    !composer.manualRepeat &&
    !composer.manualAlarm
  );
}

export function untouchedEntry() {
  return untouchedEntryFields() && composer.id !== explicitEntryId;
}

export function currentDraftConflict(draft = composer) {
  return draftConflicts.find((conflict) => conflict.id === draft?.id && conflict.listId === draft?.listId) ?? null;
}

export function rebuildArchiveIndex() {
  setArchiveIndex(new Map(archivedTasks.map((entry) => [pageId(entry.list_id, entry.task_id), entry])));
}

function pruneArchivedTasks() {
  if (archivedTasks.length > ARCHIVE_LIMIT) setArchivedTasks(archivedTasks.slice(-ARCHIVE_LIMIT));
  rebuildArchiveIndex();
}

export function pullSnapshot(cursor) {
  return requestRuntime({ op: "snapshot", cursor }).then(receiveSnapshot, (error) => notice(error));
}

// A disconnect starts a new epoch before it is sent, so that nothing still
// in flight for the old account lands.
export function raiseAccountEpoch() {
  accountEpoch += 1;
}

function takeAccount(snapshot) {
  const environmentChanged = Object.hasOwn(snapshot, "environment") && snapshot.environment !== serviceEnvironment;
  if (!environmentChanged && !Object.hasOwn(snapshot, "account")) return false;
  const identity = snapshot.account ?? null;
  const changed = environmentChanged || identity?.id !== accountIdentity?.id || identity?.deviceId !== accountIdentity?.deviceId;
  if (Object.hasOwn(snapshot, "environment")) serviceEnvironment = snapshot.environment;
  if (changed) accountEpoch += 1;
  accountIdentity = identity;
  return changed;
}

export function loadSnapshot(snapshot) {
  if (!snapshot || typeof snapshot !== "object") return false;
  const patch = Object.hasOwn(snapshot, "baseCursor");
  if (typeof snapshot.revision === "number" && snapshot.revision < workspaceRevision && !sameCursor(snapshot.resetFrom, workspaceCursor)) {
    if (workspaceCursor && !patch) pullSnapshot(workspaceCursor);
    return false;
  }
  const alreadyApplied = patch && sameCursor(snapshot.cursor, workspaceCursor);
  if (patch && !alreadyApplied && !sameCursor(snapshot.baseCursor, workspaceCursor)) {
    pullSnapshot(null);
    return false;
  }
  setWorkspaceCursor(snapshot.cursor ?? null);
  if (typeof snapshot.revision === "number") setWorkspaceRevision(snapshot.revision);
  setCanUndo(snapshot.canUndo === true);
  setStatisticsPreference({ enabled: false, known: false, pending: false, ...(snapshot.statistics ?? {}) });
  takeAccount(snapshot);
  if (Object.hasOwn(snapshot, "development")) development = snapshot.development === true;
  setLists(Array.isArray(snapshot.lists) ? snapshot.lists : []);
  setActiveListId(snapshot.activeListId ?? lists[0]?.id ?? null);
  entryDefaults = snapshot.entryDefaults ?? { listId: activeListId, alarm: "on", repeat: "none" };

  if (!patch) {
    const rows = (Array.isArray(snapshot.tasks) ? snapshot.tasks : []).map((task) => reusedRow(snapshotRows.get(pageId(task.listId, task.id)), task));
    if (rows.length !== tasks.length || rows.some((row, index) => row !== tasks[index])) {
      const previous = tasks;
      setTasks(rows);
      setSnapshotRows(new Map(rows.map((row) => [row.id, row])));
      reconcileMovedTasks(previous, rows);
    }
  } else if (!alreadyApplied) {
    const removed = [];
    const added = [];
    for (const gone of snapshot.removedTasks ?? []) {
      const id = pageId(gone.listId, gone.id);
      if (snapshotRows.has(id)) removed.push(snapshotRows.get(id));
      snapshotRows.delete(id);
    }
    for (const task of snapshot.changedTasks ?? []) {
      const row = uiTask(task);
      if (!snapshotRows.has(row.id)) added.push(row);
      snapshotRows.set(row.id, row);
    }
    if (removed.length || added.length || snapshot.changedTasks?.length) setTasks([...snapshotRows.values()]);
    if (removed.length && added.length) reconcileMovedTasks(removed, added);
  }

  setTaskSort(snapshot.taskSort === "custom" ? "custom" : "due");
  const order = Array.isArray(snapshot.customTaskOrder) ? snapshot.customTaskOrder : [];
  setCustomTaskOrder(normaliseTaskOrder(
    order.map((entry) => pageId(entry.list_id, entry.task_id)),
    tasks,
  ));
  setArchivedTasks(validArchive(snapshot.archivedTasks));
  rebuildArchiveIndex();
  setUndoListId(typeof snapshot.undoListId === "string" ? snapshot.undoListId : null);
  setVoice(snapshot.voice ?? null);
  setWeekStart(Number.isInteger(snapshot.weekStart) ? snapshot.weekStart : 1);
  setKnownDrafts(Array.isArray(snapshot.drafts) ? snapshot.drafts : snapshot.draft ? [snapshot.draft] : []);
  setDraftConflicts(Array.isArray(snapshot.draftConflicts) ? snapshot.draftConflicts : []);
  acceptedTranscripts = new Set(Array.isArray(snapshot.acceptedTranscripts) ? snapshot.acceptedTranscripts : []);
  setSingleKeyShortcuts(snapshot.singleKeyShortcuts !== false);
  setShakeUndo(snapshot.shakeUndo !== false);
  setCompletionSounds(snapshot.completionSounds !== false);
  if (!completionSounds) stopCompletionSound();
  return true;
}

// A task moved to another list gets a new page-wide id: carry the page's
// references to it.
function reconcileMovedTasks(previous, next) {
  if (previous.length === 0) return;
  const before = new Set(previous.map((row) => row.id));
  const byTask = new Map();
  for (const row of next) {
    if (before.has(row.id)) continue;
    byTask.set(row.taskId, byTask.has(row.taskId) ? null : row);
  }
  const nextIds = new Map(next.map((row) => [row.id, row]));
  for (const row of previous) {
    const successor = nextIds.get(row.id) ?? byTask.get(row.taskId);
    if (!successor || successor.listId === row.listId) continue;
    if (selectedTasks.delete(row.id)) selectedTasks.add(successor.id);
    if (selectionAnchor === row.id) setSelectionAnchor(successor.id);
    finishing.delete(row.id);
    const element = renderedRows.get(row.id);
    if (element) {
      renderedRows.delete(row.id);
      renderedRows.set(successor.id, element);
      element.dataset.task = successor.id;
      element.dataset.listId = successor.listId;
    }
    if (editing?.id === row.id) {
      editing.id = successor.id;
      editing.draft.listId = successor.listId;
      editing.original = successor;
      if (editorBaseline) editorBaseline.listId = successor.listId;
      scheduleEditorMarker();
    }
  }
}

export function startWorkspace(snapshot) {
  loadSnapshot(snapshot);
  setComposer(snapshot?.draft ? copy(snapshot.draft) : null);
  setDraftOriginal(copy(composer));
  pruneArchivedTasks();
  setCompletionSequence(tasks.reduce((highest, row) => Math.max(highest, row.order ?? 0), 0));
  if (!composer) setComposer(blankDraft());
}

export function openDraftConflictReview() {
  const conflict = currentDraftConflict();
  const known = knownDraft(composer);
  if (!conflict || !known) return;
  const proposal = copy(known);
  for (const key of Object.keys(composer)) if (composer[key] !== draftOriginal?.[key]) proposal[key] = composer[key];
  setConflictReview({ original: copy(known), draft: proposal, expected: structuredClone(conflict.fields), alternatives: structuredClone(conflict.fields) });
  const container = document.getElementById("draft-conflict-fields");
  container.replaceChildren();
  for (const [field, values] of Object.entries(conflictReview.alternatives)) {
    if (!values.some((value) => value === proposal[field])) values.push(proposal[field]);
    const fieldset = make("fieldset", "conflict-field");
    fieldset.append(make("legend", "", OrvelI18n.t(CONFLICT_LABELS[field] ?? field)));
    values.forEach((value, index) => {
      const label = make("label", "conflict-choice");
      const radio = Object.assign(document.createElement("input"), { type: "radio", name: `conflict-${field}`, value: String(index), required: true });
      const text = typeof value === "boolean" ? OrvelI18n.t(value ? "Yes" : "No") : value === "" || value == null ? OrvelI18n.t("(Empty)") : String(value);
      label.append(radio, make("span", "", text));
      fieldset.append(label);
    });
    container.append(fieldset);
  }
  const dialog = document.getElementById("draft-conflict-review");
  document.getElementById("draft-conflict-error").textContent = "";
  dialog.inert = false;
  if (!dialog.open) dialog.showModal();
  container.querySelector("input")?.focus();
}

export async function submitDraftConflictReview(event) {
  event.preventDefault();
  const review = conflictReview;
  if (!review) return;
  const form = event.currentTarget;
  const chosen = {};
  for (const field of Object.keys(review.alternatives)) {
    const choice = form.querySelector(`input[name="conflict-${CSS.escape(field)}"]:checked`);
    if (!choice) return;
    chosen[field] = review.alternatives[field][Number(choice.value)];
  }
  Object.assign(review.draft, chosen);
  const button = form.querySelector('button[type="submit"]');
  button.disabled = true;
  clearTimeout(draftTimer);
  setDraftTimer(0);
  try {
    const answer = await requestRuntime({ op: "save_draft", draft: review.draft, original: review.original, resolve_conflicts: true, expected_conflicts: review.expected });
    loadSnapshot(answer);
    const saved = knownDraft(review.draft) ?? review.draft;
    setComposer(copy(saved));
    setDraftOriginal(copy(saved));
    setEntryOpen(true);
    setDetailsOpen(true);
    document.getElementById("draft-conflict-review").close();
    renderLists();
    renderTasks(null, true);
    focusTitle();
  } catch (error) {
    errorText(document.getElementById("draft-conflict-error"), localisedError("{0} Close this dialogue and review the latest versions before trying again.", { cause: error }, [error.message]));
  } finally {
    button.disabled = false;
  }
}
