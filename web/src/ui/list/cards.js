// Cards morphing between their list and editor looks: the easing every
// motion of the list shares, and the running morph of each surface.

import { probe } from "../probe.js";

export const MOTION_EASING = "cubic-bezier(.22,.61,.36,1)";

export const cardMotions = new WeakMap();

export function cardSurface(row) {
  return row.querySelector(":scope > .task-swipe") ?? (row.contains(document.getElementById("task-form")) ? document.getElementById("task-form") : null);
}

export function cardState(surface) {
  const paint = surface.querySelector(":scope > .task-row") ?? surface;
  const style = getComputedStyle(paint);
  return {
    height: surface.getBoundingClientRect().height,
    paddingTop: style.paddingTop,
    backgroundColor: style.backgroundColor,
    borderColor: parseFloat(style.borderTopWidth) ? style.borderTopColor : "transparent",
    paint,
  };
}

function stopCardMotion(surface) {
  const motion = cardMotions.get(surface);
  if (!motion) return;
  cardMotions.delete(surface);
  motion.height.cancel();
  motion.paint?.cancel();
  surface.classList.remove("is-morphing");
}

export function morphCard(surface, from, duration = 180, target = null) {
  stopCardMotion(surface);
  const to = target ?? cardState(surface);
  surface.classList.add("is-morphing");
  const timing = { duration, easing: MOTION_EASING };
  const height = surface.animate([{ height: `${from.height}px` }, { height: `${to.height}px` }], timing);
  const paintFrames = [
    { paddingTop: from.paddingTop, backgroundColor: from.backgroundColor },
    { paddingTop: to.paddingTop, backgroundColor: to.backgroundColor },
  ];
  if (to.paint === surface) {
    paintFrames[0].borderColor = from.borderColor;
    paintFrames[1].borderColor = to.borderColor;
  }
  const paint = to.paint.animate(paintFrames, timing);
  const motion = { height, paint, target: to.height, to };
  cardMotions.set(surface, motion);
  const settle = () => {
    if (cardMotions.get(surface) !== motion) return;
    cardMotions.delete(surface);
    surface.classList.remove("is-morphing");
  };
  height.finished.then(settle, settle);
  probe("morph", { surface, motion });
  return motion;
}
