// The page's test interface, built only into the test build: what the page's
// own tests may reach inside it. Each name is also a global, so that a story
// can call it as the page does; state changes only through its own setters.
import { completionArt, completionArtOwned, restoreCompletionArt } from "./art.js";
import { dismissEditor, editTask, speech } from "./dock.js";
import { focusTitle, richEditor, titleEditor } from "./editors.js";
import { naturalFormHeight } from "./ghost.js";
import { nativeSurfaceError, receiveSnapshot, reducedMotion } from "./host.js";
import { goPrefix } from "./keys.js";
import { flushListFields, moveList, mutateWorkspace } from "./lists.js";
import { completionAudio, completionNote, completionVoices, playCompletionSound, prepareCompletionSound, setCompletionNote, stopCompletionSound } from "./melody.js";
import { copy, finishing, loadSnapshot, pageId, taskById } from "./model.js";
import { animateEntrySurface } from "./morph.js";
import { cardMotions, morphCard, motionFrame, motionRequest } from "./motion.js";
import { keyboardDismissTimer, keyboardTracking } from "./onscreen.js";
import { taskDrag } from "./ordering.js";
import { INVITE_EXPIRED, openSettingsAt, routeNativePanel } from "./panels.js";
import { showRepeatListbox } from "./repeat.js";
import { applyDeferredSnapshot, bootstrap, callRuntime, dismissMessage, errorText, helpTopicLabel, localisedError, messageText, nativePresentation, nativeTask, repeatLabel, requestRuntime, runtime, runtimePending, taskTarget, trackUsage, updateTaskCommand, userError, visibleErrors } from "./requests.js";
import { animateRing, ringState } from "./rings.js";
import { changeTasks, changed, notice, saveCurrent } from "./save.js";
import { openSearch, searchedQuery } from "./search.js";
import { focusTask, taskRow, updateTaskSelection, visibleTaskRows } from "./selection.js";
import { accountRefresh, appAccount, changeSettingsSection, closeSettings, desktopUpdate, openSettings } from "./settings.js";
import { quickAddShortcut, shortcutPending } from "./shortcut.js";
import { chooseSnooze, showSnoozeChoices, snoozeState } from "./snooze.js";
import { composer, composing, detailsOpen, draftOriginal, editing, entryOpen, setComposer, setComposing, setDetailsOpen, setDraftOriginal, setEditing, setEntryOpen } from "./state/dock.js";
import { selectedTasks, selectionAnchor, setSelectedTasks, setSelectionAnchor } from "./state/selection.js";
import { completionSounds, setCompletionSounds, setSingleKeyShortcuts, setStatisticsPreference, setVoice, singleKeyShortcuts, statisticsPreference, voice, weekStart } from "./state/settings.js";
import { searchOpen, searchResults, setSearchOpen, setSearchResults, setShowAllCompleted, showAllCompleted } from "./state/view.js";
import { deferredSnapshot, lists, revision, savingTask, setDeferredSnapshot, setRevision, setSavingTask, setSnapshotRows, setTasks, setWorkspaceCursor, setWorkspaceRevision, snapshotRows, taskSort, tasks, workspaceCursor, workspaceRevision } from "./state/workspace.js";
import { markSelection, renderTasks, renderedRows } from "./tasks.js";
import { observe } from "./probe.js";

export function installTestInterface() {
  const face = {
    get INVITE_EXPIRED() {
      return INVITE_EXPIRED;
    },
    get accountRefresh() {
      return accountRefresh;
    },
    animateEntrySurface,
    animateRing,
    get appAccount() {
      return appAccount;
    },
    applyDeferredSnapshot,
    get bootstrap() {
      return bootstrap;
    },
    callRuntime,
    get cardMotions() {
      return cardMotions;
    },
    changeSettingsSection,
    changeTasks,
    changed,
    chooseSnooze,
    closeSettings,
    get completionArt() {
      return completionArt;
    },
    completionArtOwned,
    get completionAudio() {
      return completionAudio;
    },
    get completionNote() {
      return completionNote;
    },
    set completionNote(value) {
      setCompletionNote(value);
    },
    get completionSounds() {
      return completionSounds;
    },
    set completionSounds(value) {
      setCompletionSounds(value);
    },
    get completionVoices() {
      return completionVoices;
    },
    get composer() {
      return composer;
    },
    set composer(value) {
      setComposer(value);
    },
    get composing() {
      return composing;
    },
    set composing(value) {
      setComposing(value);
    },
    copy,
    get deferredSnapshot() {
      return deferredSnapshot;
    },
    set deferredSnapshot(value) {
      setDeferredSnapshot(value);
    },
    get desktopUpdate() {
      return desktopUpdate;
    },
    get detailsOpen() {
      return detailsOpen;
    },
    set detailsOpen(value) {
      setDetailsOpen(value);
    },
    dismissEditor,
    get draftOriginal() {
      return draftOriginal;
    },
    set draftOriginal(value) {
      setDraftOriginal(value);
    },
    editTask,
    get editing() {
      return editing;
    },
    set editing(value) {
      setEditing(value);
    },
    get entryOpen() {
      return entryOpen;
    },
    set entryOpen(value) {
      setEntryOpen(value);
    },
    errorText,
    get finishing() {
      return finishing;
    },
    flushListFields,
    focusTask,
    focusTitle,
    get goPrefix() {
      return goPrefix;
    },
    get keyboardDismissTimer() {
      return keyboardDismissTimer;
    },
    get keyboardTracking() {
      return keyboardTracking;
    },
    get lists() {
      return lists;
    },
    loadSnapshot,
    messageText,
    morphCard,
    get motionFrame() {
      return motionFrame;
    },
    get motionRequest() {
      return motionRequest;
    },
    moveList,
    mutateWorkspace,
    nativeSurfaceError,
    naturalFormHeight,
    notice,
    openSearch,
    openSettings,
    openSettingsAt,
    pageId,
    playCompletionSound,
    prepareCompletionSound,
    get quickAddShortcut() {
      return quickAddShortcut;
    },
    receiveSnapshot,
    reducedMotion,
    renderTasks,
    requestRuntime,
    restoreCompletionArt,
    get revision() {
      return revision;
    },
    set revision(value) {
      setRevision(value);
    },
    get richEditor() {
      return richEditor;
    },
    ringState,
    routeNativePanel,
    get runtime() {
      return runtime;
    },
    get runtimePending() {
      return runtimePending;
    },
    saveCurrent,
    get savingTask() {
      return savingTask;
    },
    set savingTask(value) {
      setSavingTask(value);
    },
    get searchOpen() {
      return searchOpen;
    },
    set searchOpen(value) {
      setSearchOpen(value);
    },
    get searchResults() {
      return searchResults;
    },
    set searchResults(value) {
      setSearchResults(value);
    },
    get searchedQuery() {
      return searchedQuery;
    },
    get selectedTasks() {
      return selectedTasks;
    },
    set selectedTasks(value) {
      setSelectedTasks(value);
    },
    get selectionAnchor() {
      return selectionAnchor;
    },
    set selectionAnchor(value) {
      setSelectionAnchor(value);
    },
    get shortcutPending() {
      return shortcutPending;
    },
    get showAllCompleted() {
      return showAllCompleted;
    },
    set showAllCompleted(value) {
      setShowAllCompleted(value);
    },
    showRepeatListbox,
    showSnoozeChoices,
    get singleKeyShortcuts() {
      return singleKeyShortcuts;
    },
    set singleKeyShortcuts(value) {
      setSingleKeyShortcuts(value);
    },
    get snoozeState() {
      return snoozeState;
    },
    get speech() {
      return speech;
    },
    get statisticsPreference() {
      return statisticsPreference;
    },
    set statisticsPreference(value) {
      setStatisticsPreference(value);
    },
    stopCompletionSound,
    taskById,
    get taskDrag() {
      return taskDrag;
    },
    taskRow,
    get taskSort() {
      return taskSort;
    },
    get tasks() {
      return tasks;
    },
    set tasks(value) {
      setTasks(value);
    },
    get snapshotRows() {
      return snapshotRows;
    },
    set snapshotRows(value) {
      setSnapshotRows(value);
    },
    get renderedRows() {
      return renderedRows;
    },
    markSelection,
    get titleEditor() {
      return titleEditor;
    },
    updateTaskSelection,
    userError,
    get visibleErrors() {
      return visibleErrors;
    },
    visibleTaskRows,
    get voice() {
      return voice;
    },
    set voice(value) {
      setVoice(value);
    },
    get weekStart() {
      return weekStart;
    },
    get workspaceCursor() {
      return workspaceCursor;
    },
    set workspaceCursor(value) {
      setWorkspaceCursor(value);
    },
    get workspaceRevision() {
      return workspaceRevision;
    },
    set workspaceRevision(value) {
      setWorkspaceRevision(value);
    },
    dismissMessage,
    helpTopicLabel,
    localisedError,
    nativeTask,
    repeatLabel,
    taskTarget,
    trackUsage,
    updateTaskCommand,
    get nativePresentation() {
      return nativePresentation;
    },
    observe,
  };
  for (const [name, descriptor] of Object.entries(Object.getOwnPropertyDescriptors(face))) {
    Object.defineProperty(globalThis, name, { ...descriptor, configurable: true });
  }
  globalThis.orvelTest = face;
}
