// Rows far from the screen: a long list builds only the rows a person can
// see. Every task still has its own list item (so identity, order, focus and
// selection stay right), but an item far off screen is an empty placeholder
// of a row's height until it comes near the screen. A placeholder farther
// still is not rendered at all: the first of each run of them stands for the
// whole run at the run's height, so the scrollbar and every position stay
// as they would be, and the engine styles and lays out one item per run
// instead of thousands. A folded item is not rendered and so leaves the
// accessibility tree too: assistive technology counts a long list's items
// near the screen only, not the whole list (a position and a size on every
// item would be written again on every item whenever a row comes or goes).
//
// Nearness is found by looking, once a frame after a scroll, a resize or a
// render, at each list's placeholders in order, asking the engine only where
// one follows a built row or starts its list (the next follows one row
// below, a folded one from its run's first, and a built row is passed over
// unread), not by watching every placeholder: an observer per item costs
// the web engine time for every item on every change.

import { clearHead, runLength, settleRuns, unfoldRow } from "./folds.js";
import { markRowSelection } from "./selection.js";
import { taskViews } from "../state/view.js";
import { redrawRow } from "../state/redraw.js";

// Rows one render may build at once: more than a tall window shows.
const EAGER_ROWS = 48;
// How far off screen a placeholder is built ahead of scrolling, in pixels,
// and how many such rows one frame builds: the rows on screen come first.
const NEAR_MARGIN = 800;
const AHEAD_ROWS = 8;
// Beyond this distance from the screen a placeholder is folded into its run:
// a few hundred rows each way stay unfolded, cheap as empty items are, so
// that scrolling, a jump or a look-up by position meets an ordinary item;
// only the thousands beyond are folded.
const FOLD_MARGIN = 24000;
const UNFOLD_ROWS = 64;

// A placeholder's height, as the styles give it: read once, when the first
// placeholder is held.
let placeholderHeight = 0;
let eagerRows = Infinity;
let nearFrame = 0;
let nearWatching = false;
// A row just focused by keyboard, kept in view while the rows around it are
// built and take their heights.
let keptRow = null;

// Within one render only the first rows are built, and a placeholder that
// takes a change stays one; outside a render (an editor, a toggle) a row is
// always built at once. The rows near the screen are looked for in the next
// frame, before it is drawn.
export function beginRowBudget() {
  eagerRows = EAGER_ROWS;
}

export function endRowBudget(reshaped) {
  eagerRows = Infinity;
  for (const list of reshaped) settleRuns(list);
  scheduleNearRows();
}

// Whether a row still to be built stays a placeholder for now; fresh: the
// row is new. The caller sets the placeholder class, and for a new one the
// folded class too: it is unfolded in the next frame if it is near the screen.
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
  placeholderHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--placeholder-height"));
  addEventListener("scroll", scheduleNearRows, { capture: true, passive: true });
  addEventListener("resize", scheduleNearRows, { passive: true });
  // A row reached by keyboard is built at once, even when not scrolled to.
  document.getElementById("task-scroll").addEventListener("focusin", (event) => {
    if (event.target.matches?.("li.task.is-placeholder")) fillRow(event.target);
  });
}

function rowLists() {
  return document.querySelectorAll("#task-scroll ul.task-list[data-task-group], #completed-tasks");
}

function scheduleNearRows() {
  if (nearWatching && !nearFrame) nearFrame = requestAnimationFrame(fillNearRows);
}

// Brings the row back into view in the next frame, and in each after it
// that builds rows; a frame that builds none lets it go, so a later scroll
// is not undone.
export function keepRowInView(li) {
  if (!nearWatching) return;
  keptRow = li;
  scheduleNearRows();
}

// The kept row, if it still holds the focus; it is let go either way.
function takeKeptRow() {
  const li = keptRow;
  keptRow = null;
  return li?.isConnected && li.contains(document.activeElement) ? li : null;
}

// Folds the placeholders far from the screen and unfolds those that came
// near, then builds the placeholders on screen and a few within the margin
// of it. Every position is read first (a folded item's from its run's first
// item), then written; built rows change heights, so one more look follows
// on the next frame.
function fillNearRows() {
  nearFrame = 0;
  // Rows built around a row just focused by keyboard change its place until
  // their heights settle: it is brought back into view first.
  const kept = takeKeptRow();
  kept?.scrollIntoView({ block: "nearest" });
  const top = -NEAR_MARGIN;
  const bottom = innerHeight + NEAR_MARGIN;
  const near = [];
  const ahead = [];
  const flips = [];
  const unfolding = [];
  const focusedRow = document.activeElement?.closest?.("#task-scroll li.task") ?? null;
  for (const list of rowLists()) {
    const box = list.getBoundingClientRect();
    if (box.height === 0) continue;
    const listFar = box.bottom < -FOLD_MARGIN || box.top > innerHeight + FOLD_MARGIN;
    const step = listFar ? 0 : placeholderHeight + (parseFloat(getComputedStyle(list).rowGap) || 0);
    let runTop = 0;
    let runIndex = 0;
    let afterPlaceholder = false;
    let nextTop = 0;
    const items = list.children;
    for (let index = 0; index < items.length; index += 1) {
      const item = items[index];
      const placeholder = item.classList.contains("is-placeholder");
      const folded = item.classList.contains("is-folded");
      const head = folded && item.classList.contains("is-fold-head");
      if (listFar) {
        if (head) index += runLength(item) - 1;
        else if (placeholder && !folded && item !== focusedRow) flips.push(item);
        continue;
      }
      // A built row has nothing to do here: it is passed over unread.
      if (!placeholder) {
        afterPlaceholder = false;
        continue;
      }
      let itemTop;
      if (folded && !head) {
        runIndex += 1;
        itemTop = runTop + runIndex * step;
      } else {
        // A placeholder right after another starts one step below it; the
        // engine is asked only where another kind of item leaves off.
        itemTop = afterPlaceholder ? nextTop : item.getBoundingClientRect().top;
        runTop = itemTop;
        runIndex = 0;
        // A run wholly far from the screen stays folded: its items are
        // passed over without a look.
        if (head) {
          const runEnd = itemTop + runLength(item) * step;
          if (runEnd < -FOLD_MARGIN || itemTop > innerHeight + FOLD_MARGIN) {
            index += runLength(item) - 1;
            afterPlaceholder = true;
            nextTop = runEnd;
            continue;
          }
        }
      }
      const itemBottom = itemTop + placeholderHeight;
      afterPlaceholder = true;
      nextTop = itemTop + step;
      const far = (itemBottom < -FOLD_MARGIN || itemTop > innerHeight + FOLD_MARGIN) && item !== focusedRow;
      const nearby = itemBottom >= top && itemTop <= bottom;
      if (far !== folded) {
        if (far || nearby) flips.push(item);
        else unfolding.push({ item, distance: itemTop > innerHeight ? itemTop - innerHeight : -itemBottom });
      }
      if (far || !nearby) continue;
      if (itemBottom >= 0 && itemTop <= innerHeight) near.push(item);
      else ahead.push({ item, distance: itemTop > innerHeight ? itemTop - innerHeight : -itemBottom });
    }
  }
  // Beyond the margin the nearest rows unfold first, a few a frame: a first
  // frame after a render does not lay out hundreds of new items at once.
  unfolding.sort((a, b) => a.distance - b.distance);
  for (const { item } of unfolding.slice(0, UNFOLD_ROWS)) flips.push(item);
  const changed = new Set();
  for (const item of flips) {
    if (!item.classList.toggle("is-folded")) clearHead(item);
    changed.add(item.parentElement);
  }
  for (const list of changed) settleRuns(list);
  ahead.sort((a, b) => a.distance - b.distance);
  for (const { item } of ahead.slice(0, AHEAD_ROWS)) near.push(item);
  for (const li of near) fillRow(li);
  // Folding and unfolding keep each run's height; only built rows move the
  // kept one.
  if (kept && near.length) keepRowInView(kept);
  if (near.length || flips.length) scheduleNearRows();
}

// Builds a placeholder's row from the task it was last given.
export function fillRow(li) {
  const view = taskViews.get(li);
  if (!view || view.swipe || !view.task) return;
  unfoldRow(li);
  li.classList.remove("is-placeholder");
  const task = view.task;
  view.task = null;
  view.locale = null;
  redrawRow(li, task);
  markRowSelection(li);
}
