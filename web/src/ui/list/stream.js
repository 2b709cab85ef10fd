// A long list's first render builds the items of its first rows only, so a
// large workspace does not hold the window's readiness; the rest follow in
// one more render once the host has been told the page is ready. Any render
// in between builds everything, which ends the stream.

import { renderedRows } from "../state/view.js";
import { redrawTasks } from "../state/redraw.js";
import { make, trailingItem } from "../dom.js";

// Items a first render makes: far more than any window shows.
const FIRST_ITEMS = 1500;

let pageReady = false;
let pending = false;

export function installListStream() {
  addEventListener(
    "orvel:ready",
    () => {
      pageReady = true;
      if (pending) followOn();
    },
    { once: true },
  );
}

// How many new items this render may make.
export function itemBudget() {
  return renderedRows.size === 0 ? FIRST_ITEMS : Infinity;
}

// After a render: whether items were left for the next one.
export function streamLeft(left) {
  if (left === pending) return;
  pending = left;
  if (left && pageReady) followOn();
}

// Makes the items still left at once: for whatever needs every row now
// (the rows in navigation order), before the render that would make them.
export function completeList() {
  if (!pending) return;
  pending = false;
  redrawTasks(null, false, false);
}

function followOn() {
  setTimeout(() => {
    if (pending) redrawTasks(null, false, false);
  }, 0);
}

// The items a list still lacks stand as one empty item of their height, so
// the scrollbar and the rows after them sit where they will be.
export function holdUnbuilt(list, count) {
  let spacer = trailingItem(list, "task-unbuilt");
  if (count === 0) {
    spacer?.remove();
    return;
  }
  if (!spacer) {
    spacer = make("li", "task-unbuilt");
    spacer.setAttribute("aria-hidden", "true");
    list.insertBefore(spacer, trailingItem(list, "task-departures"));
  }
  spacer.style.setProperty("--unbuilt-rows", String(count));
}
