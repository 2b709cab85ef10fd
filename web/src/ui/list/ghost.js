// The inline editor's motion: a closing editor leaves an inert copy of
// itself fading in the row while the card shrinks, an opening one fades its
// details in, and text typed during a morph moves the morph's end instead of
// snapping at it.

import { MOTION_EASING, cardMotions, cardState, cardSurface, morphCard } from "./cards.js";
import { animateRing, ringState } from "./rings.js";
import { composing, editing } from "../state/dock.js";
import { redrawEditorMarkerNow } from "../state/redraw.js";

const GHOST_FADE = 120;
// Ghosts whose fade has not ended: only these go back into a re-rendered
// row, since one put back after its fade would stay there, invisible, for good.
const fadingGhosts = new WeakSet();

function detailsOpacity(scope) {
  const details = scope.querySelector(":scope > .task-details");
  return details ? Number(getComputedStyle(details).opacity) : 0;
}

// An inert copy of the composer form as it looks now, ids removed.
function chromeSnapshot() {
  const form = document.getElementById("task-form");
  const ghost = form.cloneNode(true);
  ghost.classList.add("morph-ghost");
  ghost.classList.remove("is-morphing");
  ghost.inert = true;
  ghost.setAttribute("aria-hidden", "true");
  ghost.style.height = `${form.getBoundingClientRect().height}px`;
  for (const element of [ghost, ...ghost.querySelectorAll("[id]")]) element.removeAttribute("id");
  // Pop-ups belong to the live form only.
  for (const popup of ghost.querySelectorAll("[popover]")) popup.remove();
  const details = ghost.querySelector(":scope > .task-details");
  if (details) details.style.opacity = String(detailsOpacity(form));
  return ghost;
}

function fadeChrome(parent, ghost, top = 0) {
  Object.assign(ghost.style, { position: "absolute", left: "0", right: "0", pointerEvents: "none" });
  const home = parent.id === "composer-home";
  if (home) ghost.style.bottom = "0";
  else ghost.style.top = `${top}px`;
  parent.append(ghost);
  // The live form hides behind it while the dock is closed; a class rather
  // than a :has() rule, which would make the engine recheck the dock on every
  // keystroke in it.
  if (home) parent.classList.add("holds-ghost");
  const fade = ghost.animate([{ opacity: 1 }, { opacity: 0 }], { duration: GHOST_FADE, easing: "ease-out", fill: "forwards" });
  fadingGhosts.add(ghost);
  const remove = () => {
    fadingGhosts.delete(ghost);
    ghost.remove();
    if (home && !parent.querySelector(":scope > .morph-ghost")) parent.classList.remove("holds-ghost");
  };
  fade.finished.then(remove, remove);
  return fade;
}

// The marker a row shows: its own, or the editor's while it hosts the form.
function shownMarker(row, editingNow) {
  return editingNow ? document.getElementById("editor-marker") : row.querySelector(":scope > .task-swipe .completion");
}

// What the layout motion records of a row's editor look before a render:
// paddings when its editing state changes, a ghost already fading in it and
// how much of the details panel shows.
export function editorChromeState(row, editingNow, editingChanges) {
  const state = {};
  if (editingChanges || row.getAnimations().length) {
    const style = getComputedStyle(row);
    state.paddingTop = style.paddingTop;
    state.paddingBottom = style.paddingBottom;
  }
  if (editingChanges) state.ring = ringState(shownMarker(row, editingNow));
  const ghost = row.querySelector(":scope > .morph-ghost");
  if (ghost) state.departingChrome = ghost;
  if (editingNow) state.chromeOpacity = detailsOpacity(document.getElementById("task-form"));
  else state.chromeOpacity = ghost ? detailsOpacity(ghost) * Number(getComputedStyle(ghost).opacity) : 0;
  return state;
}

// With an editor reload, the row hosting the expanded form keeps a copy of it
// to fade out once the form has gone.
export function recordEditorGhost(rows) {
  const form = document.getElementById("task-form");
  const host = form.closest("#task-scroll li.task[data-task]");
  const record = host && rows.get(host.dataset.task);
  if (!record || !form.classList.contains("expanded") || record.departingChrome || record.ghost) return;
  record.ghost = chromeSnapshot();
}

// Renders that open or close the editor before the frame runs: the edited
// row and the row hosting the form keep the look they had before the change
// when the first render did not record it.
export function recordEditorChange(rows) {
  const host = document.getElementById("task-form").closest("#task-scroll li.task[data-task]");
  for (const id of new Set([editing?.id, host?.dataset.task])) {
    const record = id ? rows.get(id) : null;
    if (!record?.row.isConnected) continue;
    const editingNow = record.row.classList.contains("is-editing");
    if (editingNow === (id === editing?.id) || record.ring !== undefined) continue;
    const surface = cardSurface(record.row);
    if (!record.surface && surface) record.surface = cardState(surface);
    Object.assign(record, editorChromeState(record.row, editingNow, true));
  }
}

// The editor part of one row's animation, after the render.
export function animateEditorChrome(row, old, editingNow, surfaceTop) {
  const ghost = old.departingChrome;
  if (ghost && !editingNow && !row.contains(ghost) && fadingGhosts.has(ghost)) row.append(ghost);
  const changed = old.editing !== editingNow;
  if (changed && old.ring) {
    // The editor's marker is drawn in the next frame; the ring carries on now.
    if (editingNow && !composing) redrawEditorMarkerNow();
    const marker = shownMarker(row, editingNow);
    if (marker) animateRing(marker, old.ring);
  }
  if (changed && old.paddingTop !== undefined) {
    const style = getComputedStyle(row);
    row.animate(
      [
        { paddingTop: old.paddingTop, paddingBottom: old.paddingBottom },
        { paddingTop: style.paddingTop, paddingBottom: style.paddingBottom },
      ],
      { duration: 260, easing: MOTION_EASING, id: "task-layout" },
    );
  }
  if (!changed) return;
  if (editingNow) {
    const details = document.getElementById("task-details");
    const from = old.chromeOpacity ?? 0;
    details.animate(
      [
        { opacity: from, transform: "translateY(4px)" },
        { opacity: 1, transform: "none" },
      ],
      { duration: 180, easing: "ease-out", delay: from === 0 ? 40 : 0, fill: "backwards", id: "task-row" },
    );
  } else if (old.ghost) fadeChrome(row, old.ghost, surfaceTop);
}

// The form's height with nothing clipped: its in-flow children with the gaps
// between them, its paddings and its borders.
export function naturalFormHeight(form) {
  const style = getComputedStyle(form);
  const edges = ["paddingTop", "paddingBottom", "borderTopWidth", "borderBottomWidth"];
  let height = edges.reduce((sum, edge) => sum + (parseFloat(style[edge]) || 0), 0);
  let items = 0;
  for (const child of form.children) {
    const childStyle = getComputedStyle(child);
    if (childStyle.display === "none" || childStyle.position === "absolute" || childStyle.position === "fixed" || child.hasAttribute("popover")) continue;
    height += child.getBoundingClientRect().height + parseFloat(childStyle.marginTop) + parseFloat(childStyle.marginBottom);
    items += 1;
  }
  return height + Math.max(0, items - 1) * (parseFloat(style.rowGap) || 0);
}

// Text typed while the form morphs moves the morph's end with it.
function editorResize() {
  const form = document.getElementById("task-form");
  const motion = cardMotions.get(form);
  if (motion) {
    const natural = naturalFormHeight(form);
    if (Math.abs(natural - motion.target) >= 1) {
      const timing = motion.height.effect.getComputedTiming();
      const remaining = Math.max(1, timing.endTime - (timing.localTime ?? 0));
      morphCard(form, cardState(form), remaining, { ...(motion.to ?? cardState(form)), height: natural });
    }
  }
  const list = form.closest("#task-scroll .task-list");
  if (list) followListHeight(list);
  followCaret(form);
}

// An edit in its row keeps the line being written in view as the editor
// grows, above the entry buttons at the bottom of the window.
function followCaret(form) {
  if (!form.closest("li.task.is-editing") || !form.contains(document.activeElement)) return;
  const node = getSelection()?.anchorNode;
  const line = node && (node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement);
  if (!line || !form.contains(line)) return;
  const actions = document.getElementById("entry-actions");
  const floor = actions?.checkVisibility() ? Math.min(innerHeight, actions.getBoundingClientRect().top) : innerHeight;
  const below = line.getBoundingClientRect().bottom - (floor - 12);
  if (below > 0) scrollBy({ top: below, behavior: "instant" });
}

// A group list whose height animates while the editor in it grows ends at
// its rows' new height, keeping the rest of its motion.
function followListHeight(list) {
  const animation = list.getAnimations().find((running) => running.id === "task-layout" && running.playState === "running");
  const effect = animation?.effect;
  const frames = effect?.getKeyframes();
  if (!frames || frames.length < 2 || !frames.at(-1).height) return;
  const style = getComputedStyle(list);
  const rows = [...list.children].filter((row) => !row.classList.contains("task-departures"));
  let final = (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0) + Math.max(0, rows.length - 1) * (parseFloat(style.rowGap) || 0);
  for (const row of rows) {
    const surface = cardSurface(row);
    const morph = surface && cardMotions.get(surface);
    final += row.getBoundingClientRect().height + (morph ? morph.target - surface.getBoundingClientRect().height : 0);
  }
  const shift = final - parseFloat(frames.at(-1).height);
  if (!Number.isFinite(shift) || Math.abs(shift) < 1) return;
  const moved = (frame) => ({ height: `${parseFloat(frame.height) + shift}px`, overflowY: frame.overflowY ?? "clip" });
  effect.setKeyframes([moved(frames[0]), moved(frames.at(-1))]);
}

export function installEditorResize() {
  const observer = new ResizeObserver(() => editorResize());
  for (const id of ["task-title", "task-details", "entry-notice"]) {
    const element = document.getElementById(id);
    if (element) observer.observe(element);
  }
}
