// Tag suggestions while a tag is typed in either editor: up to eight known
// tags that start with what was typed.

import { tagKey, tagTone, taskTags } from "../../rules/index.js";
import { make } from "../dom.js";
import { composing, dismissSuggestion, dismissedSuggestion, forgetDismissedSuggestion, pasteInto, richEditor, titleEditor } from "../state/dock.js";
import { tasks } from "../state/workspace.js";

const SUGGESTION_LIMIT = 8;
const TYPED_TAG = /(?:^|[^\p{L}\p{M}\p{N}_/#\\])(#[\p{L}\p{M}\p{N}_-]*)$/u;
let tagSuggestion = null;
let tagCatalogue = null;
let catalogueTasks = null;

function knownTags() {
  if (catalogueTasks !== tasks) {
    const found = new Map();
    for (const task of tasks) for (const [key, text] of taskTags(task)) if (!found.has(key)) found.set(key, text);
    tagCatalogue = [...found].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    catalogueTasks = tasks;
  }
  return tagCatalogue;
}

export function closeTagSuggestions(dismiss = false) {
  const popup = document.getElementById("tag-suggestions");
  if (dismiss && tagSuggestion) dismissSuggestion({ ...tagSuggestion });
  tagSuggestion = null;
  if (popup.matches(":popover-open")) popup.hidePopover();
  popup.replaceChildren();
  for (const editor of [titleEditor, richEditor]) {
    for (const name of ["aria-autocomplete", "aria-controls", "aria-activedescendant"]) editor?.e.removeAttribute(name);
  }
  document.getElementById("tag-suggestion-status").textContent = "";
}

function updateTagSuggestions() {
  const editor = titleEditor?.e.contains(document.activeElement) ? titleEditor : richEditor?.e.contains(document.activeElement) ? richEditor : null;
  const focus = editor?.getSelection();
  const anchor = editor?.getSelection(true);
  if (!editor || !focus || composing || (anchor && (anchor.row !== focus.row || anchor.col !== focus.col))) return closeTagSuggestions();
  const source = editor.getContent();
  const line = source.split("\n")[focus.row];
  const typed = TYPED_TAG.exec(line.slice(0, focus.col))?.[1];
  if (!typed) return closeTagSuggestions();
  const rest = /^[\p{L}\p{M}\p{N}_-]*/u.exec(line.slice(focus.col))[0];
  const prefix = tagKey(typed);
  const catalogue = knownTags();
  const options = catalogue.some(([key]) => key === prefix) ? [] : catalogue.filter(([key]) => key.startsWith(prefix)).slice(0, SUGGESTION_LIMIT);
  const place = { editor, source, row: focus.row, start: focus.col - typed.length, end: focus.col + rest.length, focus: focus.col };
  const dismissed = dismissedSuggestion;
  const stillDismissed = dismissed?.editor === editor && dismissed.source === source && dismissed.focus === place.focus && dismissed.row === place.row;
  // A dismissal lasts until the caret or the text moves.
  if (!stillDismissed) forgetDismissedSuggestion();
  if (!options.length || stillDismissed) return closeTagSuggestions();
  const fresh = !tagSuggestion || tagSuggestion.options.map(([key]) => key).join() !== options.map(([key]) => key).join();
  tagSuggestion = { ...place, options, index: fresh ? 0 : tagSuggestion.index };
  drawTagSuggestions(fresh);
}

function drawTagSuggestions(fresh) {
  const popup = document.getElementById("tag-suggestions");
  const { editor, options, index } = tagSuggestion;
  popup.replaceChildren(
    ...options.map(([key, text], i) => {
      const option = make("button", "tag-option");
      option.type = "button";
      option.id = `tag-suggestion-${i}`;
      option.tabIndex = -1;
      option.setAttribute("role", "option");
      option.setAttribute("aria-selected", String(i === index));
      const chip = make("span", `task-tag ${tagTone(key)}`, text);
      chip.dataset.tag = key;
      option.append(chip);
      option.addEventListener("pointerdown", (event) => event.preventDefault());
      option.addEventListener("click", () => acceptTagSuggestion(i));
      return option;
    }),
  );
  editor.e.setAttribute("aria-autocomplete", "list");
  editor.e.setAttribute("aria-controls", "tag-suggestions");
  editor.e.setAttribute("aria-activedescendant", `tag-suggestion-${index}`);
  if (!popup.matches(":popover-open")) popup.showPopover();
  const caret = getSelection()?.rangeCount ? getSelection().getRangeAt(0).getBoundingClientRect() : editor.e.getBoundingClientRect();
  const viewport = visualViewport ?? { width: innerWidth, height: innerHeight };
  const below = viewport.height - caret.bottom - 8;
  const above = caret.top - 8;
  const downward = below >= Math.min(240, above);
  popup.style.maxHeight = `${Math.min(240, downward ? below : above)}px`;
  popup.style.left = `${Math.max(8, Math.min(caret.left, viewport.width - popup.offsetWidth - 8))}px`;
  popup.style.top = downward ? `${caret.bottom + 4}px` : `${Math.max(8, caret.top - 4 - popup.offsetHeight)}px`;
  if (fresh) document.getElementById("tag-suggestion-status").textContent = OrvelI18n.t("tagSuggestions", { count: options.length });
}

function acceptTagSuggestion(index = tagSuggestion?.index ?? 0) {
  const suggestion = tagSuggestion;
  if (!suggestion) return;
  const { editor, source, row, start, end, options } = suggestion;
  closeTagSuggestions();
  if (editor.getContent() !== source) return;
  const line = source.split("\n")[row];
  const blank = /^[\s.,;:!?)}\]>*_]/.test(line.slice(end)) ? "" : " ";
  pasteInto(editor, options[index][1] + blank, { row, col: start }, { row, col: end });
}

// Keys for an open suggestion list; true when the key was used.
export function tagSuggestionKey(event, editor) {
  if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return false;
  if (!["ArrowDown", "ArrowUp", "Enter", "Tab", "Escape"].includes(event.key)) return false;
  updateTagSuggestions();
  if (!tagSuggestion || tagSuggestion.editor !== editor) return false;
  event.preventDefault();
  event.stopPropagation();
  if (event.key === "Escape") closeTagSuggestions(true);
  else if (event.key === "Enter" || event.key === "Tab") acceptTagSuggestion();
  else {
    const count = tagSuggestion.options.length;
    tagSuggestion.index = (tagSuggestion.index + (event.key === "ArrowDown" ? 1 : count - 1)) % count;
    drawTagSuggestions(false);
    document.getElementById(`tag-suggestion-${tagSuggestion.index}`)?.scrollIntoView({ block: "nearest" });
  }
  return true;
}

let suggestionFrame = 0;

// Called on every edit: an edit ends a dismissal even when it is undone
// before the next frame.
export function scheduleTagSuggestions() {
  forgetDismissedSuggestion();
  cancelAnimationFrame(suggestionFrame);
  suggestionFrame = requestAnimationFrame(updateTagSuggestions);
}
