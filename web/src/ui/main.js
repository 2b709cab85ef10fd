// End of start-up: the document in the page's language, the workspace from
// the start-up snapshot, then ready.

import { installAccount } from "./account.js";
import { installClock } from "./art.js";
import { dictationHoldsSave, installDictation, settleDictation } from "./dictation.js";
import { dismissEditor, editTask, focusEntry, installDock, showRecoverEntry, updateEntryDock, updateVisibility } from "./dock.js";
import { compositionEnded, focusTitle, installEditors, pasteEditor, refreshEditors, scheduleEditorMarker, updateEditorMarker } from "./editors.js";
import { installFeedback } from "./feedback.js";
import { installFilters } from "./filters.js";
import { installEditorResize } from "./ghost.js";
import { installHostEvents, nativeEntryClosed, receiveSnapshot, reconcileListWork, renderNativeSurface, watchContentHeight } from "./host.js";
import { wireHooks } from "./hooks.js";
import { installKeys } from "./keys.js";
import { installLanguageChoices } from "./language.js";
import { installLists, renderLists } from "./lists.js";
import { closeListSwipes, installListSwipes } from "./listswipes.js";
import { installMcpConsent } from "./mcp.js";
import { installMelody } from "./melody.js";
import { startWorkspace } from "./model.js";
import { installMotion, markSubmittedTask } from "./motion.js";
import { installOnscreenKeyboard } from "./onscreen.js";
import { installOrdering, restoreTaskDensity } from "./ordering.js";
import { patchTask, updateMarker } from "./rows.js";
import { installAccountPairing } from "./pairing.js";
import { installPanelEvents, openSettingsAt } from "./panels.js";
import { installPointerLeaving } from "./pointer.js";
import { installRepeat } from "./repeat.js";
import { bootstrap, installMessageControls, isNativeAuxiliary, nativePresentation } from "./requests.js";
import { finishKey, undoKey } from "./save.js";
import { installSearch } from "./search.js";
import { installSelection } from "./selection.js";
import { installSettings, openSettings, updateSettingsAttention } from "./settings.js";
import { installQuickAddShortcut } from "./shortcut.js";
import { installSnooze } from "./snooze.js";
import { setDetailsOpen, setEntryOpen } from "./state/dock.js";
import { installSwipes } from "./swipes.js";
import { renderTasks } from "./tasks.js";
import { installTestInterface } from "./testing.js";
import { installToolMenus } from "./toolmenus.js";
import { installTools } from "./tools.js";
import { installDesktopUpdates } from "./updates.js";

// Wired first, so that a call up the import graph finds its module from the
// start.
wireHooks({
  renderTasks,
  renderLists,
  installListSwipes,
  closeListSwipes,
  patchTask,
  updateMarker,
  restoreTaskDensity,
  receiveSnapshot,
  nativeEntryClosed,
  reconcileListWork,
  renderNativeSurface,
  editTask,
  dismissEditor,
  updateVisibility,
  updateEntryDock,
  focusEntry,
  showRecoverEntry,
  focusTitle,
  refreshEditors,
  scheduleEditorMarker,
  compositionEnded,
  updateEditorMarker,
  pasteEditor,
  openSettings,
  updateSettingsAttention,
  openSettingsAt,
  dictationHoldsSave,
  settleDictation,
  markSubmittedTask,
});
// Only a test build has the interface the page's own tests reach it by.
if (ORVEL_TEST) installTestInterface();
OrvelI18n.apply();
document.documentElement.dataset.presentation = nativePresentation;
installMessageControls();
// The task views need their markup; a document without it runs the request
// layer alone.
if (document.getElementById("task-form")) {
  startWorkspace(bootstrap?.snapshot);
  installHostEvents();
  installPanelEvents();
  installLanguageChoices();
  installDock();
  installDictation();
  installOnscreenKeyboard();
  installEditors();
  installTools();
  installToolMenus();
  installSnooze();
  installRepeat();
  // The list's keys, gestures and motion belong to the main window.
  if (!isNativeAuxiliary()) {
    installSelection();
    installSearch();
    installKeys();
    installOrdering();
    installSwipes();
    installPointerLeaving();
    installMotion();
    installEditorResize();
  }
  installLists();
  installFilters();
  installSettings();
  installFeedback();
  installAccount();
  installMcpConsent();
  installAccountPairing();
  installDesktopUpdates();
  installQuickAddShortcut();
  installMelody();
  installClock();
  document.addEventListener("keydown", undoKey, true);
  document.addEventListener("keydown", finishKey, true);
  setEntryOpen(setDetailsOpen(nativePresentation === "quick-add"));
  watchContentHeight();
  renderLists();
  renderTasks(null, true);
}
globalThis.orvelUIReady = true;
