// A task being moved by hand: the press held on it, the drag, where it lands,
// and the click a finished gesture swallows. Written only through the setters.

export let taskHold = null;
export let taskDrag = null;
export let taskLanding = null;
export let clickSuppression = null;

export function setTaskHold(value) {
  return (taskHold = value);
}

export function setTaskDrag(value) {
  return (taskDrag = value);
}

export function setTaskLanding(value) {
  return (taskLanding = value);
}

export function setClickSuppression(value) {
  return (clickSuppression = value);
}
