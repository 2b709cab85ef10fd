// Touch screens: the entry dock rides above an on-screen keyboard, putting
// the keyboard away closes the entry, and the Settings sheet keeps clear of
// the safe-area insets.

import { keyboardInset, keyboardOpen, keyboardThreshold, settingsSheetBounds } from "../../rules/index.js";
import { dismissEditor } from "../hooks.js";
import { nativePresentation } from "../host/requests.js";
import { currentDraft } from "../host/save.js";
import { composing, editing, entryOpen, richEditor, titleEditor } from "../state/dock.js";
import { savingTask } from "../state/workspace.js";

const KEYBOARD_CLOSED_SLACK = 40;
const KEYBOARD_DISMISS_DELAY = 200;
// null, or {width, height, inset, draft, open} inferred from the viewport.
export let keyboardTracking = null;
export let keyboardDismissTimer = 0;

function coarsePointer() {
  return matchMedia("(pointer: coarse)").matches;
}

function currentViewport() {
  return globalThis.visualViewport ?? { width: innerWidth, height: innerHeight, offsetLeft: 0, offsetTop: 0, scale: 1 };
}

function unzoomed(viewport) {
  return Math.abs((viewport.scale ?? 1) - 1) <= 0.01;
}

// Publishes the viewport and the keyboard's inset for the dock's styles.
export function publishViewport() {
  const viewport = currentViewport();
  const inset = keyboardInset(innerHeight, viewport);
  const position = document.getElementById("entry-position");
  const open = keyboardOpen(undefined, innerHeight, viewport);
  position.classList.toggle("keyboard-open", coarsePointer() && nativePresentation === "main" && open && viewport.height <= 600);
  const root = document.documentElement.style;
  position.style.setProperty("--viewport-left", `${viewport.offsetLeft ?? 0}px`);
  position.style.setProperty("--viewport-top", `${viewport.offsetTop ?? 0}px`);
  position.style.setProperty("--viewport-width", `${viewport.width}px`);
  root.setProperty("--viewport-height", `${viewport.height}px`);
  root.setProperty("--keyboard-offset", `${inset}px`);
  sizeSettings();
}

export function forgetKeyboardTracking() {
  keyboardTracking = null;
  clearTimeout(keyboardDismissTimer);
  keyboardDismissTimer = 0;
}

function inEditors(node) {
  return node instanceof Node && Boolean(titleEditor?.e?.contains(node) || richEditor?.e?.contains(node));
}

function trackKeyboardFrom(event) {
  if (!inEditors(event.target)) {
    forgetKeyboardTracking();
    return;
  }
  const viewport = currentViewport();
  if (keyboardTracking || !(entryOpen || editing) || !coarsePointer() || !unzoomed(viewport)) return;
  keyboardTracking = { width: innerWidth, height: innerHeight, inset: keyboardInset(innerHeight, viewport), draft: currentDraft(), open: false };
}

function followKeyboard() {
  const tracking = keyboardTracking;
  if (!tracking) return;
  const viewport = currentViewport();
  if (!coarsePointer() || !unzoomed(viewport) || innerWidth !== tracking.width || innerHeight !== tracking.height || document.hidden) {
    forgetKeyboardTracking();
    return;
  }
  const inset = keyboardInset(innerHeight, viewport);
  if (!tracking.open) {
    tracking.open = inset - tracking.inset > keyboardThreshold(tracking.height);
    return;
  }
  if (inset <= tracking.inset + KEYBOARD_CLOSED_SLACK && !keyboardDismissTimer) {
    keyboardDismissTimer = setTimeout(() => dismissAfterKeyboard(tracking), KEYBOARD_DISMISS_DELAY);
  }
}

// The person put the keyboard away: the entry or edit closes with it, unless
// something else has taken over meanwhile.
function dismissAfterKeyboard(tracking) {
  keyboardDismissTimer = 0;
  if (keyboardTracking !== tracking || currentDraft() !== tracking.draft || !(entryOpen || editing)) return;
  if (composing || savingTask || document.hidden) return;
  if (document.querySelector(".menu-popover:popover-open, .tool-menu[open], dialog[open]")) return;
  forgetKeyboardTracking();
  dismissEditor();
}

// The Settings sheet's place on a touch screen, or null elsewhere.
function mobileSettingsBounds(style, box) {
  if (!coarsePointer()) return null;
  const inset = (name) => parseFloat(style.getPropertyValue(name)) || 0;
  return settingsSheetBounds({ left: inset("--safe-left"), right: inset("--safe-right"), top: inset("--safe-top") }, box);
}

// On a touch screen Settings is a sheet at the bottom, kept clear of the
// safe-area insets; elsewhere its styles place it.
function sizeSettings() {
  const menu = document.getElementById("settings-menu");
  if (!menu) return;
  const viewport = currentViewport();
  const box = { left: viewport.offsetLeft ?? 0, top: viewport.offsetTop ?? 0, width: viewport.width, height: viewport.height };
  const bounds = menu.open && nativePresentation !== "panel" ? mobileSettingsBounds(getComputedStyle(document.documentElement), box) : null;
  if (!bounds) {
    for (const property of ["left", "right", "width", "max-width", "max-height", "margin"]) menu.style.removeProperty(property);
    return;
  }
  Object.assign(menu.style, { left: `${bounds.left}px`, right: "auto", width: `${bounds.width}px`, maxWidth: "none", maxHeight: `${bounds.room}px`, margin: "0" });
}

export function installOnscreenKeyboard() {
  const menu = document.getElementById("settings-menu");
  if (menu) new MutationObserver(sizeSettings).observe(menu, { attributes: true, attributeFilter: ["open"] });
  addEventListener("focusin", trackKeyboardFrom);
  addEventListener(
    "pointerdown",
    (event) => {
      if (!inEditors(event.target)) forgetKeyboardTracking();
    },
    true,
  );
  addEventListener("orientationchange", forgetKeyboardTracking);
  document.addEventListener("visibilitychange", () => document.hidden && forgetKeyboardTracking());
  addEventListener("resize", followKeyboard);
  globalThis.visualViewport?.addEventListener("resize", followKeyboard);
}
