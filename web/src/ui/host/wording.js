// Sentences written for a browser, a phone or macOS, and what the desktop
// host shows in their place.

import { nativeDesktop } from "./requests.js";

const DESKTOP = new Map([
  [
    "Optional date suggestions work only in English. You can write tasks in any language and choose dates with the date picker. The iOS app uses your device's preferred language for dictation if on-device recognition supports it. Dictation on the web, Android, and desktop works only in English.",
    "Optional date suggestions work only in English. You can write tasks in any language and choose dates with the date picker. Dictation works only in English.",
  ],
  ["Feedback is sent only when you choose Send feedback. Shaking never sends a report or changes a task.", "Feedback is sent only when you choose Send feedback."],
  ["Use Ctrl, or Cmd on macOS. Hold it for two seconds to reveal assigned shortcuts. Release it to hide them.", "Use Ctrl. Hold it for two seconds to reveal assigned shortcuts. Release it to hide them."],
  [
    "Some browser or system shortcuts, including Cmd/Ctrl+N, may take priority. The on-screen buttons remain available.",
    "Some desktop shortcuts, including Ctrl+N, may take priority. The on-screen buttons remain available.",
  ],
]);

// The key of the sentence this host shows for `key`.
export function hostWording(key) {
  return (nativeDesktop && DESKTOP.get(key)) || key;
}

// The page's own texts take the host's wording; later language changes
// follow the swapped keys.
export function applyHostWording() {
  if (!nativeDesktop) return;
  for (const element of document.querySelectorAll("[data-i18n]")) {
    const key = DESKTOP.get(element.dataset.i18n);
    if (!key) continue;
    element.dataset.i18n = key;
    element.textContent = OrvelI18n.t(key);
  }
}
