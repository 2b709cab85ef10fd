// Layout motion of the task list: rows glide from where they were before a
// render, cards morph between their list and editor looks, removed rows fade
// out in place, and a new task flies in from the composer title. Nothing
// moves with reduced motion or while the document is hidden.

import { MOTION_EASING, cardState, cardSurface, morphCard } from "./cards.js";
import { documentRect, groupList, make, taskRow, trailingItem } from "../dom.js";
import { animateEditorChrome, editorChromeState, recordEditorChange, recordEditorGhost } from "./ghost.js";
import { editing } from "../state/dock.js";
import { reducedMotion } from "../state/host.js";
import { renderedRows, taskViews } from "../state/view.js";
import { settleSwipe, swipeExitRemaining } from "./swipes.js";
import { redrawTaskDensity } from "../state/redraw.js";

const NEAR_VIEWPORT = 100;
const nearRows = new Set();
// Rows fading out where they were, by page-wide id: a render asks for each
// new row, so a search of the list per row would cost a long list dearly.
export const departingRows = new Map();
export let motionFrame = null;
export let motionRequest = 0;
let motionObserver = null;
let submittedTask = null;
let motionRendered = false;

function motionAllowed() {
  return !reducedMotion() && !document.hidden;
}

function inHiddenContainer(element) {
  return Boolean(element.parentElement?.closest("[hidden]"));
}

// The save of a new task tells where its title was typed.
export function markSubmittedTask(id) {
  const title = document.querySelector("#task-form .title-editor, #task-form [contenteditable]");
  if (!title) return;
  const rect = documentRect(title);
  submittedTask = { id, x: rect.left, y: rect.top };
}

export function cancelTaskMotion() {
  cancelAnimationFrame(motionRequest);
  motionRequest = 0;
  motionFrame = null;
  for (const animation of document.getElementById("task-scroll").getAnimations({ subtree: true })) {
    if (["task-layout", "task-row"].includes(animation.id)) animation.cancel();
  }
}

// The rows a frame records: near the screen, the order landing, the edited
// and the swiped task, departing copies and the row holding focus; by id.
function motionCandidates(swiped, orderLanding) {
  const ids = new Set();
  for (const row of nearRows) if (row.dataset.task) ids.add(row.dataset.task);
  for (const id of [orderLanding?.id, editing?.id, swiped]) if (id) ids.add(id);
  for (const id of departingRows.keys()) ids.add(id);
  const focused = document.activeElement?.closest?.("#task-scroll li.task");
  const focusedId = focused?.dataset.task ?? focused?.dataset.departingTask;
  if (focusedId) ids.add(focusedId);
  return ids;
}

// before: where the rows sit now, by id, for the given ids only (a long list
// is not walked); knownIds: every id rendered now.
export function captureTaskMotion(before, knownIds, reloadEditor, swiped, orderLanding = null) {
  if (!motionAllowed() || !motionRendered) return;
  if (!motionFrame) {
    motionFrame = { rows: new Map(), knownIds: knownIds(), orderLanding: null, chrome: chromeRects(), completed: completedRecord() };
    const focused = document.activeElement;
    const listRects = new Map();
    for (const [id, entry] of before(motionCandidates(swiped, orderLanding))) {
      const row = entry.row;
      const kept = nearRows.has(row) || id === orderLanding?.id || id === editing?.id || id === swiped || entry.departing || row.contains(focused);
      if (!kept || inHiddenContainer(row) || !row.isConnected) continue;
      const rect = documentRect(row);
      if (rect.bottom < scrollY - NEAR_VIEWPORT || rect.top > scrollY + innerHeight + NEAR_VIEWPORT) continue;
      if (!listRects.has(entry.list)) listRects.set(entry.list, documentRect(entry.list));
      const running = row.getAnimations().find((animation) => animation.playState === "running");
      const surface = cardSurface(row);
      const editingNow = row.classList.contains("is-editing");
      const timing = running?.effect?.getComputedTiming();
      const card = surface ? cardState(surface) : null;
      motionFrame.rows.set(id, {
        row,
        list: entry.list,
        group: entry.group,
        departing: entry.departing,
        rect,
        listRect: listRects.get(entry.list),
        editing: editingNow,
        surface: card,
        duration: timing ? Math.max(0, timing.endTime - (timing.localTime ?? 0)) : 0,
        opacity: Number(getComputedStyle(row).opacity),
        background: card?.backgroundColor ?? "",
        swipeOffset: surface?.classList.contains("task-swipe") ? surface.scrollLeft : 0,
        swiped: id === swiped,
        ...editorChromeState(row, editingNow, editingNow !== (id === editing?.id)),
      });
    }
  }
  if (reloadEditor) {
    recordEditorChange(motionFrame.rows);
    recordEditorGhost(motionFrame.rows);
  }
  if (orderLanding && motionFrame.rows.has(orderLanding.id)) {
    motionFrame.rows.get(orderLanding.id).rect = orderLanding.rect;
    motionFrame.orderLanding = orderLanding;
  }
  if (swiped && motionFrame.rows.has(swiped)) motionFrame.rows.get(swiped).swiped = true;
}

// The completed-today list's height, whether it is cut short, and the
// height of its third row (the one the preview clips).
function completedRecord() {
  const list = groupList("completedToday");
  const third = list.querySelector(":scope > li.task:nth-child(3)");
  return { height: list.getBoundingClientRect().height, truncated: list.hasAttribute("data-truncated"), third: third?.getBoundingClientRect().height ?? null };
}

// Group headings and disclosure buttons, where they are now.
function chromeRects() {
  const rects = new Map();
  // They sit beside the group lists and in the sections, never in a row, so
  // the rows are not searched.
  const visit = (elements) => {
    for (const element of elements) {
      if (element.matches(".task-section")) visit(element.children);
      else if (element.matches("h2, h3, #previous-tasks, #show-all-completed") && !element.closest("[hidden]") && element.getClientRects().length) rects.set(element, documentRect(element));
    }
  };
  visit(document.getElementById("task-scroll").children);
  return rects;
}

export function scheduleTaskMotion() {
  motionRendered = true;
  if (!motionFrame || motionRequest) return;
  motionRequest = requestAnimationFrame(() => {
    motionRequest = 0;
    const frame = motionFrame;
    motionFrame = null;
    if (frame) animateTaskLayout(frame);
  });
}

function animateTaskLayout(frame) {
  const submitted = submittedTask;
  submittedTask = null;
  if (!motionAllowed()) {
    if (frame.orderLanding) redrawTaskDensity();
    return;
  }
  const animated = animatedRows(frame, submitted);
  // Showing more or fewer completed tasks changes the list's height.
  const completedList = groupList("completedToday");
  const disclosure =
    frame.completed &&
    !completedList.hasAttribute("data-art-owned") &&
    !completedList.hidden &&
    !inHiddenContainer(completedList) &&
    completedList.hasAttribute("data-truncated") !== frame.completed.truncated;
  if (disclosure) for (const animation of completedList.getAnimations({ subtree: true })) if (animation.id === "task-layout") animation.cancel();
  // Measure everything first.
  const measured = animated.map((row) => {
    const id = row.dataset.task;
    const old = frame.rows.get(id);
    const surface = cardSurface(row);
    const ghostTop = old?.ghost && surface ? documentRect(surface).top - documentRect(row).top : 0;
    return { row, id, old, surface, ghostTop, card: surface && (old?.surface || !frame.knownIds.has(id)) ? cardState(surface) : null, editing: row.classList.contains("is-editing") };
  });
  for (const { row, old } of measured) if (old?.row === row) for (const animation of row.getAnimations()) animation.cancel();
  if (disclosure) animateCompletedDisclosure(completedList, frame.completed);
  for (const entry of measured) {
    const { row, id, old, surface, card } = entry;
    if (old?.swiped) {
      row.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 120, easing: "ease-out", delay: swipeExitRemaining(id), fill: "backwards", id: "task-row" });
      continue;
    }
    if (!old) {
      if (id === submitted?.id) {
        const rect = documentRect(row);
        row.style.zIndex = "4";
        const flight = row.animate(
          [
            { transform: `translate(${submitted.x - rect.left}px, ${submitted.y - rect.top}px)`, opacity: 0.65 },
            { transform: "none", opacity: 1 },
          ],
          { duration: 380, easing: MOTION_EASING, id: "task-layout" },
        );
        const clear = () => row.style.removeProperty("z-index");
        flight.finished.then(clear, clear);
        row.querySelector(".completion")?.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 180, delay: 140, fill: "backwards", id: "task-row" });
      } else if (surface && card) {
        morphCard(surface, { ...card, height: 0 }, 180, card);
        row.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 180, easing: "ease-out", id: "task-row" });
      }
      continue;
    }
    animateEditorChrome(row, old, entry.editing, entry.ghostTop);
    if (surface && card && old.surface && (old.editing !== entry.editing || Math.abs(old.surface.height - card.height) > 1)) morphCard(surface, old.surface, 180, card);
  }
  // Second pass: where rows are now, then glide from where they were.
  const moves = [];
  for (const { row, id, old } of measured) {
    if (!old || old.swiped || old.row !== row) continue;
    const rect = documentRect(row);
    moves.push({ row, id, old, dx: old.rect.left - rect.left, dy: old.rect.top - rect.top });
  }
  const chrome = chromeRects();
  for (const [element, old] of frame.chrome) {
    const now = chrome.get(element);
    if (!now || Math.abs(now.top - old.top) < 1) continue;
    for (const animation of element.getAnimations()) if (animation.id === "task-layout") animation.cancel();
    const frames = element.matches("h2, h3") ? [{ opacity: 0 }, { opacity: 1 }] : [{ transform: `translateY(${old.top - now.top}px)` }, { transform: "none" }];
    element.animate(frames, { duration: 260, easing: MOTION_EASING, id: "task-layout" });
  }
  for (const { row, old, dx, dy } of moves) {
    const group = row.closest("[data-task-group]")?.dataset.taskGroup;
    const arrives = group === "completedToday" && old.group !== "completedToday" && old.group !== "previous" && !row.classList.contains("is-editing");
    const moving = !row.classList.contains("is-editing") && (arrives || row.classList.contains("is-moving"));
    if (Math.abs(dx) < 0.5 && Math.abs(dy) < 0.5 && !moving && old.opacity >= 1) continue;
    const frames = arrives
      ? [
          { transform: `translate(${dx}px, ${dy}px)`, opacity: old.opacity, offset: 0 },
          { opacity: 0.6, offset: 0.12 },
          { opacity: 0.6, offset: 0.8 },
          { transform: "none", opacity: 1, offset: 1 },
        ]
      : [
          { transform: `translate(${dx}px, ${dy}px)`, opacity: old.opacity },
          { transform: "none", opacity: 1 },
        ];
    const animation = row.animate(frames, { duration: old.duration || (arrives ? 320 : 260), easing: MOTION_EASING, id: "task-layout" });
    row.classList.add("is-gliding");
    const landed = () => {
      if (!row.getAnimations().some((other) => other !== animation && other.id === "task-layout" && other.playState === "running")) row.classList.remove("is-gliding");
    };
    animation.finished.then(landed, landed);
    if (moving) {
      row.classList.add("is-moving");
      const settle = () => {
        if (!row.getAnimations().some((other) => other !== animation && other.id === "task-layout" && other.playState === "running")) row.classList.remove("is-moving");
      };
      animation.finished.then(settle, settle);
    }
  }
  // Departures: rows that left fade out where they were.
  for (const [id, old] of frame.rows) {
    if (shownRow(renderedRows.get(id)) || old.row.isConnected || old.swiped || old.editing || inHiddenContainer(old.list) || old.list.hidden) continue;
    departRow(id, old);
  }
  if (frame.orderLanding) {
    const landed = taskRow(frame.orderLanding.id);
    const running = landed?.getAnimations() ?? [];
    Promise.allSettled(running.map((animation) => animation.finished)).then(() => redrawTaskDensity());
  }
}

// Whether a row is one a person can reach: a task's row in a list that is
// neither hidden nor inert.
function shownRow(row) {
  if (!row?.classList.contains("task") || !row.hasAttribute("data-task") || row.hidden || row.inert) return false;
  const list = row.parentElement;
  return Boolean(list?.matches("#task-scroll ul.task-list") && !list.closest("[hidden], [inert]"));
}

function nextShownRow(row, step) {
  for (let other = row[step]; other; other = other[step]) if (other.classList.contains("task")) return shownRow(other) ? other : null;
  return null;
}

// The rows a frame animates: those recorded, those near the screen, the
// submitted task, and new rows first in their list or beside a row near the
// screen. Rows already known are found from those few; new ones by one pass
// over the ids of the rendered rows, which reads the document only for them.
function animatedRows(frame, submitted) {
  const candidates = new Set();
  for (const id of frame.rows.keys()) candidates.add(renderedRows.get(id));
  for (const row of nearRows) candidates.add(row);
  if (submitted) candidates.add(renderedRows.get(submitted.id));
  for (const [id, row] of renderedRows) {
    if (frame.knownIds.has(id)) continue;
    const previous = nextShownRow(row, "previousElementSibling");
    if (!previous || nearRows.has(previous) || nearRows.has(nextShownRow(row, "nextElementSibling"))) candidates.add(row);
  }
  return [...candidates].filter(shownRow);
}

function animateCompletedDisclosure(list, old) {
  const timing = { duration: 260, easing: MOTION_EASING, id: "task-layout" };
  const height = list.getBoundingClientRect().height;
  list.animate([{ height: `${old.height}px`, overflowY: "clip" }, { height: `${height}px`, overflowY: "clip" }], timing);
  const third = list.querySelector(":scope > li.task:nth-child(3)");
  if (third && old.third !== null) {
    third.animate([{ maxHeight: `${old.third}px`, overflowY: "clip" }, { maxHeight: `${third.getBoundingClientRect().height}px`, overflowY: "clip" }], timing);
  }
}

// The copy of a task's row still fading out, if any.
export function departingCopy(id) {
  const row = departingRows.get(id);
  if (row?.isConnected && row.dataset.departingTask === id) return row;
  departingRows.delete(id);
  return null;
}

// A task that returns while its row still fades out takes that row back.
export function reviveDepartingRow(id) {
  const row = departingCopy(id);
  if (!row || !taskViews.has(row)) return null;
  departingRows.delete(id);
  const layer = row.closest(".task-departures");
  for (const animation of row.getAnimations({ subtree: true })) animation.cancel();
  delete row.dataset.departingTask;
  row.dataset.task = id;
  row.inert = false;
  row.removeAttribute("aria-hidden");
  for (const property of ["position", "left", "top", "width", "pointer-events", "z-index", "--row-background"]) row.style.removeProperty(property);
  row.remove();
  if (layer && !layer.firstElementChild?.children.length) removeDepartures(layer);
  observeTaskMotion(row);
  return row;
}

// The list holding a layer is marked for the layer's placing: a :has() rule
// would make the engine recheck the list's rows on each change in them.
function removeDepartures(layer) {
  layer.parentElement?.classList.remove("holds-departures");
  layer.remove();
}

function departRow(id, old) {
  const list = old.list;
  let layer = trailingItem(list, "task-departures");
  if (!layer) {
    layer = make("li", "task-departures");
    layer.inert = true;
    layer.setAttribute("aria-hidden", "true");
    layer.append(make("ul", "task-list"));
    list.append(layer);
    list.classList.add("holds-departures");
  }
  const row = old.row;
  delete row.dataset.task;
  row.dataset.departingTask = id;
  departingRows.set(id, row);
  row.inert = true;
  row.setAttribute("aria-hidden", "true");
  for (const animation of row.getAnimations({ subtree: true })) animation.cancel();
  Object.assign(row.style, {
    position: "absolute",
    left: `${old.rect.left - old.listRect.left}px`,
    top: `${old.rect.top - old.listRect.top}px`,
    width: `${old.rect.width}px`,
    pointerEvents: "none",
    zIndex: "0",
  });
  if (old.background) row.style.setProperty("--row-background", old.background);
  layer.firstElementChild.append(row);
  const surface = row.querySelector(":scope > .task-swipe");
  if (surface) surface.scrollLeft = old.swipeOffset;
  const fade = row.animate([{ opacity: old.opacity }, { opacity: 0 }], { duration: old.departing && old.duration ? old.duration : 120, easing: MOTION_EASING, fill: "forwards", id: "task-layout" });
  fade.finished.then(
    () => {
      if (row.dataset.departingTask !== id) return;
      if (departingRows.get(id) === row) departingRows.delete(id);
      row.remove();
      if (!layer.firstElementChild.children.length) removeDepartures(layer);
    },
    () => {},
  );
}

export function observeTaskMotion(row) {
  motionObserver?.observe(row);
}

export function forgetTaskMotion(row) {
  motionObserver?.unobserve(row);
  nearRows.delete(row);
}

export function installMotion() {
  motionObserver = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        entry.target.classList.toggle("is-near", entry.isIntersecting);
        if (entry.isIntersecting) {
          nearRows.add(entry.target);
          settleSwipe(entry.target);
        } else nearRows.delete(entry.target);
      }
    },
    { rootMargin: `${NEAR_VIEWPORT}px 0px` },
  );
  for (const row of document.querySelectorAll("#task-scroll li.task[data-task]")) motionObserver.observe(row);
}
