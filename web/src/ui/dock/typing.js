// Plain typing in the title and description editors, applied by the page.
// Every edit the web engine makes itself becomes a native undo step, which
// WebKitGTK keeps, with the nodes it touched, for as long as the page lives;
// the editors rebuild their lines after each edit and keep their own undo,
// so nothing ever uses those steps. Typed text and deletes within one line
// are therefore written into the line here and handed to the editor as the
// input event the engine would have sent. Composition, pastes, drops, line
// breaks and anything spanning lines stay with the engine and the editor.

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

// The columns [start, end) of `row` that a delete removes: the range the
// engine announced, or else the grapheme beside a collapsed selection. Null
// when the delete crosses a line (the editor joins the lines itself).
function deletedColumns(event, editor, row, start, end) {
  const target = event.getTargetRanges?.()[0];
  if (target) {
    const from = editor.computeColumn(target.startContainer, target.startOffset);
    const to = editor.computeColumn(target.endContainer, target.endOffset);
    if (from === null || to === null || lineOf(editor, target.startContainer) !== row || lineOf(editor, target.endContainer) !== row) return null;
    return from < to ? [from, to] : null;
  }
  if (start !== end) return [start, end];
  const line = editor.lines[row];
  if (event.inputType === "deleteContentBackward") {
    if (start === 0) return null;
    const { index } = graphemes.segment(line).containing(start - 1);
    return [index, start];
  }
  if (start === line.length) return null;
  const { index, segment } = graphemes.segment(line).containing(start);
  return index === start ? [start, start + segment.length] : null;
}

function lineOf(editor, node) {
  let line = node;
  while (line && line.parentNode !== editor.e) line = line.parentNode;
  return line ? Array.prototype.indexOf.call(editor.e.childNodes, line) : -1;
}

// Applies `event` to `editor` itself when it is plain typing or a delete
// within one line, and says whether it did.
export function typeInLine(event, editor) {
  if (!event.cancelable || event.isComposing || event.defaultPrevented) return false;
  const focus = editor.getSelection();
  const anchor = editor.getSelection(true) ?? focus;
  if (!focus || !anchor || focus.row !== anchor.row) return false;
  const row = focus.row;
  let start = Math.min(focus.col, anchor.col);
  let end = Math.max(focus.col, anchor.col);
  let text = "";
  if (event.inputType === "insertText") {
    if (typeof event.data !== "string" || event.data === "" || /[\r\n\u2028\u2029]/.test(event.data)) return false;
    text = event.data;
  } else if (event.inputType === "deleteContentBackward" || event.inputType === "deleteContentForward") {
    const columns = deletedColumns(event, editor, row, start, end);
    if (!columns) return false;
    [start, end] = columns;
  } else return false;

  // The editor's own beforeinput handler joins lines on a delete at a line's
  // edge, which the caret may have reached by now.
  event.preventDefault();
  event.stopPropagation();
  editor.setSelection({ row, col: end }, { row, col: start });
  const selection = getSelection();
  const range = selection.getRangeAt(0);
  range.deleteContents();
  if (text) {
    let node = range.startContainer;
    let offset = range.startOffset;
    if (node.nodeType === Node.TEXT_NODE) node.insertData(offset, text);
    else {
      // An empty line holds only a <br>, which takes no children.
      const inserted = document.createTextNode(text);
      if (node.nodeName === "BR") node.before(inserted);
      else range.insertNode(inserted);
      node = inserted;
      offset = 0;
    }
    selection.collapse(node, offset + text.length);
  } else selection.collapse(range.startContainer, range.startOffset);
  editor.e.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: event.inputType, data: event.data ?? null }));
  return true;
}
