// Swipe gestures on a row: how far is far enough, which action a release
// commits, and how long the exit slide takes.

export function swipeThreshold(width) {
  return Math.max(120, Math.min(0.45 * width, 220));
}

// Positive distances reveal the complete side, negative the delete side.
export function swipeAction(distance, width, finished) {
  if (Math.abs(distance) < swipeThreshold(width)) return null;
  if (distance < 0) return "delete";
  return finished ? "reopen" : "complete";
}

// An action is ready only for a mostly horizontal gesture.
export function swipeIntent(x, y, width, finished) {
  return Math.abs(x) > 1.25 * Math.abs(y) ? swipeAction(x, width, finished) : null;
}

// The exit copy's slide: quick for a flick, at most 180 ms.
export function swipeExitDuration(remaining, velocity) {
  return Math.min(180, Math.max(40, Math.abs(remaining) / Math.max(0.8, Math.abs(velocity))));
}
