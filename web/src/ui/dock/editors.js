// The title and description editors: loading from the draft, writing back,
// subtask checkboxes in the description, typographic punctuation, list
// continuation and the form's keys.

import { descriptionBreak, descriptionItems, lineStarts, md, nextSubtaskState, punctuationIsLiteral, punctuationMemory, tagKey, tagTone, typedPunctuation } from "../../rules/index.js";
import { make } from "../dom.js";
import { notice } from "../host/notice.js";
import { applyDeferredSnapshot } from "../host/requests.js";
import { cancelWithOption, makeMarker, updateMarker } from "../list/rows.js";
import { changed, completeTask, currentDraft, saveCurrent } from "../host/save.js";
import { composing, compositionFinished, compositionStarted, detailsOpen, editing, editorBaseline, forgetDismissedSuggestion, loadingEditors, openDetails, richEditor, richEditorLoaded, titleEditor, titleEditorLoaded } from "../state/dock.js";
import { voice } from "../state/settings.js";
import { copy, taskById } from "../state/workspace.js";
import { closeTagSuggestions, scheduleTagSuggestions, tagSuggestionKey } from "./suggestions.js";
import { updateEditorMeta } from "./tools.js";
import { redrawDock, redrawVisibility } from "../state/redraw.js";

let refreshingEditor = false;
let punctuationMemo = null;
let editorMarkerFrame = 0;
// The blank added after a typed subtask marker; a blank typed right there
// next is taken as that one.
let markerBlank = null;

// Emptied first: WebKit's editing undo keeps a typed-into editable's
// removed subtree for the life of the page, so a closed draft's notes would
// stay in memory.
function destroyEditor(editor) {
  editor?.e?.replaceChildren();
  editor?.destroy();
}

export function loadEditor() {
  closeTagSuggestions();
  forgetDismissedSuggestion();
  cancelAnimationFrame(editorMarkerFrame);
  punctuationMemo = null;
  destroyEditor(titleEditor);
  destroyEditor(richEditor);
  const draft = currentDraft();
  loadingEditors(copy(draft));
  const titleHome = document.getElementById("task-title");
  const descriptionHome = document.getElementById("task-description");
  titleHome.replaceChildren();
  descriptionHome.replaceChildren();
  document.getElementById("due").value = draft.due.slice(0, 10);
  document.getElementById("due-time").value = draft.due.slice(11, 16);
  document.getElementById("repeat").value = draft.repeat;
  document.getElementById("transcript-review").hidden = !draft.transcript;
  document.getElementById("transcript-text").value = draft.transcript ?? "";

  titleEditorLoaded(new TinyMDE.Editor({ element: titleHome, content: draft.title, placeholder: titlePlaceholder() }));
  titleEditor.e.dir = "auto";
  titleEditor.e.setAttribute("role", "textbox");
  titleEditor.e.setAttribute("aria-labelledby", "task-title-label");
  titleEditor.addEventListener("change", ({ content }) => {
    if (refreshingEditor) return;
    const target = currentDraft();
    target.title = content;
    if (!composing) decorateEditorTags(titleEditor);
    scheduleTagSuggestions();
    changed();
    if (!detailsOpen && content.trim()) {
      openDetails();
      redrawVisibility();
    }
  });
  richEditorLoaded(new TinyMDE.Editor({ element: descriptionHome, content: draft.description, placeholder: OrvelI18n.t("Add a note or a subtask…") }));
  const element = richEditor.e;
  element.id = "description-editor";
  element.setAttribute("role", "textbox");
  element.setAttribute("aria-label", OrvelI18n.t("Description"));
  element.setAttribute("aria-multiline", "true");
  element.spellcheck = true;
  element.dir = "auto";
  richEditor.addEventListener("change", ({ content }) => {
    if (refreshingEditor) return;
    const target = currentDraft();
    target.description = content;
    target.manualDescription = true;
    changed();
    if (!composing) decorateDescription();
    scheduleTagSuggestions();
    scheduleEditorMarker();
  });
  decorateDescription();
  decorateEditorTags(titleEditor);
  updateEditorMarker();
  redrawVisibility();
}

// The editors' own texts in the current language; their content stays.
export function relabelEditors() {
  for (const [editor, placeholder] of [
    [titleEditor, titlePlaceholder()],
    [richEditor, OrvelI18n.t("Add a note or a subtask…")],
  ]) {
    if (!editor) continue;
    editor.placeholder = placeholder;
    editor.e.setAttribute("data-placeholder", editor.placeholder);
  }
  richEditor?.e.setAttribute("aria-label", OrvelI18n.t("Description"));
  decorateDescription();
}

// Rewrites the editors with a draft the workspace normalised, without
// adding to their undo history.
export function refreshEditors(draft) {
  refreshingEditor = true;
  try {
    for (const [editor, key] of [
      [titleEditor, "title"],
      [richEditor, "description"],
    ]) {
      if (!editor || editor.getContent() === draft[key]) continue;
      const focused = editor.e.contains(document.activeElement);
      const focus = editor.getSelection();
      const anchor = editor.getSelection(true);
      editor.setContent(draft[key]);
      editor.undoStack = [];
      editor.redoStack = [];
      editor.pushCurrentState();
      if (editorBaseline) editorBaseline[key] = draft[key];
      if (focused && focus) {
        const lines = draft[key].split("\n");
        const clamp = (point) => {
          const row = Math.min(point.row, lines.length - 1);
          return { row, col: Math.min(point.col, lines[row].length) };
        };
        editor.setSelection(clamp(focus), anchor ? clamp(anchor) : null);
      }
    }
    decorateDescription();
    document.getElementById("due").value = draft.due.slice(0, 10);
    document.getElementById("due-time").value = draft.due.slice(11, 16);
    document.getElementById("repeat").value = draft.repeat;
    updateEditorMeta();
    redrawDock();
  } finally {
    refreshingEditor = false;
  }
}

export function focusTitle() {
  if (!titleEditor) return;
  const lines = titleEditor.getContent().split("\n");
  titleEditor.e.focus({ preventScroll: true });
  titleEditor.setSelection({ row: lines.length - 1, col: lines.at(-1).length });
  titleEditor.e.scrollIntoView({ block: "nearest" });
}

// An undoable paste: the state as typed is kept, so one undo brings it back.
export function pasteEditor(editor, text, anchor, focus, typed = null) {
  punctuationMemo = null;
  if (typed !== null) {
    editor.undoStack.push({ content: typed, selection: focus, anchor: focus });
    editor.redoStack = [];
  } else editor.pushHistory();
  editor.paste(text, anchor, focus);
}

function lineElement(editor, row) {
  return editor.e.querySelector(`:scope > [data-line-num="${row}"]`);
}

// Wraps the characters [start, end) of a line element in a span.
function wrapColumns(line, start, end, className) {
  const range = document.createRange();
  let position = 0;
  let started = false;
  const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const length = node.data.length;
    if (!started && start <= position + length) {
      range.setStart(node, start - position);
      started = true;
    }
    if (started && end <= position + length) {
      range.setEnd(node, end - position);
      const span = make("span", className, range.toString());
      range.deleteContents();
      range.insertNode(span);
      return span;
    }
    position += length;
  }
  return null;
}

function decorateDescription() {
  if (!richEditor) return;
  const source = richEditor.getContent();
  const items = descriptionItems(source);
  const starts = lineStarts(source);
  const lines = source.split("\n");
  const focus = richEditor.e.contains(document.activeElement) ? richEditor.getSelection() : null;
  const anchor = focus ? richEditor.getSelection(true) : null;
  const decorated = new Set();
  for (const item of items) {
    let row = starts.findLastIndex((start) => start <= item.offset);
    const col = item.offset - starts[row];
    const line = lineElement(richEditor, row);
    if (!line) continue;
    decorated.add(row);
    line.dataset.taskRow = item.checked || item.cancelled ? "finished" : "open";
    line.style.setProperty("--subtask-indent", `${Math.min(item.depth, 8) * 14}px`);
    let check = line.querySelector(".task-source-check");
    if (!check) {
      const text = lines[row];
      const separator = /^[ \t]*/.exec(text.slice(col + item.markerLength))[0].length;
      if (separator) wrapColumns(line, col + item.markerLength, col + item.markerLength + separator, "task-source-separator");
      check = wrapColumns(line, col, col + item.markerLength, "TMCheckbox task-source-check");
      if (col > 0) wrapColumns(line, 0, col, "TMMark task-source-prefix");
      if (!check) continue;
      check.setAttribute("role", "checkbox");
      check.tabIndex = 0;
      check.addEventListener("mousedown", (event) => event.preventDefault());
      check.addEventListener("click", (event) => {
        event.preventDefault();
        event.stopPropagation();
        toggleEditorSubtask(check, event.altKey, false);
      });
      check.addEventListener("keydown", (event) => {
        if (event.key !== " " && event.key !== "Enter") return;
        if (cancelWithOption(event, () => toggleEditorSubtask(check, true, true))) return;
        event.preventDefault();
        event.stopPropagation();
        if (!event.repeat) toggleEditorSubtask(check, false, true);
      });
    }
    check.classList.toggle("TMCheckbox_checked", item.checked);
    check.classList.toggle("TMCheckbox_cancelled", item.cancelled);
    check.setAttribute("aria-checked", String(item.checked || item.cancelled));
    check.setAttribute("aria-label", (item.cancelled ? OrvelI18n.t("Cancelled: ") : "") + item.label);
    check.title = OrvelI18n.t("Alt/Option-click to cancel");
    check.subtask = { item, source, row, col };
  }
  for (const line of richEditor.e.querySelectorAll(":scope > [data-task-row]")) {
    if (decorated.has(Number(line.dataset.lineNum))) continue;
    delete line.dataset.taskRow;
    line.style.removeProperty("--subtask-indent");
  }
  decorateEditorTags(richEditor);
  if (focus) richEditor.setSelection(focus, anchor);
}

// The tags of each source line as [column, text] pairs. Lines inside a
// fenced block hold none.
function lineTags(source) {
  let fenced = false;
  return source.split("\n").map((line) => {
    if (/^ {0,3}(`{3,}|~{3,})/.test(line)) {
      fenced = !fenced;
      return [];
    }
    if (fenced || !line.includes("#")) return [];
    const tags = [];
    for (const token of md.parseInline(line, { source: line })[0]?.children ?? []) {
      if (token.type === "task_tag") tags.push([token.meta.position, token.content]);
      }
    return tags;
  });
}

function unwrap(span) {
  span.replaceWith(...span.childNodes);
}

// Coloured chips over the tags of an editor; a line is rewritten only when
// its tags changed.
function decorateEditorTags(editor) {
  if (!editor) return;
  const source = editor.getContent();
  if (!source.includes("#") && !editor.e.querySelector(".task-tag")) return;
  const focus = editor.e.contains(document.activeElement) ? editor.getSelection() : null;
  const anchor = focus ? editor.getSelection(true) : null;
  lineTags(source).forEach((tags, row) => {
    const line = lineElement(editor, row);
    if (!line) return;
    const signature = tags.map(([column, text]) => `${column}:${text}`).join(" ");
    if (line.dataset.tags === signature && line.querySelectorAll(".task-tag").length === tags.length) return;
    for (const chip of line.querySelectorAll(".task-tag")) unwrap(chip);
    line.normalize();
    for (const [column, text] of tags) {
      const key = tagKey(text);
      const chip = wrapColumns(line, column, column + text.length, `task-tag ${tagTone(key)}`);
      if (chip) chip.dataset.tag = key;
    }
    line.dataset.tags = signature;
  });
  if (focus) editor.setSelection(focus, anchor);
}

function toggleEditorSubtask(check, cancel, keyboard) {
  const decoration = check.subtask;
  if (!decoration || richEditor.getContent() !== decoration.source) {
    notice("The description changed. Try the checkbox again.");
    return;
  }
  const { item, row, col } = decoration;
  const state = nextSubtaskState(item, cancel);
  const marker = { open: "[ ]", completed: "[x]", cancelled: "[-]" }[state];
  const selection = richEditor.getSelection();
  pasteEditor(richEditor, marker, { row, col }, { row, col: col + item.markerLength });
  const line = lineElement(richEditor, row);
  const next = line?.querySelector(".task-source-check");
  if (next && state !== "open") next.classList.add("just-finished");
  if (keyboard) next?.focus();
  else if (selection) {
    const shift = selection.row === row && selection.col > col ? 3 - item.markerLength : 0;
    richEditor.setSelection({ row: selection.row, col: Math.max(selection.col + shift, selection.row === row && selection.col > col ? col + 3 : 0) });
  }
}

export function scheduleEditorMarker() {
  cancelAnimationFrame(editorMarkerFrame);
  editorMarkerFrame = requestAnimationFrame(() => {
    if (!composing) updateEditorMarker();
  });
}

export function updateEditorMarker() {
  const holder = document.getElementById("editor-marker");
  if (!holder) return;
  if (!editing) {
    holder.hidden = true;
    holder.replaceChildren();
    return;
  }
  const task = taskById(editing.id);
  if (!task) return;
  let marker = holder.querySelector(".completion");
  if (!marker) {
    marker = makeMarker();
    marker.addEventListener("click", (event) => {
      event.preventDefault();
      if (editing) completeTask(editing.id, event.altKey || taskById(editing.id)?.cancelled);
    });
    holder.replaceChildren(marker);
  }
  holder.hidden = false;
  updateMarker(marker, { ...task, description: editing.draft.description }, descriptionItems(editing.draft.description));
}

// The block text up to a point, and whether the point is in a code block.
function blockBefore(lines, row, col) {
  let fences = 0;
  for (let i = 0; i < row; i += 1) if (/^ {0,3}(`{3,}|~{3,})/.test(lines[i])) fences += 1;
  let start = row;
  while (start > 0 && lines[start - 1].trim() !== "") start -= 1;
  const indented = /^( {4}|\t)/.test(lines[row]) && (row === 0 || lines[row - 1].trim() === "");
  const text = [...lines.slice(start, row), lines[row].slice(0, col)].join("\n");
  return { text, code: fences % 2 === 1 || indented };
}

function completeTypedPunctuation(event, editor) {
  const typed = event.data;
  const memory = punctuationMemo;
  punctuationMemo = null;
  const focus = editor.getSelection();
  const anchor = editor.getSelection(true);
  if (!focus) return;
  const caret = !anchor || (anchor.row === focus.row && anchor.col === focus.col);
  const source = editor.getContent();
  const prefix =
    caret && memory?.editor === editor && memory.source === source && memory.row === focus.row && memory.col === focus.col ? memory.text : "";
  const result = typedPunctuation(prefix, typed);
  const lines = source.split("\n");
  if (result?.swallow) {
    event.preventDefault();
    return;
  }
  if (result) {
    const start = focus.col - (result.sequence.length - 1);
    const block = blockBefore(lines, focus.row, start);
    if (start >= 0 && !punctuationIsLiteral(block.text, block.code)) {
      event.preventDefault();
      const line = lines[focus.row];
      const typedForm = [...lines.slice(0, focus.row), line.slice(0, focus.col) + typed + line.slice(focus.col), ...lines.slice(focus.row + 1)].join("\n");
      pasteEditor(editor, result.replacement, { row: focus.row, col: start }, { row: focus.row, col: focus.col }, typedForm);
      if (result.replacement === "←") {
        punctuationMemo = { editor, source: editor.getContent(), row: focus.row, col: start + 1, text: "←" };
      }
      return;
    }
  }
  if (!caret) return;
  const line = lines[focus.row];
  const after = line.slice(0, focus.col) + typed;
  lines[focus.row] = after + line.slice(focus.col);
  punctuationMemo = { editor, source: lines.join("\n"), row: focus.row, col: focus.col + 1, text: punctuationMemory(after) };
}

function descriptionEnter(event) {
  const focus = richEditor.getSelection();
  const anchor = richEditor.getSelection(true) ?? focus;
  if (!focus) return false;
  const source = richEditor.getContent();
  const lines = source.split("\n");
  let result = null;
  if (anchor.row === focus.row) {
    const start = Math.min(anchor.col, focus.col);
    result = descriptionBreak(lines[focus.row], start, focus.row === 0);
    if (result && result.start === result.end && Math.max(anchor.col, focus.col) !== start) result.end = Math.max(anchor.col, focus.col);
  }
  event.preventDefault();
  if (result) pasteEditor(richEditor, result.text, { row: focus.row, col: result.start }, { row: focus.row, col: result.end });
  else pasteEditor(richEditor, "\n", anchor, focus);
  return true;
}

function completeDescriptionMarker() {
  const focus = richEditor?.getSelection();
  const anchor = richEditor?.getSelection(true);
  if (!focus || (anchor && (anchor.row !== focus.row || anchor.col !== focus.col))) return;
  const line = richEditor.getContent().split("\n")[focus.row];
  if (focus.col !== line.length || !line.endsWith("]")) return;
  const items = descriptionItems(richEditor.getContent());
  const starts = lineStarts(richEditor.getContent());
  const end = starts[focus.row] + focus.col;
  if (!items.some((item) => item.offset + item.markerLength === end)) return;
  const undo = richEditor.undoStack;
  const before = undo.length;
  richEditor.paste(" ", { ...focus }, { ...focus });
  undo.length = Math.min(undo.length, before);
  markerBlank = { source: richEditor.getContent(), row: focus.row, col: focus.col + 1 };
}

function formKey(event) {
  if (!["Shift", "Control", "Alt", "Meta", "AltGraph"].includes(event.key) && event.key.length !== 1) punctuationMemo = null;
  if (event.isComposing || composing) return;
  if (event.target instanceof Element && event.target.closest(".task-source-check")) return;
  const inTitle = titleEditor?.e.contains(event.target);
  const inDescription = richEditor?.e.contains(event.target);
  if ((inTitle || inDescription) && tagSuggestionKey(event, inTitle ? titleEditor : richEditor)) return;
  const modifier = event.ctrlKey || event.metaKey;
  if ((inTitle || inDescription) && modifier && !event.altKey && ["b", "i"].includes(event.key.toLowerCase())) {
    event.preventDefault();
    const editor = inTitle ? titleEditor : richEditor;
    editor.setCommandState(event.key.toLowerCase() === "b" ? "bold" : "italic", !editor.getCommandState()[event.key.toLowerCase() === "b" ? "bold" : "italic"]);
    // The toggle records the state before it twice; keep one, so that every
    // undo changes the text.
    const undo = editor.undoStack;
    if (undo.length > 2 && undo.at(-1).content === undo.at(-2).content) undo.pop();
    return;
  }
  if (event.key !== "Enter" || event.altKey) return;
  if (inDescription && !modifier) {
    event.stopPropagation();
    descriptionEnter(event);
    return;
  }
  if (inTitle && event.shiftKey && !modifier) {
    event.preventDefault();
    event.stopPropagation();
    pasteEditor(titleEditor, "\n", titleEditor.getSelection(true), titleEditor.getSelection());
    return;
  }
  if ((inTitle && !event.shiftKey) || modifier) {
    if (modifier && editing && inTitle) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.repeat) return;
    saveCurrent(true, modifier && inTitle && !editing);
  }
}

function formBeforeInput(event) {
  const editor = titleEditor?.e.contains(event.target) ? titleEditor : richEditor?.e.contains(event.target) ? richEditor : null;
  if (!editor) return;
  const blank = markerBlank;
  markerBlank = null;
  if (editor === richEditor && blank && event.inputType === "insertText" && event.data === " " && blank.source === richEditor.getContent()) {
    const focus = richEditor.getSelection();
    if (focus?.row === blank.row && focus.col === blank.col) {
      event.preventDefault();
      return;
    }
  }
  if (event.inputType === "insertText" && event.cancelable && !event.isComposing && typeof event.data === "string" && /^[.<>-]$/.test(event.data)) {
    completeTypedPunctuation(event, editor);
    return;
  }
  if (event.isComposing) return;
  if (editor === titleEditor && (event.inputType === "insertParagraph" || event.inputType === "insertLineBreak")) {
    event.preventDefault();
    event.stopImmediatePropagation();
    saveCurrent();
  }
}

function titlePaste(event) {
  if (!titleEditor?.e.contains(event.target)) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  if (composing) return;
  const text = (event.clipboardData?.getData("text/plain") ?? "").replace(/\r\n|[\r\u2028\u2029]/g, "\n");
  if (text) pasteEditor(titleEditor, text, titleEditor.getSelection(true), titleEditor.getSelection());
}

export function installEditors() {
  const form = document.getElementById("task-form");
  form.addEventListener("focusout", () => closeTagSuggestions());
  addEventListener("resize", () => closeTagSuggestions(true));
  form.addEventListener("keydown", formKey, true);
  form.addEventListener("beforeinput", formBeforeInput, true);
  form.addEventListener("input", () => {
    if (!composing && richEditor?.e.contains(document.activeElement)) completeDescriptionMarker();
  });
  form.addEventListener("paste", titlePaste, true);
  form.addEventListener("drop", (event) => {
    if (titleEditor?.e.contains(event.target)) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  }, true);
  form.addEventListener("pointerdown", () => {
    punctuationMemo = null;
  }, true);
  form.addEventListener("focusout", () => {
    punctuationMemo = null;
  });
  form.addEventListener("compositionstart", () => {
    compositionStarted();
    closeTagSuggestions();
    punctuationMemo = null;
  });
  form.addEventListener("compositionend", () => {
    compositionFinished();
    if (richEditor?.e.contains(document.activeElement)) completeDescriptionMarker();
    decorateDescription();
    decorateEditorTags(titleEditor);
    scheduleEditorMarker();
    setTimeout(applyDeferredSnapshot, 0);
  });
  const marker = make("span", "editor-marker");
  marker.id = "editor-marker";
  marker.hidden = true;
  document.getElementById("task-title").before(marker);
}

const DEFAULT_TRIGGER = "Remind me to";

export function titlePlaceholder() {
  if (voice?.enabled !== true) return OrvelI18n.t("Write a task…");
  return `${voice.trigger || DEFAULT_TRIGGER}...`;
}
