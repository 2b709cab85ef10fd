// What a window does once the host says it is ready: the quick-add window
// opens its entry, the others ask for the quick-entry shortcut, the main
// window counts the launch and resumes listening where the worker already
// listens, and the controls the host cannot serve stay hidden.

import { resumeListening } from "./dictation.js";
import { activateNativeQuickAdd, applyAccessibility } from "./host.js";
import { bootstrap, nativeDesktop, nativePresentation, requestRuntime, trackUsage } from "./requests.js";
import { notice } from "./save.js";
import { renderNotifications } from "./settings.js";
import { loadQuickAddShortcut } from "./shortcut.js";
import { requestDesktopUpdate } from "./updates.js";
import { voice } from "./state/settings.js";

export function hostReady(detail) {
  const capabilities = bootstrap?.hostInfo?.capabilities ?? {};
  if (nativeDesktop && nativePresentation === "quick-add") activateNativeQuickAdd();
  else if (nativeDesktop) loadQuickAddShortcut();
  if (nativePresentation === "main" && detail?.privatePairLaunch !== true) trackUsage("opened_app");
  document.getElementById("notifications").hidden = capabilities.notifications !== true;
  if (nativeDesktop && capabilities.desktopUpdates === true) requestDesktopUpdate("updates_get");
  applyAccessibility({ reducedMotion: bootstrap?.hostInfo?.reducedMotion });
  if (capabilities.notifications === true) {
    requestRuntime({ op: "notifications" }).then(renderNotifications, (error) => notice(error));
  }
  if (nativePresentation === "main" && voice?.enabled === true && capabilities.alwaysListening === true) resumeListening();
}
