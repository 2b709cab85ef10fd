// Swipes on a row: the row is a native horizontal scroller with snap
// points; these handlers read the gesture, preview the completion on the
// marker, commit the action, and let an inert copy finish the slide.

import { swipeExitDuration, swipeIntent, swipeThreshold } from "../../rules/index.js";
import { documentRect, make, taskRow } from "../dom.js";
import { dismissEditor, editTask } from "../hooks.js";
import { completeTask, removeTask } from "../host/save.js";
import { prepareCompletionSound } from "./melody.js";
import { editing } from "../state/dock.js";
import { clickSuppression, taskDrag } from "../state/gestures.js";
import { reducedMotion } from "../state/host.js";
import { taskViews } from "../state/view.js";
import { taskById } from "../state/workspace.js";
import { redrawMarker } from "../state/redraw.js";

export const SWIPE_AXIS_LOCK = 8;
const WHEEL_END = 150;
const swipeExits = new Map();
const swipeStates = new WeakMap();
let swipeResetQueue = new Set();
let swipeSizes = null;

function swipeOrigin(surface) {
  return surface.children[1]?.offsetLeft ?? 0;
}

function swipeOffset(surface) {
  return swipeOrigin(surface) - surface.scrollLeft;
}

function paintSwipeMarker(view, x) {
  const marker = view.marker;
  if (!marker || !view.task) return;
  const width = view.swipe.clientWidth;
  const progress = x > 0 ? Math.min(1, x / swipeThreshold(width)) : 0;
  const fill = marker.querySelector(".status-fill");
  const ring = marker.querySelector(".ring-value");
  const base = Number(marker.dataset.progress ?? 0);
  const finished = view.task.completedAt != null;
  if (progress === 0) {
    fill.style.removeProperty("--swipe-fill");
    ring.style.removeProperty("stroke-dasharray");
    redrawMarker(marker, view.task, view.items);
    return;
  }
  const ringValue = finished ? 100 - (100 - base * 100) * progress : base * 100 + (100 - base * 100) * progress;
  ring.style.strokeDasharray = `${ringValue} 100`;
  ring.style.visibility = "inherit";
  fill.style.transform = `scale(${finished ? 1 - progress : progress})`;
  marker.querySelector(".status-cross").style.opacity = finished ? String(progress) : "0";
  marker.dataset.cache = "";
}

export function trackTaskSwipe(surface, view) {
  const state = { touch: null, wheel: null, sample: null, velocity: 0, task: null, width: 0, swallow: false, ignoreUntil: 0, interacting: false };
  swipeStates.set(surface, state);
  // The size observer puts a new surface at rest once it is laid out and
  // before it is painted, without a layout forced per row.
  if (swipeSizes) swipeSizes.observe(surface);
  else swipeResetQueue.add(surface);

  const begin = () => {
    state.task = view.task;
    state.width = surface.clientWidth;
    state.interacting = true;
    for (const animation of view.marker?.getAnimations({ subtree: true }) ?? []) animation.cancel();
    surface.toggleAttribute("data-interacting", true);
    return swipeOffset(surface);
  };
  const sample = (x) => {
    const now = performance.now();
    if (state.sample) {
      const elapsed = now - state.sample.time;
      if (elapsed > 0) state.velocity = (x - state.sample.x) / elapsed;
    }
    state.sample = { x, time: now };
  };
  const ready = (x, y) => {
    const action = swipeIntent(x, y, state.width || surface.clientWidth, (view.task?.completedAt ?? null) != null);
    if (action) surface.dataset.ready = action;
    else delete surface.dataset.ready;
    return action;
  };
  const clearIntent = () => delete surface.dataset.ready;
  const finish = (x, y) => {
    const current = view.task && taskById(view.task.id) === view.task;
    const action = state.task === view.task && view.li?.isConnected && current ? ready(x, y) : null;
    const velocity = state.sample && performance.now() - state.sample.time < 100 ? state.velocity : 0;
    state.interacting = false;
    surface.removeAttribute("data-interacting");
    if (action) acknowledgeTaskSwipe(view.task.id, action, false, velocity);
    clearIntent();
  };
  const stopWheel = () => {
    if (state.wheel) clearTimeout(state.wheel.timer);
    state.wheel = null;
    surface.removeAttribute("data-wheeling");
  };

  surface.addEventListener(
    "scroll",
    () => {
      if (!state.interacting) {
        if (!surface.hasAttribute("data-committing") && Math.abs(swipeOffset(surface)) > 0.5) surface.scrollLeft = swipeOrigin(surface);
        return;
      }
      const x = swipeOffset(surface);
      surface.classList.toggle("has-reveal", Math.abs(x) > 0.5);
      paintSwipeMarker(view, x);
    },
    { passive: true },
  );
  surface.addEventListener("focusin", (event) => {
    if (event.target.matches?.(".swipe-action") && !state.interacting) begin();
  });
  surface.addEventListener("focusout", (event) => {
    if (event.target.matches?.(".swipe-action") && !state.touch && !state.wheel) cancel();
  });
  surface.addEventListener(
    "touchstart",
    (event) => {
      stopWheel();
      if (taskDrag) {
        clearIntent();
        return;
      }
      const base = begin();
      state.touch = event.touches.length === 1 ? { x: event.touches[0].clientX, y: event.touches[0].clientY, base, axis: null } : null;
      state.swallow = false;
      state.sample = null;
      state.velocity = 0;
    },
    { passive: true },
  );
  surface.addEventListener(
    "touchmove",
    (event) => {
      const touch = state.touch;
      if (!touch) return;
      if (event.touches.length !== 1 || taskDrag) {
        state.touch = null;
        clearIntent();
        return;
      }
      const dx = event.touches[0].clientX - touch.x;
      const dy = event.touches[0].clientY - touch.y;
      if (!touch.axis && Math.hypot(dx, dy) > SWIPE_AXIS_LOCK) touch.axis = Math.abs(dx) > 1.25 * Math.abs(dy) ? "x" : "y";
      touch.dx = dx;
      touch.dy = dy;
      if (touch.axis === "x") {
        sample(touch.base + dx);
        ready(touch.base + dx, dy);
      }
    },
    { passive: true },
  );
  surface.addEventListener(
    "touchend",
    (event) => {
      if (state.swallow) {
        state.swallow = false;
        return;
      }
      const touch = state.touch;
      state.touch = null;
      if (!touch || event.touches.length || taskDrag) {
        clearIntent();
        return;
      }
      if (touch.axis === "x") {
        event.preventDefault();
        finish(touch.base + (touch.dx ?? 0), touch.dy ?? 0);
        return;
      }
      state.interacting = false;
      surface.removeAttribute("data-interacting");
      clearIntent();
      const target = event.target instanceof Element ? event.target : null;
      const moved = Math.hypot(touch.dx ?? 0, touch.dy ?? 0);
      const suppressed = clickSuppression && performance.now() <= clickSuppression.until;
      if (!touch.axis && moved < SWIPE_AXIS_LOCK && !target?.closest("button, a, input, label") && !suppressed) {
        event.preventDefault();
        if (editing && editing.id !== view.task?.id) dismissEditor();
        else if (view.task) editTask(taskById(view.task.id), false);
      }
    },
    { passive: false },
  );
  surface.addEventListener("touchcancel", () => {
    state.touch = null;
    clearIntent();
  });
  surface.addEventListener(
    "wheel",
    (event) => {
      if (taskDrag || event.ctrlKey || event.metaKey) {
        stopWheel();
        clearIntent();
        return;
      }
      const now = performance.now();
      if (now < state.ignoreUntil) {
        state.ignoreUntil = now + WHEEL_END;
        return;
      }
      const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? surface.clientWidth : 1;
      const dx = event.deltaX * unit;
      const dy = event.deltaY * unit;
      if (!state.wheel) {
        if (Math.abs(dx) <= Math.abs(dy)) return;
        begin();
        state.wheel = { x: 0, y: 0, timer: 0 };
        surface.toggleAttribute("data-wheeling", true);
      }
      event.preventDefault();
      state.wheel.x -= dx;
      state.wheel.y += dy;
      surface.scrollLeft = swipeOrigin(surface) - state.wheel.x;
      sample(state.wheel.x);
      ready(state.wheel.x, state.wheel.y);
      clearTimeout(state.wheel.timer);
      state.wheel.timer = setTimeout(() => {
        const y = state.wheel?.y ?? 0;
        finish(swipeOffset(surface), y);
        stopWheel();
      }, WHEEL_END);
    },
    { passive: false },
  );

  const cancel = () => {
    if (!state.interacting && !surface.classList.contains("has-reveal") && !surface.hasAttribute("data-ready")) return;
    if (state.touch) state.swallow = true;
    if (state.wheel) state.ignoreUntil = performance.now() + WHEEL_END;
    stopWheel();
    state.touch = null;
    state.task = null;
    state.interacting = false;
    surface.removeAttribute("data-interacting");
    surface.removeAttribute("data-ready");
    surface.classList.remove("has-reveal");
    paintSwipeMarker(view, 0);
    swipeResetQueue.add(surface);
  };
  return cancel;
}

export function resetSwipes(except = null, surfaces = null) {
  const chosen = (surfaces ?? [...document.querySelectorAll("#task-scroll .task-swipe:is([data-interacting], .has-reveal)"), ...swipeResetQueue]).filter(
    (surface) => surface.isConnected && !surface.hasAttribute("data-committing") && !(except && surface.contains(except)),
  );
  for (const surface of chosen) taskViews.get(surface.closest("li.task"))?.cancelSwipe?.();
  swipeResetQueue = new Set();
  // Measure every origin first, then write.
  const origins = chosen.map((surface) => [surface, swipeOrigin(surface)]);
  for (const [surface, origin] of origins) surface.scrollLeft = origin;
}

export function resetQueuedSwipes() {
  resetSwipes(null, [...swipeResetQueue]);
}

// A row that comes near the viewport is put at rest once it has a width.
export function settleSwipe(row) {
  const surface = taskViews.get(row)?.swipe;
  const state = surface && swipeStates.get(surface);
  if (!state || state.interacting || surface.hasAttribute("data-committing")) return;
  const origin = swipeOrigin(surface);
  if (Math.abs(surface.scrollLeft - origin) > 0.5) surface.scrollLeft = origin;
}

function cancelTaskSwipe(id) {
  const exit = swipeExits.get(id);
  if (!exit) return;
  swipeExits.delete(id);
  exit.animation?.cancel();
  exit.copy.remove();
}

export async function acknowledgeTaskSwipe(id, action, focusNext = false, velocity = 0) {
  const task = taskById(id);
  const row = task && taskRow(id);
  const view = row && taskViews.get(row);
  const surface = view?.swipe;
  const finished = task?.completedAt != null;
  if (!surface || !(action === "delete" || (action === "complete" && !finished) || (action === "reopen" && finished))) return false;
  if (action === "complete") prepareCompletionSound();
  let visual = null;
  if (!reducedMotion() && !document.hidden && surface.clientWidth > 0) {
    const paint = view.row;
    visual = {
      rect: documentRect(surface),
      width: surface.clientWidth,
      scroll: surface.scrollLeft,
      copy: surface.cloneNode(true),
      offset: swipeOffset(surface),
      background: getComputedStyle(paint).backgroundColor,
      classes: row.className,
      opacity: getComputedStyle(row).opacity,
      colour: row.style.getPropertyValue("--list-colour"),
    };
  }
  if (!(await dismissEditor()) || taskById(id) !== task) {
    resetSwipes();
    return false;
  }
  const saved =
    action === "delete" ? await removeTask(id, focusNext, true) : await completeTask(id, action === "reopen" && task.cancelled, focusNext, true);
  if (!saved) {
    resetSwipes();
    return false;
  }
  if (!visual) return true;
  const copy = make("div", visual.classes.replace(/\b(is-moving|is-finishing)\b/g, "").trim());
  copy.classList.add("swipe-exit");
  copy.inert = true;
  copy.setAttribute("aria-hidden", "true");
  if (visual.colour) copy.style.setProperty("--list-colour", visual.colour);
  copy.style.setProperty("--row-background", visual.background);
  Object.assign(copy.style, {
    position: "absolute",
    left: `${visual.rect.left}px`,
    top: `${visual.rect.top}px`,
    width: `${visual.rect.width}px`,
    height: `${visual.rect.height}px`,
    padding: "0",
    margin: "0",
    pointerEvents: "none",
    zIndex: "0",
  });
  for (const element of [visual.copy, ...visual.copy.querySelectorAll("[id]")]) element.removeAttribute("id");
  visual.copy.classList.add("has-reveal");
  visual.copy.setAttribute("data-committing", "");
  visual.copy.dataset.ready = action;
  copy.append(visual.copy);
  document.body.prepend(copy);
  visual.copy.scrollLeft = visual.scroll;
  const remaining = (action === "delete" ? -visual.width : visual.width) - visual.offset;
  const duration = swipeExitDuration(remaining, velocity);
  const timing = { duration, easing: "linear", fill: "forwards" };
  const slid = visual.copy.children[1];
  const bar = make("div", `swipe-exit-bar ${action === "delete" ? "is-delete" : "is-complete"}`);
  bar.style.width = `${Math.abs(visual.offset)}px`;
  copy.append(bar);
  slid?.animate([{ transform: "none" }, { transform: `translateX(${remaining}px)` }], timing);
  bar.animate([{ width: `${Math.abs(visual.offset)}px` }, { width: `${visual.width}px` }], timing);
  const start = Number(visual.opacity) || 1;
  const animation = copy.animate([{ opacity: start }, { opacity: start * 0.85, offset: 0.75 }, { opacity: 0 }], timing);
  const exit = { copy, animation, task: taskById(id) ?? null, ends: performance.now() + duration };
  cancelTaskSwipe(id);
  swipeExits.set(id, exit);
  animation.finished.then(
    () => {
      if (swipeExits.get(id) !== exit) return;
      swipeExits.delete(id);
      copy.remove();
    },
    () => {},
  );
  return true;
}

// A render cancels exit copies whose task changed or is edited, and all of
// them when it does not animate.
export function settleSwipeExits(animate) {
  for (const [id, exit] of swipeExits) if (!animate || taskById(id) !== exit.task || editing?.id === id) cancelTaskSwipe(id);
}

export function swipeExitRemaining(id) {
  const exit = swipeExits.get(id);
  return exit ? Math.max(0, exit.ends - performance.now()) : 0;
}

export function installSwipes() {
  // A surface that gets its width (shown, laid out, resized) is put at
  // rest: its origin moves with its width.
  swipeSizes = new ResizeObserver((entries) => {
    for (const entry of entries) {
      const surface = entry.target;
      const state = swipeStates.get(surface);
      if (state && !state.interacting && !surface.hasAttribute("data-committing")) surface.scrollLeft = swipeOrigin(surface);
    }
  });
  for (const surface of document.querySelectorAll("#task-scroll .task-swipe")) swipeSizes.observe(surface);
  addEventListener("pointerdown", (event) => resetSwipes(event.target instanceof Element ? event.target.closest(".task-swipe") : null), true);
  let width = 0;
  new ResizeObserver(() => {
    const now = document.getElementById("task-scroll").clientWidth;
    if (now === width) return;
    width = now;
    resetSwipes(null, [...document.querySelectorAll("#task-scroll .task-swipe")]);
  }).observe(document.getElementById("task-scroll"));
}
