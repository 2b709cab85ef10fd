// Small builders of the page's elements, shared by every view.

export function make(tag, className = "", text = "") {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text) element.textContent = text;
  return element;
}

// Write only what changed: an attribute or text written again with the same
// value still sends the engine through style and layout.
export function setHidden(element, hidden) {
  if (element.hidden !== hidden) element.hidden = hidden;
}

export function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

export function setAttr(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

export function setStyle(element, name, value) {
  if (element.style.getPropertyValue(name) !== value) element.style.setProperty(name, value);
}

export function icon(name) {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("class", "icon");
  svg.setAttribute("aria-hidden", "true");
  const use = document.createElementNS("http://www.w3.org/2000/svg", "use");
  use.setAttribute("href", `#${name}-icon`);
  svg.append(use);
  return svg;
}

export function action(text, click, className = "") {
  const button = make("button", className, text);
  button.type = "button";
  button.addEventListener("click", click);
  return button;
}

// Each group's list carries its name, but for the previous tasks' own list.
export const GROUP_LISTS = Object.fromEntries(
  ["pinned", "custom", "today", "completedToday", "week", "later", "search", "archived"].map((name) => [name, `[data-task-group="${name}"]`]),
);
GROUP_LISTS.previous = "#completed-tasks";

const groupLists = new Map();

// The group lists are fixed markup; looked up once, not across every row.
export function groupList(name) {
  if (!groupLists.has(name)) groupLists.set(name, document.querySelector(GROUP_LISTS[name]));
  return groupLists.get(name);
}

// A list's own item of the given class after its rows (the spacer of the
// items not made yet, the departures layer or the empty line), found without
// walking the rows' contents.
export function trailingItem(list, className) {
  for (let item = list.lastElementChild; item && !item.classList.contains("task"); item = item.previousElementSibling) {
    if (item.classList.contains(className)) return item;
  }
  return null;
}

// The row of the task with this page-wide id in the list, if drawn.
export function taskRow(id) {
  return document.querySelector(`#task-scroll li.task[data-task="${CSS.escape(id)}"]`);
}

// An element's rectangle in document coordinates, which scrolling keeps.
export function documentRect(element) {
  const rect = element.getBoundingClientRect();
  return { left: rect.left + scrollX, top: rect.top + scrollY, width: rect.width, height: rect.height, right: rect.right + scrollX, bottom: rect.bottom + scrollY };
}

export function dialogOpen() {
  return Boolean(document.querySelector("dialog[open]"));
}

export function sheetNotice() {
  return document.getElementById("sheet-notice");
}

// A touch screen, where the dock and the list behave for fingers.
export const COARSE_POINTER = "(pointer: coarse)";

// The web engine gives a summary no role of its own, so assistive technology
// meets it as a button that says whether its details are open.
export function installDisclosures() {
  const mark = (details) => {
    const summary = details.querySelector(":scope > summary");
    summary?.setAttribute("role", "button");
    summary?.setAttribute("aria-expanded", String(details.open));
  };
  for (const details of document.querySelectorAll("details")) mark(details);
  // Before the next task, unlike the toggle event, so that no reader hears
  // a stale state.
  new MutationObserver((changes) => {
    for (const { target } of changes) if (target instanceof HTMLDetailsElement) mark(target);
  }).observe(document.body, { subtree: true, attributeFilter: ["open"] });
}
