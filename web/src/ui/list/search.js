// The search panel: the runtime's indexed search over task text, asked 80 ms
// after the query or the rows last changed.

import { groupList, taskRow } from "../dom.js";
import { dismissEditor } from "../hooks.js";
import { notice } from "../host/notice.js";
import { callRuntime, trackUsage } from "../host/requests.js";
import { focusTask, updateTaskSelection, visibleTaskRows } from "./selection.js";
import { selectOnly } from "../state/selection.js";
import { searchClosed, searchFound, searchOpen, searchOpened } from "../state/view.js";
import { pageId, tasks } from "../state/workspace.js";
import { redrawTasks } from "../state/redraw.js";

const SEARCH_DELAY = 80;
let searchQuery = "";
let searchOpener = null;
let searchUsageSent = false;
let searchGeneration = 0;
let searchTimer = 0;
export let searchedQuery = null;
let searchedRows = null;

export function refreshIndexedSearch() {
  if (!searchOpen || (searchedQuery === searchQuery && searchedRows === tasks)) return;
  searchedQuery = searchQuery;
  searchedRows = tasks;
  const generation = ++searchGeneration;
  const region = groupList("search");
  region.setAttribute("aria-busy", "true");
  clearTimeout(searchTimer);
  const query = searchQuery;
  searchTimer = setTimeout(async () => {
    try {
      const answer = await callRuntime({ op: "search", query });
      if (generation !== searchGeneration) return;
      searchFound((answer?.results ?? []).map((result) => pageId(result.listId, result.taskId)));
      if (searchOpen) redrawTasks(null, false, false);
    } catch (error) {
      if (generation === searchGeneration) notice(error);
    } finally {
      if (generation === searchGeneration) region.removeAttribute("aria-busy");
    }
  }, SEARCH_DELAY);
}

function showSearchPanel(open) {
  const panel = document.getElementById("search-panel");
  panel.hidden = !open;
  panel.inert = !open;
  panel.classList.toggle("open", open);
  panel.setAttribute("aria-hidden", String(!open));
  const header = document.querySelector(".app-header");
  header.inert = open;
  header.classList.toggle("is-searching", open);
  document.getElementById("open-search").setAttribute("aria-expanded", String(open));
}

export async function openSearch() {
  if (!(await dismissEditor())) return;
  if (!searchOpen) {
    searchOpener = document.activeElement?.closest?.("#task-scroll li.task[data-task]")?.dataset.task ?? null;
    searchUsageSent = false;
    searchQuery = document.getElementById("task-search").value;
  }
  const menu = document.getElementById("settings-menu");
  if (menu?.open) menu.close();
  searchOpened();
  showSearchPanel(true);
  document.getElementById("task-search").focus();
  redrawTasks(null, false, false);
  document.getElementById("task-scroll").scrollTop = 0;
  scrollTo({ top: 0 });
}

export async function closeSearch(focus = true) {
  if (!(await dismissEditor())) return false;
  if (!searchOpen) return true;
  searchClosed();
  searchGeneration += 1;
  clearTimeout(searchTimer);
  searchedQuery = searchedRows = null;
  groupList("search").removeAttribute("aria-busy");
  showSearchPanel(false);
  redrawTasks(null, false, false);
  if (focus) {
    if (searchOpener && taskRow(searchOpener)) focusTask(searchOpener);
    else document.getElementById("open-search").focus();
  }
  return true;
}

async function updateSearch() {
  const field = document.getElementById("task-search");
  const text = field.value;
  if (text === searchQuery) return;
  if (!(await dismissEditor())) {
    field.value = searchQuery;
    return;
  }
  if (field.value !== text) return;
  searchQuery = text;
  redrawTasks(null, false, false);
  document.getElementById("task-scroll").scrollTop = 0;
  if (!searchUsageSent && text.trim()) {
    searchUsageSent = true;
    trackUsage("used_search");
  }
}

function searchKey(event) {
  if (event.key !== "ArrowDown" || event.isComposing || event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
  const first = visibleTaskRows()[0];
  if (!first) return;
  event.preventDefault();
  selectOnly(first.dataset.task);
  updateTaskSelection();
  focusTask(first.dataset.task);
}

export function installSearch() {
  const field = document.getElementById("task-search");
  field.maxLength = 200;
  field.addEventListener("input", (event) => {
    if (!event.isComposing) updateSearch();
  });
  field.addEventListener("compositionend", () => updateSearch());
  field.addEventListener("keydown", searchKey);
  document.getElementById("open-search").addEventListener("click", () => openSearch());
  document.getElementById("close-search").addEventListener("click", () => closeSearch());
}
