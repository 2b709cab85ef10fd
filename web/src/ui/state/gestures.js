// A task being moved by hand: the press held on it, the drag, where it lands,
// and the click a finished gesture swallows. Written only through the operations below.

export let taskHold = null;
export let taskDrag = null;
export let taskLanding = null;
export let clickSuppression = null;

export function holdTask(hold) {
  taskHold = hold;
}

export function releaseHold() {
  taskHold = null;
}

export function startDrag(drag) {
  taskDrag = drag;
}

export function endDrag() {
  taskDrag = null;
}

// Where a dropped task lands, or null once it has landed.
export function landTask(landing) {
  taskLanding = landing;
}

export function taskLanded() {
  taskLanding = null;
}

export function suppressClick(suppression) {
  clickSuppression = suppression;
}

export function allowClicks() {
  clickSuppression = null;
}
