// The page's test port, built only into the test build: the one object the
// page's own tests reach it by. A story drives the page through its markup
// and these intent-level operations, and reads what the page holds through
// the probe, so that renaming a module's variable breaks no story.
import { accountRefresh, appAccount, renderAppAccount } from "./settings/account.js";
import { accountURL } from "./settings/accountlinks.js";
import { completionArt, completionArtOwned, restoreCompletionArt } from "./list/art.js";
import { cardMotions } from "./list/cards.js";
import { receiveVoice, retainSpeech } from "./dock/dictation.js";
import { dismissEditor, editTask } from "./dock/dock.js";
import { focusTitle } from "./dock/editors.js";
import { feedbackId, feedbackPayload } from "./settings/feedback.js";
import { naturalFormHeight } from "./list/ghost.js";
import { holdSnapshot, receiveSnapshot } from "./host/host.js";
import { goPrefix } from "./list/keys.js";
import { flushListFields, moveList, mutateWorkspace } from "./settings/lists.js";
import { completionAudio, completionNote, completionVoices, playCompletionSound, prepareCompletionSound, setCompletionNote, stopCompletionSound } from "./list/melody.js";
import { loadSnapshot } from "./host/model.js";
import { animateEntrySurface } from "./dock/morph.js";
import { motionFrame, motionRequest } from "./list/motion.js";
import { nativeSurfaceError } from "./host/native.js";
import { keyboardDismissTimer, keyboardTracking } from "./dock/onscreen.js";
import { pairLink } from "./settings/pairing.js";
import { openSettingsAt, routeNativePanel } from "./settings/panels.js";
import { callRuntime, errorText, messageText, requestRuntime, runtimePending, visibleErrors } from "./host/requests.js";
import { animateRing, ringState } from "./list/rings.js";
import { changeTasks, saveCurrent } from "./host/save.js";
import { searchedQuery } from "./list/search.js";
import { focusTask, updateTaskSelection, visibleTaskRows } from "./list/selection.js";
import { changeSettingsSection, closeSettings, desktopUpdate, openSettings } from "./settings/settings.js";
import { quickAddShortcut, shortcutPending } from "./settings/shortcut.js";
import { chooseSnooze, showSnoozeChoices, snoozeState } from "./list/snooze.js";
import { composer, draftOriginal, editing, entryOpen, richEditor, titleEditor } from "./state/dock.js";
import { taskDrag } from "./state/gestures.js";
import { selectTasks, selectedTasks, selectionAnchor } from "./state/selection.js";
import { dictatedDrafts, retainedSpeech, speech } from "./state/voice.js";
import { preferTesting, statisticsPreference, voice, weekStart } from "./state/settings.js";
import { searchOpen, searchResults, showAllCompleted } from "./state/view.js";
import { finishing, lists, revision, savingTask, taskById, taskSort, tasks, takeDeferredSnapshot, workspaceCursor, workspaceRevision } from "./state/workspace.js";
import { forgetList, renderTasks } from "./list/tasks.js";
import { observe } from "./probe.js";

// A copy of a value the page holds, so that a story writing into what it
// read changes nothing there. The page's elements, animations and audio
// objects are what a story drives anyway, and pass as they are.
function detached(value, copies = new Map()) {
  if (value === null || typeof value !== "object") return value;
  if (copies.has(value)) return copies.get(value);
  const prototype = Object.getPrototypeOf(value);
  const plain = prototype === Object.prototype || prototype === null;
  if (!plain && !Array.isArray(value) && !(value instanceof Map) && !(value instanceof Set) && !(value instanceof Error)) return value;
  const copy = Array.isArray(value) ? [] : value instanceof Map ? new Map() : value instanceof Set ? new Set() : {};
  copies.set(value, copy);
  if (Array.isArray(value)) for (const entry of value) copy.push(detached(entry, copies));
  else if (value instanceof Map) for (const [key, entry] of value) copy.set(key, detached(entry, copies));
  else if (value instanceof Set) for (const entry of value) copy.add(detached(entry, copies));
  else {
    for (const [key, entry] of Object.entries(value)) copy[key] = detached(entry, copies);
    if (value instanceof Error) Object.assign(copy, { name: value.name, message: value.message });
  }
  return copy;
}

// What the page holds, read when a story asks for it: each field is computed
// on reading, so a story polling one value pays for that one alone.
const state = Object.freeze(
  Object.defineProperties(
    {},
    Object.fromEntries(
      Object.entries({
        tasks: () => tasks,
        lists: () => lists,
        revision: () => revision,
        workspaceRevision: () => workspaceRevision,
        cursor: () => workspaceCursor,
        taskSort: () => taskSort,
        // Rows in keyboard order: shown, not hidden, not inert.
        rows: () => visibleTaskRows(),
        selected: () => [...selectedTasks],
        anchor: () => selectionAnchor,
        drag: () => taskDrag,
        finishing: () => finishing.size,
        moving: () => Boolean(motionFrame || motionRequest),
        showAllCompleted: () => showAllCompleted,
        composer: () => composer,
        draftOriginal: () => draftOriginal,
        editing: () => editing,
        entryOpen: () => entryOpen,
        saving: () => savingTask,
        pending: () => runtimePending,
        title: () => titleEditor.getContent(),
        titlePlaceholder: () => titleEditor.placeholder,
        description: () => richEditor.getContent(),
        formMotion: () => cardMotions.get(document.getElementById("task-form")),
        naturalFormHeight: () => naturalFormHeight(document.getElementById("task-form")),
        keyboardWatched: () => keyboardTracking !== null || Boolean(keyboardDismissTimer),
        goPrefix: () => goPrefix,
        searchOpen: () => searchOpen,
        searchQuery: () => searchedQuery,
        searchResults: () => searchResults,
        snooze: () => snoozeState,
        speech: () => speech,
        retainedSpeech: () => retainedSpeech.size,
        dictatedDrafts: () => [...dictatedDrafts.keys()],
        errors: () => visibleErrors,
        completionNote: () => completionNote,
        completionAudio: () => completionAudio,
        completionVoices: () => completionVoices,
        art: () => completionArt.inspect(),
        artOwned: () => completionArtOwned(),
        voice: () => voice,
        weekStart: () => weekStart,
        statistics: () => statisticsPreference,
        quickAddShortcut: () => quickAddShortcut,
        shortcutPending: () => shortcutPending,
        desktopUpdate: () => desktopUpdate,
        account: () => appAccount,
        accountRefreshing: () => Boolean(accountRefresh),
        feedbackId: () => feedbackId,
        feedback: () => feedbackPayload(),
      }).map(([name, read]) => [name, { get: () => detached(read()), enumerable: true }]),
    ),
  ),
);

function oneOf(table, name) {
  if (!Object.hasOwn(table, name)) throw new Error(`The test port has no "${name}" here; it knows ${Object.keys(table).join(", ")}.`);
  return table[name];
}

// Each operation is one thing a person or the host does to the page, or one
// view the page draws; a story never writes a module's value directly.
const port = {
  probe: () => state,
  observe,
  edit: (id, textFocus) => editTask(taskById(id), textFocus),
  dismiss: () => dismissEditor(),
  focusTitle: () => focusTitle(),
  write: ({ title, description }) => {
    if (title !== undefined) titleEditor.setContent(title);
    if (description !== undefined) richEditor.setContent(description);
  },
  focusTask: (id) => focusTask(id),
  select: (ids, anchor = selectionAnchor) => {
    selectTasks(new Set(ids), anchor);
    updateTaskSelection();
  },
  changeTasks: (ids, status) => changeTasks(ids, status),
  // Offers the snooze choices for `ids`, or takes the choice named.
  snooze: (ids, focus) => (typeof ids === "string" ? chooseSnooze(ids) : showSnoozeChoices(ids, focus)),
  // Settings at `page`: here in this window (the default), wherever the
  // window shows it ("panel"), through the panel window only ("route"), or
  // as a change of section inside an open Settings ("section").
  openSettings: (page, where = "here") => oneOf({ here: openSettings, panel: openSettingsAt, route: routeNativePanel, section: changeSettingsSection }, where)(page),
  closeSettings: () => closeSettings(),
  lists: (step, ...args) => oneOf({ flush: flushListFields, move: moveList }, step)(...args),
  // A command as the page sends it: a plain request, a call whose failure
  // the caller shows, or a change to the workspace the page then takes in.
  request: (command, how = "request") => oneOf({ request: requestRuntime, call: callRuntime, mutate: mutateWorkspace }, how)(command),
  // A snapshot from the host ("receive"), applied by the model alone
  // ("load"), held back while the page is busy ("defer"; null takes it back),
  // or the page's whole workspace forgotten ("forget").
  snapshot: (snapshot, how = "receive") =>
    oneOf(
      {
        receive: receiveSnapshot,
        load: loadSnapshot,
        defer: (value) => (value ? holdSnapshot(value) : takeDeferredSnapshot()),
        forget: forgetList,
      },
      how,
    )(snapshot),
  save: () => saveCurrent(),
  // A voice event from the host, or ("keep") speech the page holds on to.
  voice: (detail, how = "receive") => oneOf({ receive: receiveVoice, keep: (speech) => retainSpeech(speech, speech.error) }, how)(detail),
  // `message` in `target`: an element takes a sentence or a failure; "native"
  // is the panel window's own surface.
  showMessage: (target, message) => {
    if (target === "native") return nativeSurfaceError(message);
    return typeof message === "string" ? messageText(target, message) : errorText(target, message);
  },
  sound: (step, ...args) => oneOf({ prepare: prepareCompletionSound, play: playCompletionSound, stop: stopCompletionSound, note: setCompletionNote }, step)(...args),
  art: (step, ...args) => oneOf({ restore: restoreCompletionArt, hide: () => completionArt.hide() }, step)(...args),
  // A ring's painted state, or its move from `before` to where it stands now.
  ring: (label, before) => (before === undefined ? ringState(label) : animateRing(label, before)),
  render: (view) => oneOf({ tasks: renderTasks, account: renderAppAccount, "entry-surface": animateEntrySurface }, view)(),
  readLink: (text, kind) => (kind === "pair" ? pairLink(text).environment : accountURL(text, kind)),
  prefer: (values) => preferTesting(values),
};

export function installTestInterface() {
  Object.defineProperty(globalThis, "orvelTest", { value: Object.freeze(port), configurable: false, writable: false });
}
