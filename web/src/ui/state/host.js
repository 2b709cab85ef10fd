export let nativePanel = null;
export let nativeActivation = 0;

export function setNativePanel(value) {
  return (nativePanel = value);
}

export function setNativeActivation(value) {
  return (nativeActivation = value);
}
