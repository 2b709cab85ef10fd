// Rows far from the screen: a long list builds only the rows a person can
// see. Every task still has its own list item (so identity, order, focus and
// selection stay right), but an item far off screen is an empty placeholder
// of a row's height until it comes near the screen.
//
// Nearness is found by looking, once a frame after a scroll, a resize or a
// render, at the few items around the screen of each list (a bisection over
// items in order), not by watching every placeholder: an observer per item
// costs the web engine time for every item on every change.

import { markRowSelection } from "./selection.js";
import { taskViews } from "../state/view.js";
import { redrawRow } from "../state/redraw.js";

// Rows one render may build at once: more than a tall window shows.
const EAGER_ROWS = 48;
// How far off screen a placeholder is built ahead of scrolling, in pixels,
// and how many such rows one frame builds: the rows on screen come first.
const NEAR_MARGIN = 800;
const AHEAD_ROWS = 8;

let eagerRows = Infinity;
let nearFrame = 0;
let nearWatching = false;

// Within one render only the first rows are built, and a placeholder that
// takes a change stays one; outside a render (an editor, a toggle) a row is
// always built at once. The rows near the screen are looked for in the next
// frame, before it is drawn.
export function beginRowBudget() {
  eagerRows = EAGER_ROWS;
}

export function endRowBudget() {
  eagerRows = Infinity;
  scheduleNearRows();
}

// Whether a row still to be built stays a placeholder for now; fresh: the
// row is new. The caller sets the placeholder class.
export function holdRow(fresh) {
  if (eagerRows === Infinity) return false;
  if (fresh && eagerRows > 0) {
    eagerRows -= 1;
    return false;
  }
  watchNearRows();
  return true;
}

function watchNearRows() {
  if (nearWatching) return;
  nearWatching = true;
  addEventListener("scroll", scheduleNearRows, { capture: true, passive: true });
  addEventListener("resize", scheduleNearRows, { passive: true });
  // A row reached by keyboard is built at once, even when not scrolled to.
  document.getElementById("task-scroll").addEventListener("focusin", (event) => {
    if (event.target.matches?.("li.task.is-placeholder")) fillRow(event.target);
  });
}

function scheduleNearRows() {
  if (nearWatching && !nearFrame) nearFrame = requestAnimationFrame(fillNearRows);
}

// Builds the placeholders on screen, and a few within the margin of it:
// every position is read first, then the rows are built; built rows change
// heights, so one more look follows on the next frame.
function fillNearRows() {
  nearFrame = 0;
  const top = -NEAR_MARGIN;
  const bottom = innerHeight + NEAR_MARGIN;
  const near = [];
  const ahead = [];
  for (const list of document.querySelectorAll("#task-scroll ul.task-list[data-task-group], #completed-tasks")) {
    const box = list.getBoundingClientRect();
    if (box.height === 0 || box.bottom < top || box.top > bottom) continue;
    const items = list.children;
    let low = 0;
    let high = items.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (items[middle].getBoundingClientRect().bottom < top) low = middle + 1;
      else high = middle;
    }
    for (let index = low; index < items.length; index += 1) {
      const item = items[index];
      const box = item.getBoundingClientRect();
      if (box.top > bottom) break;
      if (!item.classList.contains("is-placeholder")) continue;
      if (box.bottom >= 0 && box.top <= innerHeight) near.push(item);
      else ahead.push({ item, distance: box.top > innerHeight ? box.top - innerHeight : -box.bottom });
    }
  }
  ahead.sort((a, b) => a.distance - b.distance);
  for (const { item } of ahead.slice(0, AHEAD_ROWS)) near.push(item);
  for (const li of near) fillRow(li);
  if (near.length) scheduleNearRows();
}

// Builds a placeholder's row from the task it was last given.
export function fillRow(li) {
  const view = taskViews.get(li);
  if (!view || view.swipe || !view.task) return;
  li.classList.remove("is-placeholder");
  const task = view.task;
  view.task = null;
  view.locale = null;
  redrawRow(li, task);
  markRowSelection(li);
}
