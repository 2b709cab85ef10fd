// End of start-up: the document in the page's language, the workspace from
// the start-up snapshot, then ready.

import { installAccount } from "./settings/account.js";
import { installAppearanceChoice } from "./settings/appearance.js";
import { installClock } from "./list/art.js";
import { installDictation, settleDictation } from "./dock/dictation.js";
import { installDisclosures } from "./dom.js";
import { dismissEditor, editTask, focusEntry, installDock, showRecoverEntry, updateEntryDock, updateVisibility } from "./dock/dock.js";
import { focusTitle, installEditors, pasteEditor, refreshEditors, scheduleEditorMarker, updateEditorMarker } from "./dock/editors.js";
import { installFeedback } from "./settings/feedback.js";
import { installFilters } from "./list/filters.js";
import { installEditorResize } from "./list/ghost.js";
import { installHostEvents, nativeEntryClosed, receiveSnapshot, reconcileListWork, renderNativeSurface, watchContentHeight } from "./host/host.js";
import { wireHooks } from "./hooks.js";
import { installKeys } from "./list/keys.js";
import { installLanguageChoices } from "./settings/language.js";
import { installLists, renderLists } from "./settings/lists.js";
import { closeListSwipes, installListSwipes } from "./settings/listswipes.js";
import { installMcpConsent } from "./settings/mcp.js";
import { installMelody } from "./list/melody.js";
import { startWorkspace } from "./host/model.js";
import { installMotion, markSubmittedTask } from "./list/motion.js";
import { installOnscreenKeyboard } from "./dock/onscreen.js";
import { keepRowInView } from "./list/nearrows.js";
import { installOrdering, restoreTaskDensity } from "./list/ordering.js";
import { patchTask, updateMarker } from "./list/rows.js";
import { installAccountPairing, renderAccountPairing, resetAccountPairing, showAccountPairWaiting } from "./settings/pairing.js";
import { installPanelEvents, openSettingsAt } from "./settings/panels.js";
import { installPointerLeaving } from "./dock/pointer.js";
import { installRepeat } from "./dock/repeat.js";
import { bootstrap, installMessageControls, isNativeAuxiliary, nativePresentation } from "./host/requests.js";
import { applyHostWording } from "./host/wording.js";
import { finishKey, undoKey } from "./host/save.js";
import { installSearch } from "./list/search.js";
import { installSelection } from "./list/selection.js";
import { installSettings, openSettings, updateSettingsAttention } from "./settings/settings.js";
import { installQuickAddShortcut } from "./settings/shortcut.js";
import { installSnooze } from "./list/snooze.js";
import { pastes, resetEntry } from "./state/dock.js";
import { completionMarker, editorContent, editorMarker, editorMarkerNow, editorParts, entryDock, keptRow, listSwipes, listViews, nativeSurface, openListSwipes, recoveryOffer, settingsAttention, submittedTask, taskDensity, taskList, taskRow } from "./state/redraw.js";
import { pairingClaim, pairingReset, pairingView } from "./state/account.js";
import { entryClosing } from "./state/host.js";
import { speechSettling } from "./state/voice.js";
import { arrivals, listWork } from "./state/workspace.js";
import { installSwipes } from "./list/swipes.js";
import { renderTasks } from "./list/tasks.js";
import { installListStream } from "./list/stream.js";
import { installTestInterface } from "./testing.js";
import { installToolMenus } from "./dock/toolmenus.js";
import { installTools } from "./dock/tools.js";
import { installDesktopUpdates } from "./settings/updates.js";

// Wired first, so that an ask or a call up the import graph finds its view
// or module from the start.
taskList.answer(renderTasks);
listViews.answer(renderLists);
entryDock.answer(updateEntryDock);
editorParts.answer(updateVisibility);
nativeSurface.answer(renderNativeSurface);
recoveryOffer.answer(showRecoverEntry);
settingsAttention.answer(updateSettingsAttention);
editorMarker.answer(scheduleEditorMarker);
editorMarkerNow.answer(updateEditorMarker);
editorContent.answer(refreshEditors);
submittedTask.answer(markSubmittedTask);
taskDensity.answer(restoreTaskDensity);
taskRow.answer(patchTask);
keptRow.answer(keepRowInView);
completionMarker.answer(updateMarker);
listSwipes.answer(installListSwipes);
openListSwipes.answer(closeListSwipes);
arrivals.answer(receiveSnapshot);
listWork.answer(reconcileListWork);
entryClosing.answer(nativeEntryClosed);
speechSettling.answer(settleDictation);
pastes.answer(pasteEditor);
pairingView.answer(renderAccountPairing);
pairingReset.answer(resetAccountPairing);
pairingClaim.answer(showAccountPairWaiting);
wireHooks({ editTask, dismissEditor, focusEntry, focusTitle, openSettings, openSettingsAt });
// Only a test build has the interface the page's own tests reach it by.
if (ORVEL_TEST) installTestInterface();
OrvelI18n.apply();
document.documentElement.dataset.presentation = nativePresentation;
applyHostWording();
installMessageControls();
// The task views need their markup; a document without it runs the request
// layer alone.
if (document.getElementById("task-form")) {
  startWorkspace(bootstrap?.snapshot);
  installHostEvents();
  installPanelEvents();
  installLanguageChoices();
  installAppearanceChoice();
  installDisclosures();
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
    installListStream();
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
  resetEntry(nativePresentation === "quick-add");
  watchContentHeight();
  renderLists();
  renderTasks(null, true);
}
globalThis.orvelUIReady = true;
