// Rows far from the screen: a long list builds only the rows a person can
// see. Every task still has its own list item (so identity, order, focus and
// selection stay right), but an item far off screen is an empty placeholder
// of a row's height until it comes near the screen.

// Rows one render may build at once: more than a tall window shows.
const EAGER_ROWS = 48;
// How far off screen a placeholder is built ahead of scrolling.
const NEAR_MARGIN = "800px 0px";

let eagerRows = Infinity;
let nearObserver = null;

// Within one render only the first rows are built; outside a render (an
// editor, a toggle) a row is always built at once. An unfinished render
// leaves at worst a few more placeholders, which fill as they near the screen.
function beginRowBudget() {
  eagerRows = EAGER_ROWS;
}

function endRowBudget() {
  eagerRows = Infinity;
}

// Whether a row still to be built stays a placeholder for now; a held row
// is watched until it comes near the screen, a built one no longer. The
// caller sets the placeholder class.
function holdRow(li) {
  if (eagerRows > 0 || typeof IntersectionObserver !== "function") {
    eagerRows -= 1;
    if (li.classList.contains("is-placeholder")) nearObserver?.unobserve(li);
    return false;
  }
  if (!nearObserver) {
    nearObserver = new IntersectionObserver(fillNearRows, { rootMargin: NEAR_MARGIN });
    // A row reached by keyboard is built at once, even when not scrolled to.
    document.getElementById("task-scroll").addEventListener("focusin", (event) => {
      if (event.target.matches?.("li.task.is-placeholder")) fillRow(event.target);
    });
  }
  nearObserver.observe(li);
  return true;
}

function fillNearRows(entries) {
  for (const entry of entries) if (entry.isIntersecting) fillRow(entry.target);
}

// Builds a placeholder's row from the task it was last given.
function fillRow(li) {
  nearObserver?.unobserve(li);
  const view = taskViews.get(li);
  if (!view || view.swipe || !view.task) return;
  li.classList.remove("is-placeholder");
  const task = view.task;
  view.task = null;
  view.locale = null;
  patchTask(li, task);
  markRowSelection(li);
}

// A row leaving the list is no longer watched.
function forgetRow(li) {
  nearObserver?.unobserve(li);
}
