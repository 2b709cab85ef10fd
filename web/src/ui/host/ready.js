// What a window does once the host says it is ready: the quick-add window
// opens its entry, the others ask for the quick-entry shortcut, the main
// window counts the launch and resumes listening where the worker already
// listens, and the controls the host cannot serve stay hidden. The host's
// motion and text size apply now and whenever it reports them again.

import { resumeListening } from "../dock/dictation.js";
import { sizeEntry, startEntry } from "../dock/dock.js";
import { nativeHidePromise } from "./native.js";
import { notice } from "./notice.js";
import { bootstrap, nativeDesktop, nativePresentation, requestRuntime, trackUsage } from "./requests.js";
import { renderNotifications } from "../settings/settings.js";
import { loadQuickAddShortcut } from "../settings/shortcut.js";
import { requestDesktopUpdate } from "../settings/updates.js";
import { hostAsksReducedMotion, nextActivation, reducedMotion } from "../state/host.js";
import { voice } from "../state/settings.js";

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

export function applyMotionPreference() {
  const reduced = reducedMotion();
  document.documentElement.classList.toggle("reduce-motion", reduced);
  if (reduced) for (const animation of document.getAnimations()) if (Number.isFinite(animation.effect?.getComputedTiming().endTime)) animation.finish();
}

export function applyAccessibility(detail) {
  if (typeof detail?.reducedMotion === "boolean") hostAsksReducedMotion(detail.reducedMotion);
  const scale = Number(detail?.textScale);
  if (Number.isFinite(scale) && scale > 0 && bootstrap?.hostInfo?.platform !== "android") document.documentElement.style.setProperty("--text-scale", String(scale));
  applyMotionPreference();
  sizeEntry();
}

export async function activateNativeQuickAdd() {
  nextActivation();
  if (nativeHidePromise) await nativeHidePromise;
  await startEntry();
}
