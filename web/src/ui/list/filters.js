// The day, pin and tag filters of the navigation popover: their buttons with
// the counts of unfinished tasks, the filter button's badge, and the
// predicate the task list applies to every group.

import { localMidnight, tagTone, taskTags } from "../../rules/index.js";
import { make } from "../dom.js";
import { formatCount } from "../format.js";
import { dismissEditor } from "../hooks.js";
import { trackUsage } from "../host/requests.js";
import { lists, taskPlace } from "../state/workspace.js";
import { redrawTasks } from "../state/redraw.js";

let todayOnly = false;
let pinnedOnly = false;
// Selected tag keys.
const selectedTags = new Set();

export function filtersActive() {
  return todayOnly || pinnedOnly || selectedTags.size > 0;
}

function unfinishedLabel(text, count) {
  return `${text}, ${OrvelI18n.t("unfinishedTasks", { count })}`;
}

// The count shown on a fixed button, after its text.
function buttonCount(button) {
  let count = button.querySelector(":scope > .filter-count");
  if (!count) {
    count = make("span", "filter-count");
    count.setAttribute("aria-hidden", "true");
    // The space keeps the text "Today only 2" rather than "Today only2", so
    // that the words a person sees stay the start of the spoken name.
    button.append(" ", count);
  }
  return count;
}

function setPressed(button, pressed) {
  if (button.getAttribute("aria-pressed") !== String(pressed)) button.setAttribute("aria-pressed", String(pressed));
}

async function toggleFilter(change) {
  if (!(await dismissEditor())) return;
  change();
  redrawTasks(null, false, false);
  trackUsage("used_filter");
}

// What the filters count in one list's tasks, kept by the list's array, so
// that a change counts its own lists again and no other.
const listCounts = new WeakMap();

function countList(listTasks, today, tomorrow) {
  const kept = listCounts.get(listTasks);
  if (kept?.today === today && kept.tomorrow === tomorrow) return kept;
  const counts = { today, tomorrow, anyPinned: false, todayCount: 0, pinnedCount: 0, tags: new Map() };
  for (const task of listTasks) {
    const open = task.completedAt == null;
    if (task.pinned) counts.anyPinned = true;
    if (open && task.due >= today && task.due < tomorrow) counts.todayCount += 1;
    if (open && task.pinned) counts.pinnedCount += 1;
    for (const [key, label] of taskTags(task)) {
      const entry = counts.tags.get(key) ?? { label, first: task.id, count: 0 };
      if (open) entry.count += 1;
      counts.tags.set(key, entry);
    }
  }
  listCounts.set(listTasks, counts);
  return counts;
}

// Refreshes the filter buttons from the visible lists' tasks (list id to
// tasks) and returns the predicate every group is filtered with.
export function renderTagFilters(visibleLists, now = Date.now()) {
  const today = localMidnight(now);
  const tomorrow = localMidnight(now, 1);
  const onToday = (task) => task.due >= today && task.due < tomorrow;
  let anyPinned = false;
  let todayCount = 0;
  let pinnedCount = 0;
  // A tag's label is its text where the tasks first have it.
  const tags = new Map();
  for (const listTasks of visibleLists.values()) {
    const counts = countList(listTasks, today, tomorrow);
    anyPinned ||= counts.anyPinned;
    todayCount += counts.todayCount;
    pinnedCount += counts.pinnedCount;
    for (const [key, { label, first, count }] of counts.tags) {
      const entry = tags.get(key);
      if (!entry) tags.set(key, { label, first, count });
      else {
        entry.count += count;
        if (taskPlace(first) < taskPlace(entry.first)) Object.assign(entry, { label, first });
      }
    }
  }
  const container = document.getElementById("tag-filters");
  if (container) {
    const todayButton = document.getElementById("filter-today");
    setPressed(todayButton, todayOnly);
    todayButton.setAttribute("aria-label", unfinishedLabel(OrvelI18n.t("Today only"), todayCount));
    buttonCount(todayButton).textContent = formatCount(todayCount);
    const pinnedButton = document.getElementById("filter-pinned");
    pinnedButton.hidden = !anyPinned && !pinnedOnly;
    setPressed(pinnedButton, pinnedOnly);
    // Named by its visible word; its title says what it keeps.
    pinnedButton.setAttribute("aria-label", unfinishedLabel(OrvelI18n.t("Starred"), pinnedCount));
    buttonCount(pinnedButton).textContent = formatCount(pinnedCount);

    for (const key of [...selectedTags]) if (!tags.get(key)?.count) selectedTags.delete(key);
    const buttons = new Map([...container.querySelectorAll(":scope > .tag-filter")].map((button) => [button.dataset.tag, button]));
    for (const [key, button] of buttons) {
      if (tags.has(key)) continue;
      if (button.contains(document.activeElement)) document.getElementById("open-filters")?.focus();
      button.remove();
      buttons.delete(key);
    }
    let previous = pinnedButton;
    for (const key of [...tags.keys()].sort((a, b) => a.localeCompare(b))) {
      const { label, count } = tags.get(key);
      let button = buttons.get(key);
      if (!button) {
        button = make("button", `chip tag-filter ${tagTone(key)}`);
        button.type = "button";
        button.dataset.tag = key;
        const countNode = make("span", "filter-count");
        countNode.setAttribute("aria-hidden", "true");
        button.append(make("span", "tag-label"), " ", countNode);
        button.addEventListener("click", () =>
          toggleFilter(() => (selectedTags.has(key) ? selectedTags.delete(key) : selectedTags.add(key))),
        );
      }
      button.querySelector(".tag-label").textContent = label;
      button.querySelector(".filter-count").textContent = formatCount(count);
      setPressed(button, selectedTags.has(key));
      button.setAttribute("aria-label", unfinishedLabel(label, count));
      if (previous.nextElementSibling !== button) previous.after(button);
      previous = button;
    }
  }
  updateFilterControl();
  return (task) =>
    (!todayOnly || onToday(task)) && (!pinnedOnly || task.pinned) && (selectedTags.size === 0 || [...taskTags(task).keys()].some((key) => selectedTags.has(key)));
}

export function updateFilterControl() {
  const button = document.getElementById("open-filters");
  if (!button) return;
  const active = selectedTags.size + Number(pinnedOnly) + Number(todayOnly) + lists.filter((list) => !list.visible).length;
  button.toggleAttribute("data-active", active > 0);
  const label = active > 0 ? OrvelI18n.t("Filter tasks, {0} active", [formatCount(active)]) : OrvelI18n.t("Filter tasks");
  button.setAttribute("aria-label", label);
  const badge = document.getElementById("active-filter-count");
  badge.hidden = active === 0;
  badge.textContent = active > 0 ? formatCount(active) : "";
}

export function installFilters() {
  document.getElementById("filter-today")?.addEventListener("click", () => toggleFilter(() => (todayOnly = !todayOnly)));
  document.getElementById("filter-pinned")?.addEventListener("click", () => toggleFilter(() => (pinnedOnly = !pinnedOnly)));
}
