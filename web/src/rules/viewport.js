// The visual viewport on touch screens: whether an on-screen keyboard covers
// part of the window, and where the Settings sheet fits beside the safe-area
// insets. Every function takes the measurements as arguments.

export const KEYBOARD_MIN_INSET = 120;
export const KEYBOARD_HEIGHT_SHARE = 0.15;
export const SCALE_TOLERANCE = 0.01;
export const SHEET_MAX_WIDTH = 600;
export const SHEET_MAX_ROOM = 760;

// How much of the window's bottom the visual viewport leaves out.
export function keyboardInset(windowHeight, viewport) {
  return Math.max(0, windowHeight - viewport.height - (viewport.offsetTop ?? 0));
}

// The inset an open keyboard takes at least, for a window of that height.
export function keyboardThreshold(windowHeight) {
  return Math.max(KEYBOARD_MIN_INSET, KEYBOARD_HEIGHT_SHARE * windowHeight);
}

// A keyboard is open when the host says so; without its word, when the page is
// not zoomed and the viewport lost more than the threshold at the bottom.
export function keyboardOpen(hostVisible, windowHeight, viewport) {
  if (typeof hostVisible === "boolean") return hostVisible;
  return Math.abs((viewport.scale ?? 1) - 1) <= SCALE_TOLERANCE && keyboardInset(windowHeight, viewport) > keyboardThreshold(windowHeight);
}

// The Settings sheet on a touch screen: centred between the side insets, at
// most 600 px wide, and the height it may take.
export function settingsSheetBounds(insets, box) {
  const inner = Math.max(0, box.width - insets.left - insets.right);
  const width = Math.min(SHEET_MAX_WIDTH, inner);
  const left = box.left + insets.left + (inner - width) / 2;
  const room = Math.max(0, Math.min(SHEET_MAX_ROOM, box.height - insets.top - 12) - 2);
  return { left, width, room };
}
