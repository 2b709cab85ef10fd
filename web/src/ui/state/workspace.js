// The workspace as the page holds it: what the last snapshot said, and how
// far the page's own changes have gone since. Written only through the
// operations below; the readers at the end find a task or a draft in it.

import { KeptTaskOrder, reusedRow, uiTask, validArchive } from "../../rules/index.js";
import { takeAccount } from "./account.js";
import { composer } from "./dock.js";
import { takePreferences } from "./settings.js";
import { batch, request } from "./signals.js";
import { takeAcceptedTranscripts } from "./voice.js";

// The cursor and revision of the last snapshot taken in, and one held back
// while a request or a save runs.
export let workspaceCursor = null;
export let workspaceRevision = -1;
export let deferredSnapshot = null;
// The last whole snapshot carried the visible list's tasks alone; the
// start asks for the rest as it tells the host the page is ready.
export let tasksFollow = false;
// Meanwhile, each list's unfinished tasks as the host counted them over
// every task, by list id.
export let followingCounts = null;

// Each list's sync state as the host last reported it, by list id.
export let syncStatuses = new Map();

// The tasks and lists, with the rows they were built from.
export let tasks = [];
export let snapshotRows = new Map();
// Each list's tasks in the order of `tasks`, an array that stays the same
// object while its list is unchanged, so that what is derived from a list
// is made again only for the lists a change touched.
export let listTasks = new Map();
const listRows = new Map();
// Where each task stands in `tasks`, to break ties between lists.
const places = new Map();
let nextPlace = 0;
const keptOrder = new KeptTaskOrder();
export let lists = [];
export let activeListId = null;
export let taskSort = "due";
export let customTaskOrder = [];
export let archivedTasks = [];
export let archiveIndex = new Map();

// Drafts kept by the host, and those edited on two devices at once.
export let knownDrafts = [];
export let draftConflicts = [];

// Undo as the host offers it.
export let canUndo = false;
export let undoListId = null;

// The page's own changes: a counter of edits, a save on its way, and the
// highest order any task has had.
export let revision = 0;
export let savingTask = false;
export let completionSequence = 0;

// Tasks completed a moment ago that still show where they were, by id.
export const finishing = new Map();

// A snapshot or patch handed to the host layer, which takes it in or holds
// it back; and the lists' pending work settled after a change to the lists.
export const arrivals = request();
export const passSnapshot = arrivals.ask;
export const listWork = request();
export const settleListWork = listWork.ask;

// A snapshot or patch taken in, in one batch so that the views draw once.
// `patch` marks a patch, `applied` one the page holds already. Returns the
// rows that left and arrived when a task may have moved between lists.
export function applySnapshot(snapshot, patch, applied) {
  return batch(() => {
    workspaceCursor = snapshot.cursor ?? null;
    if (typeof snapshot.revision === "number") workspaceRevision = snapshot.revision;
    canUndo = snapshot.canUndo === true;
    takeAccount(snapshot);
    lists = Array.isArray(snapshot.lists) ? snapshot.lists : [];
    activeListId = snapshot.activeListId ?? lists[0]?.id ?? null;
    let moved = null;
    let change = { removed: [], added: [], rows: [] };
    if (!patch) {
      tasksFollow = snapshot.tasksFollow === true;
      followingCounts = tasksFollow && snapshot.unfinishedCounts && typeof snapshot.unfinishedCounts === "object" ? snapshot.unfinishedCounts : null;
      const rows = (Array.isArray(snapshot.tasks) ? snapshot.tasks : []).map((task) => reusedRow(snapshotRows.get(pageId(task.listId, task.id)), task));
      if (rows.length !== tasks.length || rows.some((row, index) => row !== tasks[index])) {
        moved = [tasks, rows];
        tasks = rows;
        snapshotRows = new Map(rows.map((row) => [row.id, row]));
        regroupLists(rows);
        change = null;
      }
    } else if (!applied) {
      const removed = [];
      const added = [];
      const touched = new Set();
      for (const gone of snapshot.removedTasks ?? []) {
        const id = pageId(gone.listId, gone.id);
        if (snapshotRows.has(id)) {
          removed.push(snapshotRows.get(id));
          change.removed.push(id);
          touched.add(snapshotRows.get(id).listId);
          listRows.get(snapshotRows.get(id).listId)?.delete(id);
          places.delete(id);
        }
        snapshotRows.delete(id);
      }
      for (const task of snapshot.changedTasks ?? []) {
        const row = uiTask(task);
        if (!snapshotRows.has(row.id)) {
          added.push(row);
          change.added.push(row.id);
          places.set(row.id, nextPlace++);
        }
        change.rows.push(row);
        snapshotRows.set(row.id, row);
        if (!listRows.has(row.listId)) listRows.set(row.listId, new Map());
        listRows.get(row.listId).set(row.id, row);
        touched.add(row.listId);
      }
      if (removed.length || added.length || snapshot.changedTasks?.length) tasks = [...snapshotRows.values()];
      if (touched.size) {
        listTasks = new Map(listTasks);
        for (const listId of touched) {
          const rows = listRows.get(listId);
          if (rows?.size) listTasks.set(listId, [...rows.values()]);
          else {
            listRows.delete(listId);
            listTasks.delete(listId);
          }
        }
      }
      if (removed.length && added.length) moved = [removed, added];
    }
    taskSort = snapshot.taskSort === "custom" ? "custom" : "due";
    const order = Array.isArray(snapshot.customTaskOrder) ? snapshot.customTaskOrder : [];
    customTaskOrder = keptOrder.normalise(
      order.map((entry) => pageId(entry.list_id, entry.task_id)),
      tasks,
      change,
    );
    archivedTasks = validArchive(snapshot.archivedTasks);
    rebuildArchiveIndex();
    undoListId = typeof snapshot.undoListId === "string" ? snapshot.undoListId : null;
    knownDrafts = Array.isArray(snapshot.drafts) ? snapshot.drafts : snapshot.draft ? [snapshot.draft] : [];
    draftConflicts = Array.isArray(snapshot.draftConflicts) ? snapshot.draftConflicts : [];
    takePreferences(snapshot);
    takeAcceptedTranscripts(snapshot);
    return moved;
  });
}

// Each list's rows and array from the whole set of rows; a list whose rows
// are all the same objects keeps its array.
function regroupLists(rows) {
  const grouped = new Map();
  for (const row of rows) {
    if (!grouped.has(row.listId)) grouped.set(row.listId, []);
    grouped.get(row.listId).push(row);
  }
  const before = listTasks;
  listTasks = new Map();
  listRows.clear();
  for (const [listId, group] of grouped) {
    const kept = before.get(listId);
    listTasks.set(listId, kept && kept.length === group.length && kept.every((row, index) => row === group[index]) ? kept : group);
    listRows.set(listId, new Map(group.map((row) => [row.id, row])));
  }
  places.clear();
  rows.forEach((row, index) => places.set(row.id, index));
  nextPlace = rows.length;
}

// Where a task stands among all tasks: lower is earlier.
export function taskPlace(id) {
  return places.get(id) ?? Infinity;
}

// The page as before its first snapshot, for a benchmark that draws the
// whole list again.
export function forgetWorkspace() {
  tasks = [];
  snapshotRows = new Map();
  regroupLists([]);
  workspaceRevision = -1;
  workspaceCursor = null;
  tasksFollow = false;
  followingCounts = null;
}

export function rebuildArchiveIndex() {
  archiveIndex = new Map(archivedTasks.map((entry) => [pageId(entry.list_id, entry.task_id), entry]));
}

// Keeps the newest `limit` archived tasks.
export function pruneArchive(limit) {
  if (archivedTasks.length > limit) archivedTasks = archivedTasks.slice(-limit);
  rebuildArchiveIndex();
}

// A snapshot held back until the request or save running now is over.
export function deferSnapshot(snapshot) {
  deferredSnapshot = snapshot;
}

export function takeDeferredSnapshot() {
  const snapshot = deferredSnapshot;
  deferredSnapshot = null;
  return snapshot;
}

export function syncReported(entries) {
  syncStatuses = new Map(entries.map((entry) => [entry.listId, entry]));
}

// One more edit made in the page.
export function countEdit() {
  revision += 1;
}

export function savingStarted() {
  savingTask = true;
}

export function savingEnded() {
  savingTask = false;
}

export function recountCompletionSequence() {
  completionSequence = tasks.reduce((highest, row) => Math.max(highest, row.order ?? 0), 0);
}

// A task completed a moment ago keeps its place for a while.
export function finishTask(id, entry) {
  finishing.set(id, entry);
}

export function stopFinishing(id) {
  finishing.delete(id);
}

export function clearFinishing() {
  finishing.clear();
}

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

export function currentDraftConflict(draft = composer) {
  return draftConflicts.find((conflict) => conflict.id === draft?.id && conflict.listId === draft?.listId) ?? null;
}
