// Host events and the three window roles: pushed snapshots, incoming entries
// and task links, the close handshake and quit (the save barrier and hiding
// are the native surface's, in native.js).

import { hasDraftContent, sameCursor, sameDraft } from "../../rules/index.js";
import { forgetRemovedListSpeech, updateVoice } from "../dock/dictation.js";
import { startEntry } from "../dock/dock.js";
import { loadEditor, relabelEditors, updateEditorMarker } from "../dock/editors.js";
import { dismissEditor, editTask, focusTitle } from "../hooks.js";
import { escapeKey } from "../list/keys.js";
import { blankDraft, loadSnapshot, pullSnapshot } from "./model.js";
import { barrierKey, flushNativeSurface, hideNativeSurface, nativeHidePromise, nativeSurfaceError, settingsAnchor, updateNativeEntrySurface, withNativeSaveBarrier } from "./native.js";
import { notice, noticeSource } from "./notice.js";
import { probe } from "../probe.js";
import { hideAccountPairing } from "../settings/pairing.js";
import { activateNativePanel } from "../settings/panels.js";
import { activateNativeQuickAdd, applyAccessibility, applyMotionPreference, hostReady } from "./ready.js";
import { bootstrap, isNativeAuxiliary, nativeDesktop, nativePresentation, requestRuntime, runtimePending, userError } from "./requests.js";
import { changed, commitTasks, flushDraft, pendingDraftReceipts, persist, releaseVanishedDraft } from "./save.js";
import { cancelDraftSave, composeDraft, composer, composing, draftOriginal, draftTimer, editing, endEdit, entryOpen, openEntry, resetEntry, titleEditor } from "../state/dock.js";
import { REDUCED_MOTION_QUERY, entryHandedOff, entryHandoffs, handoffShown, nativePanel, nativePanelActivating, nextActivation } from "../state/host.js";
import { selectOnly } from "../state/selection.js";
import { acceptedTranscripts } from "../state/voice.js";
import { showArchived, unfoldCompleted } from "../state/view.js";
import { archiveIndex, archivedTasks, copy, customTaskOrder, deferSnapshot, deferredSnapshot, knownDraft, knownDrafts, lists, pageId, passSnapshot, recountCompletionSequence, savingTask, syncReported, taskById, taskSort, tasks, tasksFollow, workspaceCursor, workspaceRevision } from "../state/workspace.js";
import { updateEditorMeta } from "../dock/tools.js";
import { redrawDock, redrawLists, redrawTasks, redrawVisibility } from "../state/redraw.js";

let lastFitHeight = 0;
let lastPanelAnchor = "";
let nativePanelOpen = false;

function sameListShape(a, b) {
  return a.length === b.length && a.every((list, i) => ["id", "visible", "colour", "name"].every((key) => list[key] === b[i][key]));
}

// A snapshot that arrives while the page is busy waits: the newest, or one
// that starts again from this page's cursor.
export function holdSnapshot(snapshot) {
  if (!deferredSnapshot || snapshot.revision >= deferredSnapshot.revision || sameCursor(snapshot.resetFrom, workspaceCursor)) deferSnapshot(snapshot);
}

export function receiveSnapshot(snapshot) {
  probe("snapshot", snapshot);
  if (!snapshot || typeof snapshot !== "object") return;
  if (runtimePending > 0 || savingTask || composing) {
    holdSnapshot(snapshot);
    return;
  }
  if (!Object.hasOwn(snapshot, "lists")) {
    if (snapshot.revision !== workspaceRevision) pullSnapshot(workspaceCursor);
    return;
  }
  const before = { tasks, composer, lists, taskSort, customTaskOrder, archivedTasks };
  // The rest of the tasks after the visible list's: drawn in place, as the
  // first render is.
  const filling = tasksFollow;
  if (!loadSnapshot(snapshot)) return;
  if (filling && !tasksFollow) recountCompletionSequence();
  let reload = reconcileListWork();
  if (editing && !taskById(editing.id)) {
    composeDraft({ ...editing.draft, id: crypto.randomUUID() });
    endEdit();
    openEntry();
    reload = true;
    changed();
    notice("This task was removed on another device. Your edits are kept as an unfinished task.");
  } else {
    const released = releaseVanishedDraft(snapshot.draft ?? null);
    if (released === "reload") reload = true;
    else if (!released && !editing && !draftTimer && (!entryOpen || sameDraft(composer, draftOriginal))) {
      const latest = knownDraft(composer) ?? (hasDraftContent(composer) ? null : (snapshot.draft ?? null));
      if (latest && !sameDraft(latest, composer)) {
        composeDraft(copy(latest), copy(latest));
        if (entryOpen) reload = true;
      }
    }
  }
  redrawLists();
  updateVoice();
  const rowsChanged = before.tasks !== tasks;
  if (
    rowsChanged ||
    reload ||
    !sameListShape(before.lists, lists) ||
    before.taskSort !== taskSort ||
    before.customTaskOrder.join() !== customTaskOrder.join() ||
    JSON.stringify(before.archivedTasks) !== JSON.stringify(archivedTasks)
  ) {
    redrawTasks(null, reload, !filling);
  } else if (before.composer !== composer) redrawDock();
  if (filling && !tasksFollow) markTasksComplete();
}

// A large workspace's first snapshot carried the visible list's tasks
// alone; the start asked for every task just after it told the host the
// page was ready.
function takeRemainingTasks() {
  if (!tasksFollow) {
    markTasksComplete();
    return;
  }
  (bootstrap?.rest ?? requestRuntime({ op: "snapshot" })).then(passSnapshot, (error) => notice(error));
}

// Where a profile of the start, or its benchmark, sees every list drawn.
function markTasksComplete() {
  void document.body.offsetHeight;
  performance.mark("orvel-tasks-complete");
}

export function reconcileListWork() {
  const known = new Set(lists.map((list) => list.id));
  let closed = false;
  for (const [key] of pendingDraftReceipts) if (!known.has(key.split(":")[0])) pendingDraftReceipts.delete(key);
  forgetRemovedListSpeech(known);
  if (editing && !known.has(editing.draft.listId)) {
    endEdit();
    closed = true;
  }
  if (composer && !known.has(composer.listId) && lists.length) {
    const draft = knownDrafts[0] ? copy(knownDrafts[0]) : blankDraft();
    composeDraft(draft, copy(knownDraft(draft)));
    closed = true;
  }
  if (closed) {
    resetEntry(nativePresentation === "quick-add");
    cancelDraftSave();
  }
  return closed;
}

export function nativeEntryClosed() {
  if (!isNativeAuxiliary() || entryHandoffs > 0 || nativePanelActivating) return;
  queueMicrotask(async () => {
    if (entryOpen || editing) return;
    if (nativePresentation === "panel") {
      activateNativePanel(nativePanel ?? "lists");
      return;
    }
    if (nativePresentation !== "quick-add") return;
    if (!(await hideNativeSurface())) {
      openEntry();
      redrawTasks(null, true);
      focusTitle();
    }
  });
}

export function renderNativeSurface(reloadEditor) {
  if (reloadEditor || !titleEditor) loadEditor();
  redrawVisibility();
  updateNativeEntrySurface();
}

function reportContentHeight() {
  if (nativePresentation !== "quick-add" || !bootstrap?.hostInfo?.capabilities?.contentFit) return;
  const position = document.getElementById("entry-position");
  const form = document.getElementById("task-form");
  const height = Math.ceil(position.getBoundingClientRect().height + Math.max(0, form.scrollHeight - form.clientHeight));
  if (!Number.isFinite(height) || height < 1 || Math.abs(height - lastFitHeight) < 1) return;
  lastFitHeight = height;
  requestRuntime({ op: "fit_content", height }).catch(() => {});
}

export function watchContentHeight() {
  if (nativePresentation !== "quick-add") return;
  let timer = 0;
  const schedule = () => {
    clearTimeout(timer);
    timer = setTimeout(reportContentHeight, 60);
  };
  const observer = new ResizeObserver(schedule);
  for (const id of ["entry-position", "task-form", "task-title", "task-details"]) observer.observe(document.getElementById(id));
  schedule();
}

function reportPanelAnchor() {
  const anchor = settingsAnchor();
  if (!anchor) return;
  const rounded = JSON.stringify(Object.values(anchor).map(Math.round));
  if (rounded === lastPanelAnchor) return;
  lastPanelAnchor = rounded;
  requestRuntime({ op: "panel_anchor", anchor }).catch(() => {});
}

// The main window tells the shell where its Settings button is, so that the
// panel window opens against it.
function watchPanelAnchor() {
  if (!nativeDesktop || nativePresentation !== "main" || !bootstrap?.hostInfo?.capabilities?.ownedPanel) return;
  let timer = 0;
  const schedule = () => {
    clearTimeout(timer);
    timer = setTimeout(reportPanelAnchor, 120);
  };
  addEventListener("resize", schedule);
  visualViewport?.addEventListener("resize", schedule);
  visualViewport?.addEventListener("scroll", schedule);
  addEventListener("orvel:ready", schedule, { once: true });
  addEventListener(
    "pointerdown",
    (event) => {
      if (!nativePanelOpen || (event.target instanceof Element && event.target.closest("#open-settings"))) return;
      requestRuntime({ op: "dismiss_panel" }).catch((error) => notice(error));
    },
    true,
  );
}

function closeHandshake() {
  return withNativeSaveBarrier(async () => {
    let saved = false;
    try {
      saved = await flushNativeSurface();
      if (saved) {
        const answer = await requestRuntime({ op: "host_close" });
        if (nativePresentation === "panel") hideAccountPairing(answer?.closing === true);
        return;
      }
    } catch (error) {
      nativeSurfaceError(error);
    }
    requestRuntime({ op: "host_close_failed" }).catch(nativeSurfaceError);
    if (nativePresentation === "panel") hideAccountPairing(false);
  });
}

function quitKey(event) {
  if (!nativeDesktop || !(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey || event.isComposing) return;
  if (event.key.toLowerCase() !== "q") return;
  event.preventDefault();
  event.stopPropagation();
  if (!event.repeat) requestRuntime({ op: "host_quit" }).catch(nativeSurfaceError);
}

async function receiveEntry(detail) {
  entryHandedOff();
  nextActivation();
  try {
    const activationId = typeof detail?.activationId === "string" ? detail.activationId : null;
    if (activationId && acceptedTranscripts.has(activationId)) {
      await requestRuntime({ op: "ack_activation", activation_id: activationId });
      return;
    }
    if (nativeHidePromise) await nativeHidePromise;
    if (!(await dismissEditor())) return;
    const text = String(detail?.text ?? "");
    if (!text.trim()) {
      await startEntry();
      return;
    }
    const parsed = await requestRuntime({ op: "parse", text });
    const draft = { ...blankDraft(), ...(parsed?.draft ?? parsed) };
    if (typeof detail?.listId === "string") {
      if (!lists.some((list) => list.id === detail.listId)) {
        notice("That list is not on this device. Open Lists in Settings to join it, or choose another list.");
        return;
      }
      draft.listId = detail.listId;
    }
    composeDraft(draft);
    openEntry();
    redrawTasks(null, true);
    focusTitle();
    await persist(composer, activationId, undefined, Boolean(activationId));
  } catch (error) {
    notice(error);
    if (isNativeAuxiliary() && !entryOpen) {
      openEntry();
      redrawTasks(null, true);
    }
  } finally {
    handoffShown();
  }
}

async function receiveTaskLink(detail) {
  if (typeof detail?.listId !== "string" || typeof detail?.taskId !== "string") return;
  for (let wait = 0; wait < 50 && (savingTask || composing); wait += 1) await new Promise((resolve) => setTimeout(resolve, 40));
  if (savingTask || composing || !(await dismissEditor())) {
    notice("Finish the current save before opening that task.");
    return;
  }
  const row = taskById(pageId(detail.listId, detail.taskId));
  if (!row) {
    notice("This task is not available here. Open Lists in Settings to check its list, or dismiss this message.");
    return;
  }
  const list = lists.find((entry) => entry.id === row.listId);
  if (list && list.visible === false) {
    if (!(await commitTasks({ op: "update_list", list_id: list.id, visible: true }))) return;
  }
  unfoldCompleted();
  document.getElementById("previous-tasks")?.setAttribute("aria-expanded", "true");
  if (taskSort === "custom" && archiveIndex.has(row.id)) showArchived();
  redrawTasks();
  await editTask(row);
  selectOnly(row.id);
  document.querySelector(`li.task[data-task="${CSS.escape(row.id)}"]`)?.scrollIntoView({ block: "center" });
}

export function installHostEvents() {
  addEventListener("orvel:snapshot", (event) => receiveSnapshot(event.detail));
  addEventListener("orvel:sync", (event) => {
    syncReported(event.detail?.lists ?? []);
    redrawLists();
  });
  addEventListener("orvel:entry", (event) => receiveEntry(event.detail));
  addEventListener("orvel:open-task", (event) => receiveTaskLink(event.detail));
  addEventListener("orvel:error", (event) => {
    if (event.detail?.operation === "scan") return;
    notice(userError(new Error(String(event.detail?.message ?? "")), event.detail?.operation ?? ""), false);
  });
  addEventListener("orvel:closing", () => closeHandshake());
  // The list's keys stay in the main window, but Escape closes an entry in
  // every window; the window then goes back to its page or hides.
  if (isNativeAuxiliary()) document.addEventListener("keydown", escapeKey);
  addEventListener("orvel:panel-opened", () => {
    nativePanelOpen = true;
    document.getElementById("open-settings").setAttribute("aria-expanded", "true");
  });
  addEventListener("orvel:panel-closed", (event) => {
    nativePanelOpen = false;
    const button = document.getElementById("open-settings");
    button.setAttribute("aria-expanded", "false");
    if (event.detail?.returnFocus) button.focus({ preventScroll: true });
  });
  addEventListener("orvel:panel-placement", (event) => {
    const { originX, originY } = event.detail ?? {};
    if (!Number.isFinite(originX) || !Number.isFinite(originY)) return;
    const menu = document.getElementById("settings-menu");
    menu.style.setProperty("--menu-origin-x", `${Math.max(0, originX)}px`);
    menu.style.setProperty("--menu-origin-y", `${Math.max(0, originY)}px`);
  });
  addEventListener("orvel:accessibility", (event) => applyAccessibility(event.detail));
  addEventListener("orvel:locale", () => {
    if (nativeDesktop) requestRuntime({ op: "host_locale", locale: OrvelI18n.locale }).catch((error) => notice(error));
    relabelEditors();
    updateEditorMeta();
    redrawTasks(null, false, false, null, true);
    updateEditorMarker();
    notice(noticeSource, false);
  });
  if (nativePresentation === "quick-add") addEventListener("orvel:quick-add", () => activateNativeQuickAdd());
  addEventListener("orvel:ready", (event) => hostReady(event.detail), { once: true });
  addEventListener("orvel:ready", takeRemainingTasks, { once: true });
  matchMedia(REDUCED_MOTION_QUERY).addEventListener("change", applyMotionPreference);
  addEventListener("keydown", barrierKey, true);
  addEventListener("keydown", quitKey, true);
  addEventListener("pagehide", () => flushDraft());
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") flushDraft();
  });
  if (isNativeAuxiliary()) {
    for (const id of ["notice", "voice-announcement", "connection-explanation"]) document.body.append(document.getElementById(id));
    document.querySelector("main.app").inert = true;
    document.getElementById("search-panel").inert = true;
  }
  watchPanelAnchor();
  globalThis.orvelFlush = () => flushDraft();
}
