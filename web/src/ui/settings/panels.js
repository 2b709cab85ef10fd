// Settings in the panel window: the other windows route Settings there, the
// panel window switches its page, and host events ask for a page.

import { dismissEditor } from "../hooks.js";
import { flushNativeSurface, nativeHidePromise, nativeSurfaceError, settingsAnchor } from "../host/native.js";
import { notice } from "../host/notice.js";
import { hideAccountPairing } from "./pairing.js";
import { bootstrap, messageText, nativeDesktop, nativePresentation, requestRuntime } from "../host/requests.js";
import { flushDraft } from "../host/save.js";
import { focusSettings, markNativePanel, settingsMenu, showSettings } from "./settings.js";
import { editing, entryOpen } from "../state/dock.js";
import { nativePanel, nativePanelActivating, nextActivation, panelActivating } from "../state/host.js";
import { settingsSection } from "../state/view.js";
import { redrawLists } from "../state/redraw.js";

export const INVITE_EXPIRED =
  "This old sharing link no longer works. Ask the sender to send a new invitation email. Your local lists have not changed.";

let nativePanelQueue = Promise.resolve();
// The page the retry button asks for again.
let retryPanel = null;

function panelPages() {
  return new Set([...document.querySelectorAll("#settings-menu [data-settings-page]")].map((page) => page.dataset.settingsPage));
}

// Shows Settings at `panel` in this document; an open menu already on that
// page is only focused.
function showSettingsPage(panel) {
  if (settingsMenu().open && settingsSection === panel) focusSettings();
  else showSettings(panel);
  if (panel === "lists") redrawLists();
}

// Opens Settings at `panel` through the panel window when the host offers
// one. False when this window must show Settings itself.
export async function routeNativePanel(panel, anchored = true) {
  if (!nativeDesktop || !bootstrap?.hostInfo?.capabilities?.detachedPanels || nativePanelActivating) return false;
  if (nativePresentation === "panel") {
    await activateNativePanel(panel);
    return true;
  }
  const retry = document.getElementById("retry-settings");
  retry.disabled = true;
  try {
    if (!(await flushDraft())) return true;
    const anchor = anchored ? settingsAnchor() : null;
    await requestRuntime(anchor ? { op: "open_panel", panel, anchor } : { op: "open_panel", panel });
    retry.hidden = true;
    retryPanel = null;
    notice();
  } catch (error) {
    notice(error);
    retryPanel = panel;
    const home = document.getElementById(entryOpen || editing ? "entry-notice" : "notice");
    const controls = home.nextElementSibling?.querySelector?.(".message-help") ? home.nextElementSibling : home;
    controls.after(retry);
    retry.hidden = false;
  } finally {
    retry.disabled = false;
  }
  return true;
}

// Settings at `panel` wherever this window shows it.
export async function openSettingsAt(panel) {
  if (nativePresentation === "panel") return activateNativePanel(panel);
  if (!(await routeNativePanel(panel))) showSettingsPage(panel);
  return true;
}

// Switches the panel window to `panel`, one change after another; an entry
// or edit open in the window is saved and closed first.
export function activateNativePanel(panel) {
  if (nativePresentation !== "panel" || !panelPages().has(panel)) return Promise.resolve(false);
  nextActivation();
  const change = nativePanelQueue.then(async () => {
    if (nativeHidePromise) await nativeHidePromise;
    panelActivating(true);
    try {
      const open = entryOpen || Boolean(editing);
      if (nativePanel && nativePanel !== panel && !open && !(await flushNativeSurface())) return false;
      if (open && !(await dismissEditor())) return false;
      markNativePanel(panel);
      hideAccountPairing(false);
      document.body.classList.remove("native-composer");
      showSettingsPage(panel);
      return true;
    } catch (error) {
      nativeSurfaceError(error);
      return false;
    } finally {
      panelActivating(false);
    }
  });
  nativePanelQueue = change.catch(() => false);
  return change;
}

async function receiveInvite() {
  await openSettingsAt("lists");
  const join = document.getElementById("join-list");
  join.hidden = false;
  document.getElementById("join-link").value = "";
  messageText(document.getElementById("sheet-notice"), OrvelI18n.t(INVITE_EXPIRED));
}

export function installPanelEvents() {
  document.getElementById("retry-settings").addEventListener("click", () => {
    if (retryPanel) routeNativePanel(retryPanel, false);
  });
  addEventListener("orvel:invite", () => receiveInvite());
  addEventListener("orvel:account-request", () => openSettingsAt("account"));
  if (nativePresentation !== "panel") return;
  addEventListener("orvel:open-panel", (event) => activateNativePanel(String(event.detail?.panel ?? "")));
}
