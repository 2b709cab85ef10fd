// The native window this page is in: the panel it shows and the activation
// its host window operations carry.

// The panel shown in the panel window, or null.
export let nativePanel = null;

// The newest activation the host announced.
export let nativeActivation = 0;

export function setNativePanel(value) {
  return (nativePanel = value);
}

export function setNativeActivation(value) {
  return (nativeActivation = value);
}
