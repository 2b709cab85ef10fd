// Runs of folded placeholders: rows far off screen that are not rendered,
// the first of each run holding the height of the whole run. This module
// keeps each list's runs and their lengths, and makes a folded row an
// ordinary item again; nearrows.js decides which rows fold.

// The length of the run each first item stands for.
const runLengths = new WeakMap();

export function runLength(head) {
  return runLengths.get(head) ?? 1;
}

// Marks the first of every run of folded items as the one that holds the
// run's height; the others are not rendered.
export function settleRuns(list) {
  let head = null;
  let count = 0;
  const close = () => {
    if (!head) return;
    runLengths.set(head, count);
    if (!head.classList.contains("is-fold-head")) head.classList.add("is-fold-head");
    if (head.style.getPropertyValue("--fold-rows") !== String(count)) head.style.setProperty("--fold-rows", String(count));
    head = null;
  };
  for (let item = list.firstElementChild; item; item = item.nextElementSibling) {
    if (!item.classList.contains("is-folded")) {
      close();
      continue;
    }
    if (head) {
      count += 1;
      if (item.classList.contains("is-fold-head")) clearHead(item);
    } else {
      head = item;
      count = 1;
    }
  }
  close();
}

// A folded row made an ordinary item again, at once: to be focused,
// scrolled to or built.
export function unfoldRow(li) {
  if (!li?.classList.contains("is-folded")) return;
  li.classList.remove("is-folded");
  clearHead(li);
  if (li.parentElement) settleRuns(li.parentElement);
}

// An item that no longer stands for a run: it takes its own height again.
export function clearHead(li) {
  li.classList.remove("is-fold-head");
  li.style.removeProperty("--fold-rows");
}
