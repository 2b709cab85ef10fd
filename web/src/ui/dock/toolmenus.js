// The composer's tool row and its disclosure menus: the row scrolls sideways
// with a fade at an edge that has tools past it, a menu's pop-up is placed
// against its summary inside the window, and closed disclosures and dialogs
// stay out of reach of focus and assistive technology. Escape closes an open
// menu (keys.js).

const TOOL_MARGIN = 12;
const TOOL_GAP = 9;
const TOOL_MAX_ROOM = 350;
const TOOL_MIN_HEIGHT = 120;

let overflowFrame = 0;

function toolRow() {
  return document.getElementById("reminder-options");
}

function toolPopup(menu) {
  return menu.querySelector(":scope > .tool-popover");
}

// Marks the edges of the tool row that have tools scrolled past them. The
// scroll offset counts towards the end in either page direction.
export function updateToolOverflow() {
  overflowFrame = 0;
  const row = toolRow();
  if (!row) return;
  const scrolled = Math.abs(row.scrollLeft);
  row.classList.toggle("has-overflow-start", scrolled > 1);
  row.classList.toggle("has-overflow-end", row.scrollWidth - row.clientWidth - scrolled > 1);
}

function scheduleToolOverflow() {
  if (!overflowFrame) overflowFrame = requestAnimationFrame(updateToolOverflow);
}

// The width of the fade at an edge with tools past it (ui.css).
const TOOL_FADE = 28;

// The browser scrolls a focused control into view only when none of it
// shows; a tool half under an edge or its fade is brought wholly into view.
function revealTool(event) {
  const row = event.currentTarget;
  if (event.target.closest("[popover]") !== row.closest("[popover]")) return;
  const view = row.getBoundingClientRect();
  const box = event.target.getBoundingClientRect();
  const room = Math.max(0, Math.min(TOOL_FADE, (view.width - box.width) / 2));
  let shift = 0;
  if (box.left < view.left + room) shift = box.left - view.left - room;
  else if (box.right > view.right - room) shift = box.right - view.right + room;
  if (Math.abs(shift) >= 1) row.scrollBy({ left: shift, behavior: "instant" });
}

// A mouse wheel turns only up and down, and the row shows no scroll bar:
// its turn scrolls the row sideways while there are tools past an edge.
function wheelTools(event) {
  const row = event.currentTarget;
  if (event.ctrlKey || Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
  const before = row.scrollLeft;
  const step = event.deltaMode === WheelEvent.DOM_DELTA_LINE ? event.deltaY * 16 : event.deltaY;
  row.scrollBy({ left: getComputedStyle(row).direction === "rtl" ? -step : step, behavior: "instant" });
  if (row.scrollLeft !== before) event.preventDefault();
}

// Shows the pop-up of an open menu beside it: below when the room above is
// short of its content, else above, clamped inside the window.
export function placeTools(menu) {
  const popup = toolPopup(menu);
  if (!popup || !menu.open) return;
  try {
    if (!popup.matches(":popover-open")) popup.showPopover();
  } catch {
    return;
  }
  const view = { width: innerWidth, height: visualViewport?.height ?? innerHeight };
  const anchor = (menu.querySelector(":scope > summary") ?? menu).getBoundingClientRect();
  popup.style.maxHeight = "none";
  const { width, height: content } = popup.getBoundingClientRect();
  const roomAbove = anchor.top;
  const roomBelow = view.height - anchor.bottom;
  const below = roomAbove < Math.min(content, TOOL_MAX_ROOM) + 16;
  const maxHeight = Math.max(TOOL_MIN_HEIGHT, (below ? roomBelow : roomAbove) - 22);
  const height = Math.min(content, maxHeight);
  const left = Math.max(TOOL_MARGIN, Math.min(anchor.left - width / 2, view.width - TOOL_MARGIN - width));
  const top = below ? anchor.bottom + TOOL_GAP : anchor.top - TOOL_GAP - height;
  Object.assign(popup.style, { left: `${left}px`, top: `${Math.max(TOOL_MARGIN, top)}px`, maxHeight: `${maxHeight}px` });
}

// A save that refuses the date opens its menu with the field ready to fix.
export function showDateTools(field) {
  const menu = field?.closest(".tool-menu");
  if (!menu) return;
  menu.open = true;
  const popup = toolPopup(menu);
  if (popup) popup.inert = false;
  placeTools(menu);
  field.focus();
}

// What a closed disclosure or dialog keeps out of reach: the dialog itself,
// or the disclosure's content after its summary.
function closedContent(element) {
  if (element instanceof HTMLDialogElement) return [element];
  return [...element.children].filter((child) => child.localName !== "summary");
}

const INERT_WHEN_CLOSED = ".tool-menu, details.settings-calibration, dialog";

// Every window with a composer: a press closes the menus it is not in.
function closeMenusAround(event) {
  const target = event.target instanceof Node ? event.target : null;
  for (const menu of document.querySelectorAll(".tool-menu[open]")) if (!menu.contains(target)) menu.open = false;
}

function syncClosed(element) {
  const open = element.open;
  for (const content of closedContent(element)) content.inert = !open;
  if (open) return;
  for (const popup of element.querySelectorAll(".tool-popover:popover-open")) popup.hidePopover();
}

export function installToolMenus() {
  for (const element of document.querySelectorAll(INERT_WHEN_CLOSED)) syncClosed(element);
  new MutationObserver((records) => {
    for (const { target } of records) if (target instanceof Element && target.matches(INERT_WHEN_CLOSED)) syncClosed(target);
  }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["open"] });

  const row = toolRow();
  if (row) {
    const resized = new ResizeObserver(scheduleToolOverflow);
    resized.observe(row);
    if (row.parentElement) resized.observe(row.parentElement);
    row.addEventListener("scroll", scheduleToolOverflow, { passive: true });
    row.addEventListener("focusin", revealTool);
    row.addEventListener("wheel", wheelTools, { passive: false });
    scheduleToolOverflow();
  }
  const placeOpen = () => {
    for (const menu of document.querySelectorAll(".tool-menu[open]")) placeTools(menu);
  };
  for (const menu of document.querySelectorAll(".tool-menu")) menu.addEventListener("toggle", () => placeTools(menu));
  row?.addEventListener("scroll", placeOpen, { passive: true });
  addEventListener("resize", placeOpen);
  visualViewport?.addEventListener("resize", placeOpen);
  addEventListener("pointerdown", closeMenusAround, true);
}
