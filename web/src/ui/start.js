// End of start-up: the document in the page's language, the workspace from
// the start-up snapshot, then ready.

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
  installOnscreenKeyboard();
  installEditors();
  installTools();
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
  installSettings();
  installQuickAddShortcut();
  installMelody();
  installClock();
  document.addEventListener("keydown", undoKey, true);
  document.addEventListener("keydown", finishKey, true);
  entryOpen = detailsOpen = nativePresentation === "quick-add";
  watchContentHeight();
  renderLists();
  renderTasks(null, true);
}
var orvelUIReady = true;
