// The native window this page is in: the panel it shows and the activation
// its host window operations carry, the entries handed to it, and whether it
// asks for reduced motion. Written only through the operations below.

import { request } from "./signals.js";

// The native entry closed: the window hides or shows its panel.
export const entryClosing = request();
export const closeNativeEntry = entryClosing.ask;

// The panel shown in the panel window, or null.
export let nativePanel = null;

// The newest activation the host announced, and whether the panel window is
// being shown for one now.
export let nativeActivation = 0;
export let nativePanelActivating = false;

// Entries handed to this window and not yet shown in it.
export let entryHandoffs = 0;

export function entryHandedOff() {
  entryHandoffs += 1;
}

export function handoffShown() {
  entryHandoffs -= 1;
}

export function showNativePanel(panel) {
  nativePanel = panel;
}

export function panelActivating(activating) {
  nativePanelActivating = activating;
}

// Every window operation carries the activation it belongs to.
export function nextActivation() {
  nativeActivation += 1;
}

export const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce), (update: slow)";

// Whether the host asked for reduced motion, whatever the media query says.
let hostReducedMotion = false;

export function hostAsksReducedMotion(asks) {
  hostReducedMotion = asks;
}

export function reducedMotion() {
  return hostReducedMotion || matchMedia(REDUCED_MOTION_QUERY).matches;
}
