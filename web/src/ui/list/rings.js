// The progress ring moves to its new value instead of jumping; a re-render in
// the middle of a move carries on from the value on screen.

import { reducedMotion } from "../state/host.js";

const RING_TIME = 260;

export function ringDash(ring) {
  return Number.parseFloat(ring.style.strokeDasharray);
}

// The ring under `root` with its target, the value painted now and the time
// its running move still needs.
export function ringState(root) {
  const ring = root?.querySelector(".ring-value");
  if (!ring) return null;
  const target = ringDash(ring);
  const running = ring.getAnimations().find((animation) => animation.id === "ring-progress" && animation.playState === "running");
  if (!running) return { ring, target, painted: target, remaining: 0 };
  const painted = Number.parseFloat(getComputedStyle(ring).strokeDasharray);
  const timing = running.effect.getComputedTiming();
  return { ring, target, painted: Number.isFinite(painted) ? painted : target, remaining: Math.max(0, timing.endTime - timing.localTime) };
}

export function animateRing(root, before) {
  if (!before || !Number.isFinite(before.painted) || reducedMotion() || document.hidden) return;
  const ring = root.querySelector(".ring-value");
  const target = ringDash(ring);
  if (!Number.isFinite(target) || (ring === before.ring && target === before.target && before.remaining === 0)) return;
  const duration = target === before.target ? before.remaining : RING_TIME;
  for (const animation of ring.getAnimations()) if (animation.id === "ring-progress") animation.cancel();
  if (duration <= 0 || before.painted === target) return;
  ring.animate([{ strokeDasharray: `${before.painted} 100` }, { strokeDasharray: `${target} 100` }], { duration, easing: "ease-out", id: "ring-progress" });
}
