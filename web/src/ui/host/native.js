// The native window's surface: the save barrier that freezes it, its errors,
// flushing and hiding it, and the entry it shows.

import { flushDraft } from "./save.js";
import { notice, noticeMessage } from "./notice.js";
import { isNativeAuxiliary, messageText, nativePresentation, requestRuntime, runtimeQueue } from "./requests.js";
import { composing, editing, entryOpen } from "../state/dock.js";
import { entryHandoffs, nativeActivation, nativePanel } from "../state/host.js";
import { handlingVoice } from "../state/voice.js";
import { savingTask } from "../state/workspace.js";

// The window's hiding while it runs, which a new activation waits for.
export let nativeHidePromise = null;
// How deep the save barrier is, what it froze and the focus it gives back.
let nativeSaveDepth = 0;
let nativeFrozen = [];
let nativeSaveFocus = null;

export async function withNativeSaveBarrier(operation) {
  if (nativeSaveDepth++ === 0) {
    nativeSaveFocus = document.activeElement;
    nativeFrozen = [document.body, ...document.querySelectorAll("dialog[open]")].map((element) => [element, element.inert]);
    for (const [element] of nativeFrozen) element.inert = true;
  }
  try {
    return await operation();
  } finally {
    if (--nativeSaveDepth === 0) {
      for (const [element, inert] of nativeFrozen) element.inert = inert;
      nativeFrozen = [];
      if (nativeSaveFocus?.isConnected) nativeSaveFocus.focus({ preventScroll: true });
      nativeSaveFocus = null;
    }
  }
}

export function nativeSurfaceError(message) {
  notice(message);
  // The panel window also shows it on the page in view.
  if (nativePresentation !== "panel" || entryOpen || editing) return;
  const page = document.getElementById(nativePanel === "lists" ? "sheet-notice" : "settings-error");
  if (page) messageText(page, noticeMessage);
}

export async function flushNativeSurface() {
  if (composing || savingTask || entryHandoffs > 0 || handlingVoice.size > 0) {
    nativeSurfaceError("Finish the current entry before closing this window.");
    return false;
  }
  if (!isNativeAuxiliary()) return flushDraft();
  const activation = nativeActivation;
  if (!(await flushDraft())) return false;
  await runtimeQueue;
  return activation === nativeActivation;
}

export function hideNativeSurface() {
  if (!isNativeAuxiliary()) return Promise.resolve(false);
  nativeHidePromise ??= withNativeSaveBarrier(async () => {
    try {
      const activation = nativeActivation;
      if (!(await flushNativeSurface()) || activation !== nativeActivation) return false;
      const answer = await requestRuntime({ op: "hide_window" });
      return answer?.hidden !== false && activation === nativeActivation;
    } catch (error) {
      nativeSurfaceError(error);
      return false;
    }
  }).finally(() => {
    nativeHidePromise = null;
  });
  return nativeHidePromise;
}

export function updateNativeEntrySurface() {
  if (!isNativeAuxiliary()) return;
  const open = entryOpen || Boolean(editing);
  document.body.classList.toggle("native-composer", open);
  for (const id of ["entry-position", "entry-dock", "composer-home"]) {
    const element = document.getElementById(id);
    element.inert = !open;
    if (open) element.removeAttribute("aria-hidden");
    else element.setAttribute("aria-hidden", "true");
  }
  document.getElementById("entry-dock").classList.toggle("open", open);
  // A modal Settings would leave the entry out of reach; the window keeps
  // its page and shows it again once the entry closes.
  const menu = document.getElementById("settings-menu");
  if (open && nativePresentation === "panel" && menu.open) menu.close();
}

// The Settings button's rectangle in CSS pixels, or null when it is not a
// usable rectangle inside the viewport.
export function settingsAnchor() {
  const rect = document.getElementById("open-settings")?.getBoundingClientRect();
  if (!rect) return null;
  const { x, y, width, height } = rect;
  if (![x, y, width, height].every(Number.isFinite) || width <= 0 || height <= 0) return null;
  if (x + width <= 0 || y + height <= 0 || x >= innerWidth || y >= innerHeight) return null;
  return { x, y, width, height };
}

// While the save barrier holds, keys reach nothing.
export function barrierKey(event) {
  if (nativeSaveDepth === 0) return;
  event.preventDefault();
  event.stopImmediatePropagation();
}
