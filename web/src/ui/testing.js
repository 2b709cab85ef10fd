// The page's test interface, built only into the test build: what the page's
// own tests may reach inside it. Each name is also a global, so that a story
// can call it as the page does; state changes only through its modules' operations.
import { accountRefresh, appAccount, renderAppAccount } from "./settings/account.js";
import { accountURL } from "./settings/accountlinks.js";
import { completionArt, completionArtOwned, restoreCompletionArt } from "./list/art.js";
import { cardMotions } from "./list/cards.js";
import { receiveVoice, renderRetainedSpeech } from "./dock/dictation.js";
import { dismissEditor, editTask } from "./dock/dock.js";
import { taskRow } from "./dom.js";
import { focusTitle } from "./dock/editors.js";
import { feedbackId, feedbackPayload } from "./settings/feedback.js";
import { naturalFormHeight } from "./list/ghost.js";
import { receiveSnapshot } from "./host/host.js";
import { goPrefix } from "./list/keys.js";
import { flushListFields, moveList, mutateWorkspace } from "./settings/lists.js";
import { completionAudio, completionNote, completionVoices, playCompletionSound, prepareCompletionSound, setCompletionNote, stopCompletionSound } from "./list/melody.js";
import { loadSnapshot } from "./host/model.js";
import { animateEntrySurface } from "./dock/morph.js";
import { motionFrame, motionRequest } from "./list/motion.js";
import { nativeSurfaceError } from "./host/native.js";
import { notice } from "./host/notice.js";
import { keyboardDismissTimer, keyboardTracking } from "./dock/onscreen.js";
import { pairLink } from "./settings/pairing.js";
import { INVITE_EXPIRED, openSettingsAt, routeNativePanel } from "./settings/panels.js";
import { showRepeatListbox } from "./dock/repeat.js";
import { bootstrap, callRuntime, errorText, messageText, requestRuntime, runtime, runtimePending, visibleErrors } from "./host/requests.js";
import { animateRing, ringState } from "./list/rings.js";
import { changeTasks, changed, saveCurrent } from "./host/save.js";
import { openSearch, searchedQuery } from "./list/search.js";
import { focusTask, updateTaskSelection, visibleTaskRows } from "./list/selection.js";
import { changeSettingsSection, closeSettings, desktopUpdate, openSettings } from "./settings/settings.js";
import { quickAddShortcut, shortcutPending } from "./settings/shortcut.js";
import { chooseSnooze, showSnoozeChoices, snoozeState } from "./list/snooze.js";
import { composer, draftOriginal, editing, entryOpen, richEditor, titleEditor } from "./state/dock.js";
import { taskDrag } from "./state/gestures.js";
import { reducedMotion } from "./state/host.js";
import { selectTasks, selectedTasks, selectionAnchor } from "./state/selection.js";
import { dictatedDrafts, retainedSpeech, speech } from "./state/voice.js";
import { completionSounds, preferTesting, singleKeyShortcuts, statisticsPreference, voice, weekStart } from "./state/settings.js";
import { renderedRows, searchOpen, searchResults, showAllCompleted } from "./state/view.js";
import { copy, deferSnapshot, deferredSnapshot, finishing, forgetWorkspace, lists, pageId, revision, savingTask, snapshotRows, takeDeferredSnapshot, taskById, taskSort, tasks, workspaceCursor, workspaceRevision } from "./state/workspace.js";
import { renderTasks } from "./list/tasks.js";
import { observe } from "./probe.js";

const call = (value) => ({ value, configurable: true });
const read = (get) => ({ get, configurable: true });
const state = (get, set) => ({ get, set, configurable: true });

export function installTestInterface() {
  const face = {
    INVITE_EXPIRED: read(() => INVITE_EXPIRED),
    accountRefresh: read(() => accountRefresh),
    accountURL: call(accountURL),
    animateEntrySurface: call(animateEntrySurface),
    animateRing: call(animateRing),
    appAccount: read(() => appAccount),
    renderAppAccount: call(renderAppAccount),
    bootstrap: read(() => bootstrap),
    callRuntime: call(callRuntime),
    cardMotions: read(() => cardMotions),
    changeSettingsSection: call(changeSettingsSection),
    changeTasks: call(changeTasks),
    changed: call(changed),
    chooseSnooze: call(chooseSnooze),
    closeSettings: call(closeSettings),
    completionArt: read(() => completionArt),
    completionArtOwned: call(completionArtOwned),
    completionAudio: read(() => completionAudio),
    completionNote: state(() => completionNote, setCompletionNote),
    completionSounds: state(() => completionSounds, (on) => preferTesting({ completionSounds: on })),
    completionVoices: read(() => completionVoices),
    composer: read(() => composer),
    copy: call(copy),
    deferredSnapshot: state(() => deferredSnapshot, (snapshot) => (snapshot ? deferSnapshot(snapshot) : takeDeferredSnapshot())),
    desktopUpdate: read(() => desktopUpdate),
    dictatedDrafts: read(() => dictatedDrafts),
    dismissEditor: call(dismissEditor),
    draftOriginal: read(() => draftOriginal),
    editTask: call(editTask),
    editing: read(() => editing),
    entryOpen: read(() => entryOpen),
    errorText: call(errorText),
    feedbackId: read(() => feedbackId),
    feedbackPayload: call(feedbackPayload),
    finishing: read(() => finishing),
    forgetWorkspace: call(forgetWorkspace),
    flushListFields: call(flushListFields),
    focusTask: call(focusTask),
    focusTitle: call(focusTitle),
    goPrefix: read(() => goPrefix),
    keyboardDismissTimer: read(() => keyboardDismissTimer),
    keyboardTracking: read(() => keyboardTracking),
    lists: read(() => lists),
    loadSnapshot: call(loadSnapshot),
    markSelection: call(updateTaskSelection),
    messageText: call(messageText),
    motionFrame: read(() => motionFrame),
    motionRequest: read(() => motionRequest),
    moveList: call(moveList),
    mutateWorkspace: call(mutateWorkspace),
    nativeSurfaceError: call(nativeSurfaceError),
    naturalFormHeight: call(naturalFormHeight),
    notice: call(notice),
    openSearch: call(openSearch),
    openSettings: call(openSettings),
    openSettingsAt: call(openSettingsAt),
    pageId: call(pageId),
    pairLink: call(pairLink),
    playCompletionSound: call(playCompletionSound),
    prepareCompletionSound: call(prepareCompletionSound),
    quickAddShortcut: read(() => quickAddShortcut),
    receiveSnapshot: call(receiveSnapshot),
    receiveVoice: call(receiveVoice),
    reducedMotion: call(reducedMotion),
    renderRetainedSpeech: call(renderRetainedSpeech),
    renderTasks: call(renderTasks),
    renderedRows: read(() => renderedRows),
    requestRuntime: call(requestRuntime),
    restoreCompletionArt: call(restoreCompletionArt),
    retainedSpeech: read(() => retainedSpeech),
    revision: read(() => revision),
    richEditor: read(() => richEditor),
    ringState: call(ringState),
    routeNativePanel: call(routeNativePanel),
    runtime: read(() => runtime),
    runtimePending: read(() => runtimePending),
    saveCurrent: call(saveCurrent),
    savingTask: read(() => savingTask),
    searchOpen: read(() => searchOpen),
    searchResults: read(() => searchResults),
    searchedQuery: read(() => searchedQuery),
    selectedTasks: state(() => selectedTasks, (ids) => selectTasks(ids, selectionAnchor)),
    selectionAnchor: state(() => selectionAnchor, (anchor) => selectTasks(selectedTasks, anchor)),
    shortcutPending: read(() => shortcutPending),
    showAllCompleted: read(() => showAllCompleted),
    showRepeatListbox: call(showRepeatListbox),
    showSnoozeChoices: call(showSnoozeChoices),
    singleKeyShortcuts: state(() => singleKeyShortcuts, (on) => preferTesting({ singleKeyShortcuts: on })),
    snapshotRows: read(() => snapshotRows),
    snoozeState: read(() => snoozeState),
    speech: read(() => speech),
    statisticsPreference: read(() => statisticsPreference),
    stopCompletionSound: call(stopCompletionSound),
    taskById: call(taskById),
    taskDrag: read(() => taskDrag),
    taskRow: call(taskRow),
    taskSort: read(() => taskSort),
    tasks: read(() => tasks),
    titleEditor: read(() => titleEditor),
    updateTaskSelection: call(updateTaskSelection),
    visibleErrors: read(() => visibleErrors),
    visibleTaskRows: call(visibleTaskRows),
    voice: state(() => voice, (value) => preferTesting({ voice: value })),
    weekStart: read(() => weekStart),
    workspaceCursor: read(() => workspaceCursor),
    workspaceRevision: read(() => workspaceRevision),
    observe: call(observe),
  };
  Object.defineProperties(globalThis, face);
  globalThis.orvelTest = Object.defineProperties({}, face);
}
