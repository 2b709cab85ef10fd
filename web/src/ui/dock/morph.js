// The dock's morph between the pill and the card. The dock lays out at its
// new size at once; its two paint layers scale from the size it had, the card
// fading in over the pill (or out, when closing), so no layout runs per frame.

import { nativePresentation } from "../host/requests.js";
import { reducedMotion } from "../state/host.js";

const DOCK_MORPH_TIME = 180;
const DOCK_CLOSE_DELAY = 60;
const STANDARD_EASING = "cubic-bezier(.22,.61,.36,1)";

// The last measured {width, height, mix}; mix is 1 for the card, 0 for the pill.
let dockFrame = null;
// The running morph: {from, to, delay, duration, card}.
let dockMotion = null;

function dockMotionStart(motion) {
  const progress = motion.card.effect.getComputedTiming().progress ?? 1;
  const between = (key) => motion.from[key] + (motion.to[key] - motion.from[key]) * progress;
  return { width: between("width"), height: between("height"), mix: between("mix") };
}

export function animateEntrySurface() {
  if (nativePresentation !== "main") return;
  const dock = document.getElementById("entry-dock");
  const pill = document.getElementById("entry-pill-surface");
  const card = document.getElementById("entry-card-surface");
  if (!dock || !pill || !card) return;
  const frame = { width: dock.offsetWidth, height: dock.offsetHeight, mix: dock.classList.contains("open") ? 1 : 0 };
  const last = dockFrame;
  if (last && last.width === frame.width && last.height === frame.height && last.mix === frame.mix) return;
  const motion = dockMotion;
  const start = motion ? dockMotionStart(motion) : last;
  const elapsed = motion ? (motion.card.currentTime ?? 0) : 0;
  dockFrame = frame;
  dockMotion = null;
  for (const animation of [...pill.getAnimations(), ...card.getAnimations()]) if (animation.id === "entry-surface") animation.cancel();
  const switched = Boolean(last) && last.mix !== frame.mix;
  if (!start || (!motion && !switched) || reducedMotion() || document.hidden || frame.width <= 0 || frame.height <= 0) return;
  if (["width", "height"].every((key) => Math.abs(start[key] - frame[key]) < 0.001) && Math.abs(start.mix - frame.mix) < 0.001) return;
  let delay = frame.mix === 1 ? 0 : DOCK_CLOSE_DELAY;
  let duration = DOCK_MORPH_TIME;
  if (!switched) {
    delay = Math.max(0, motion.delay - elapsed);
    duration = Math.max(1, motion.delay + motion.duration - elapsed - delay);
  }
  const scale = (size) => `scale(${size.width / frame.width}, ${size.height / frame.height})`;
  const timing = { duration, delay, easing: STANDARD_EASING, fill: "backwards", id: "entry-surface" };
  const layer = (element, opacity) =>
    element.animate(
      [
        { transformOrigin: "50% 100%", transform: scale(start), opacity: opacity(start.mix) },
        { transformOrigin: "50% 100%", transform: "scale(1, 1)", opacity: opacity(frame.mix) },
      ],
      timing,
    );
  if (switched) fadeEntryContent(frame.mix === 1, delay + duration);
  layer(pill, (mix) => 1 - mix);
  const cardAnimation = layer(card, (mix) => mix);
  const current = { from: start, to: frame, delay, duration, card: cardAnimation };
  dockMotion = current;
  cardAnimation.finished.then(
    () => {
      if (dockMotion === current) dockMotion = null;
    },
    () => {},
  );
}

// The part of the dock that appears fades in once the morph has ended; the
// part that goes fades out from where it is.
function fadeEntryContent(opening, wait) {
  const home = document.getElementById("composer-home");
  const actions = document.getElementById("entry-actions");
  const from = new Map([home, actions].map((element) => [element, Number(getComputedStyle(element).opacity)]));
  for (const element of [home, actions]) for (const animation of element.getAnimations()) if (animation.id === "entry-content") animation.cancel();
  const [shown, gone] = opening ? [home, actions] : [actions, home];
  const timing = { duration: 80, easing: "ease", id: "entry-content" };
  gone.animate([{ opacity: from.get(gone) }, { opacity: 0 }], timing);
  shown.animate([{ opacity: 0 }, { opacity: 1 }], { ...timing, delay: wait, fill: "backwards" });
}
