// Keys typed while the composer or the editor saves or opens. The form is
// inert meanwhile, so they would reach the list's single-key shortcuts or be
// lost; they are held and typed again, in order, once the work is done and
// the focus is where it leads: into the new title after "Save and start
// another task", or into the composer that Ctrl+N opened.

import { dialogOpen } from "../dom.js";

const MODIFIERS = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock"]);

let held = null;

// Starts holding keys, unless they are held already; the answer ends this
// hold (a no-op for an inner one). The keys come back a task later, once the
// caller that awaited the work has moved the focus where it belongs.
export function holdKeys() {
  if (held) return () => {};
  held = [];
  return () => setTimeout(replay, 0);
}

function editable(target) {
  return target instanceof Element && (target.isContentEditable || target.matches("textarea, input:not([type=checkbox], [type=radio])"));
}

function holdKey(event) {
  if (!held || event.isComposing || MODIFIERS.has(event.key) || dialogOpen()) return;
  // A field outside the form, such as search, keeps its own keys.
  if (editable(event.target) && !event.target.closest("#task-form")) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  const { key, code, ctrlKey, metaKey, altKey, shiftKey, repeat } = event;
  held.push({ key, code, ctrlKey, metaKey, altKey, shiftKey, repeat });
}

// Text goes into the focused field as typed; every other key is sent again
// to what has the focus, so the dock's, the form's and the list's own
// handlers take it. A key that starts new work holds the rest again.
function replay() {
  const keys = held ?? [];
  held = null;
  while (keys.length) {
    if (held) {
      held.unshift(...keys);
      return;
    }
    const key = keys.shift();
    const target = document.activeElement ?? document.body;
    const plain = !key.ctrlKey && !key.metaKey && !key.altKey;
    if (plain && editable(target) && key.key.length === 1) {
      let text = key.key;
      while (keys[0] && !keys[0].ctrlKey && !keys[0].metaKey && !keys[0].altKey && keys[0].key.length === 1) text += keys.shift().key;
      document.execCommand("insertText", false, text);
    } else if (plain && editable(target) && key.key === "Backspace") {
      document.execCommand("delete");
    } else if (plain && !key.shiftKey && (key.key === " " || key.key === "Enter") && target.matches("button, summary")) {
      target.click();
    } else {
      target.dispatchEvent(new KeyboardEvent("keydown", { ...key, bubbles: true, cancelable: true, composed: true }));
    }
  }
}

export function installTypeAhead() {
  addEventListener("keydown", holdKey, true);
}
