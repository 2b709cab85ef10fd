// Sideways gestures of the lists views: on a touch screen a list card slides
// open to its Delete button, and a swipe across the entry dock's list picker
// moves the draft to the next or previous list.

import { swipeThreshold } from "../../rules/index.js";
import { COARSE_POINTER } from "../dom.js";
import { confirmListDeletion, cycleEntryList, listOrdering, toggleEntryListChoices } from "./lists.js";
import { editing, entryOpen } from "../state/dock.js";
import { speech } from "../state/voice.js";
import { lists, savingTask } from "../state/workspace.js";
import { SWIPE_AXIS_LOCK } from "../list/swipes.js";

const PICKER_SWIPE_TRAVEL = 40;
const PICKER_SWIPE_DRIFT = 30;
// The one card touch being followed: {card, x, y, base, axis}.
let listCardTouch = null;
// The pointer pressed on the list picker, and whether the click that ends
// a swipe must be swallowed.
let pickerSwipe = null;
let pickerClickSwallowed = false;

function listCardSwipe(card) {
  return card.querySelector(":scope > .list-swipe");
}

// Right-to-left layouts scroll the other way.
function listSwipeDirection() {
  return document.documentElement.dir === "rtl" ? -1 : 1;
}

function listSwipesAllowed() {
  return matchMedia(COARSE_POINTER).matches && !listOrdering;
}

function slideListCard(card, open) {
  const swipe = listCardSwipe(card);
  if (swipe) swipe.scrollLeft = open ? listSwipeDirection() * (swipe.scrollWidth - swipe.clientWidth) : 0;
}

// Scrolls every card closed but `except`.
export function closeListSwipes(except = null) {
  for (const card of document.querySelectorAll("#list-manager > .managed-list")) {
    if (card === except) continue;
    card.removeAttribute("data-ready");
    slideListCard(card, false);
  }
}

function forgetListCardTouch() {
  listCardTouch?.card.removeAttribute("data-ready");
  listCardTouch = null;
}

function listCardTouchStart(event) {
  const card = event.target.closest?.(".managed-list");
  if (!card || !listSwipesAllowed()) return;
  closeListSwipes(card);
  forgetListCardTouch();
  if (event.touches.length !== 1) return;
  const [touch] = event.touches;
  listCardTouch = { card, x: touch.clientX, y: touch.clientY, base: -Math.abs(listCardSwipe(card).scrollLeft), axis: null };
}

// Ready while the card, counted from where the touch found it, has gone left
// by the swipe threshold in a mostly horizontal move.
function listCardTouchMove(event) {
  const state = listCardTouch;
  if (!state) return;
  if (event.touches.length !== 1 || !listSwipesAllowed()) {
    forgetListCardTouch();
    return;
  }
  const dx = (event.touches[0].clientX - state.x) * listSwipeDirection();
  const dy = event.touches[0].clientY - state.y;
  if (!state.axis && Math.hypot(dx, dy) > SWIPE_AXIS_LOCK) state.axis = Math.abs(dx) > 1.25 * Math.abs(dy) ? "x" : "y";
  if (state.axis !== "x") return;
  const offset = state.base + dx;
  const ready = -offset >= swipeThreshold(state.card.clientWidth) && Math.abs(offset) > 1.25 * Math.abs(dy);
  state.card.toggleAttribute("data-ready", ready);
}

function listCardTouchEnd(event) {
  const state = listCardTouch;
  if (!state || event.touches.length) return;
  const ready = state.card.hasAttribute("data-ready");
  forgetListCardTouch();
  if (ready && state.card.isConnected) confirmListDeletion(state.card.dataset.list, state.card.querySelector(".managed-name"));
}

function listCardTouchCancel() {
  forgetListCardTouch();
  closeListSwipes();
}

// Focus on the Delete button shows it whole; focus anywhere else in a card
// puts the card back.
function listCardFocus(event) {
  const card = event.target.closest?.(".managed-list");
  if (!card) return;
  const reveal = event.target.matches(".list-swipe-delete");
  if (reveal) closeListSwipes(card);
  slideListCard(card, reveal);
}

function pickerSwipeStart(event) {
  const picker = event.currentTarget;
  if (event.button !== 0 || !entryOpen || editing || speech || savingTask || lists.length < 2) return;
  pickerSwipe = { id: event.pointerId, x: event.clientX, y: event.clientY };
  picker.setPointerCapture?.(event.pointerId);
}

function pickerSwipeEnd(event) {
  const start = pickerSwipe;
  if (!start || start.id !== event.pointerId) return;
  pickerSwipe = null;
  const dx = (event.clientX - start.x) * listSwipeDirection();
  const dy = event.clientY - start.y;
  if (Math.abs(dx) <= PICKER_SWIPE_TRAVEL || Math.abs(dy) >= PICKER_SWIPE_DRIFT) return;
  pickerClickSwallowed = true;
  // The click, when one follows, comes in this same task.
  setTimeout(() => {
    pickerClickSwallowed = false;
  }, 0);
  toggleEntryListChoices(false);
  cycleEntryList(dx < 0 ? 1 : -1);
}

function swallowPickerClick(event) {
  if (!pickerClickSwallowed) return;
  pickerClickSwallowed = false;
  event.preventDefault();
  event.stopImmediatePropagation();
}

export function installListSwipes() {
  const manager = document.getElementById("list-manager");
  manager.addEventListener("touchstart", listCardTouchStart, { passive: true });
  manager.addEventListener("touchmove", listCardTouchMove, { passive: true });
  manager.addEventListener("touchend", listCardTouchEnd);
  manager.addEventListener("touchcancel", listCardTouchCancel);
  manager.addEventListener("focusin", listCardFocus);
  matchMedia(COARSE_POINTER).addEventListener("change", () => closeListSwipes());
  const picker = document.getElementById("entry-list");
  picker.addEventListener("pointerdown", pickerSwipeStart);
  picker.addEventListener("pointerup", pickerSwipeEnd);
  picker.addEventListener("pointercancel", () => {
    pickerSwipe = null;
  });
  picker.addEventListener("click", swallowPickerClick, { capture: true });
}
