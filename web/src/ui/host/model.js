// The page's copy of the workspace: rows, lists, settings and drafts, taken
// in from snapshots and patches with the stale check.

import { hasDraftContent, localInput, sameCursor } from "../../rules/index.js";
import { make } from "../dom.js";
import { focusTitle } from "../hooks.js";
import { stopCompletionSound } from "../list/melody.js";
import { notice } from "./notice.js";
import { errorText, localisedError, requestRuntime } from "./requests.js";
import { cancelDraftSave, composeDraft, composer, conflictReview, draftOriginal, editing, editorBaseline, explicitEntryId, openEntry, reviewConflict } from "../state/dock.js";
import { selectionMoved } from "../state/selection.js";
import { completionSounds } from "../state/settings.js";
import { moveRenderedRow } from "../state/view.js";
import { speech } from "../state/voice.js";
import { activeListId, applySnapshot, copy, currentDraftConflict, knownDraft, passSnapshot, pruneArchive, recountCompletionSequence, stopFinishing, workspaceCursor, workspaceRevision } from "../state/workspace.js";
import { batch } from "../state/signals.js";
import { redrawEditorMarker, redrawLists, redrawTasks } from "../state/redraw.js";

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


export function pullSnapshot(cursor) {
  return requestRuntime({ op: "snapshot", cursor }).then(passSnapshot, (error) => notice(error));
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
  batch(() => {
    const moved = applySnapshot(snapshot, patch, alreadyApplied);
    if (moved) reconcileMovedTasks(...moved);
  });
  entryDefaults = snapshot.entryDefaults ?? { listId: activeListId, alarm: "on", repeat: "none" };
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
    selectionMoved(row.id, successor.id);
    stopFinishing(row.id);
    const element = moveRenderedRow(row.id, successor.id);
    if (element) {
      element.dataset.task = successor.id;
      element.dataset.listId = successor.listId;
    }
    if (editing?.id === row.id) {
      editing.id = successor.id;
      editing.draft.listId = successor.listId;
      editing.original = successor;
      if (editorBaseline) editorBaseline.listId = successor.listId;
      redrawEditorMarker();
    }
  }
}

export function startWorkspace(snapshot) {
  loadSnapshot(snapshot);
  composeDraft(snapshot?.draft ? copy(snapshot.draft) : null, copy(snapshot?.draft ?? null));
  pruneArchive(ARCHIVE_LIMIT);
  recountCompletionSequence();
  if (!composer) composeDraft(blankDraft(), draftOriginal);
}

export function openDraftConflictReview() {
  const conflict = currentDraftConflict();
  const known = knownDraft(composer);
  if (!conflict || !known) return;
  const proposal = copy(known);
  for (const key of Object.keys(composer)) if (composer[key] !== draftOriginal?.[key]) proposal[key] = composer[key];
  reviewConflict({ original: copy(known), draft: proposal, expected: structuredClone(conflict.fields), alternatives: structuredClone(conflict.fields) });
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
  cancelDraftSave();
  try {
    const answer = await requestRuntime({ op: "save_draft", draft: review.draft, original: review.original, resolve_conflicts: true, expected_conflicts: review.expected });
    loadSnapshot(answer);
    const saved = knownDraft(review.draft) ?? review.draft;
    composeDraft(copy(saved), copy(saved));
    openEntry();
    document.getElementById("draft-conflict-review").close();
    redrawLists();
    redrawTasks(null, true);
    focusTitle();
  } catch (error) {
    errorText(document.getElementById("draft-conflict-error"), localisedError("{0} Close this dialogue and review the latest versions before trying again.", { cause: error }, [error.message]));
  } finally {
    button.disabled = false;
  }
}

export function taskDraft(task) {
  return {
    id: task.taskId,
    listId: task.listId,
    title: task.title,
    description: task.description ?? "",
    transcript: "",
    due: localInput(task.due),
    repeat: task.repeat,
    alarm: task.alarm,
    manualDue: true,
    manualDescription: true,
    manualRepeat: true,
    manualAlarm: true,
  };
}

export function listColour(list) {
  return /^#[0-9a-fA-F]{6}$/.test(list?.colour ?? "") ? list.colour : LIST_COLOURS[0][1];
}
