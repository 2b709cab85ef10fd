// The page's Markdown: one parser configuration with three rules of our own
// (subtask markers, tags, safe links and images) and the text functions
// built on them.

export const SUBTASK_START = /^\[[ xX-]?\](?:[ \t]|$)/;
export const SUBTASK_MARKER = /\[[ xX-]?\]/;
export const SUBTASK_STATES = { open: "[ ]", completed: "[x]", cancelled: "[-]" };
export const TAG_PATTERN = /^#[\p{L}\p{N}_][\p{L}\p{M}\p{N}_]*(?:-[\p{L}\p{M}\p{N}_]+)*/u;
export const TAG_BLOCKER = /[\p{L}\p{M}\p{N}_/#\\]/u;
export const TYPED_ADDRESS = /(?:https?:\/\/|www\.)\S*$/i;
export const SUBTASK_CHANGED = "The description changed. Try the subtask again.";

export function translated(key, values = []) {
  return globalThis.OrvelI18n ? OrvelI18n.t(key, values) : key;
}

export function escapeHTML(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function webAddress(value) {
  try {
    const url = new URL(value);
    return url.protocol === "http:" || url.protocol === "https:" ? url : null;
  } catch {
    return null;
  }
}

export function subtaskMarker(text) {
  const marker = SUBTASK_MARKER.exec(text);
  if (!marker) return null;
  const inner = marker[0].slice(1, -1);
  return { index: marker.index, markerLength: marker[0].length, checked: inner === "x" || inner === "X", cancelled: inner === "-" };
}

// A marker line of its own is a subtask, as if written as a bullet item.
export function standaloneTask(state, startLine, endLine, silent) {
  if (state.parentType === "list" || state.sCount[startLine] - state.blkIndent >= 4) return false;
  const start = state.bMarks[startLine] + state.tShift[startLine];
  const line = state.src.slice(start, state.eMarks[startLine]);
  if (!SUBTASK_START.test(line)) return false;
  if (silent) return true;
  const map = [startLine, startLine + 1];
  const open = (type, tag, nesting) => Object.assign(state.push(type, tag, nesting), { map, markup: "-" });
  open("bullet_list_open", "ul", 1);
  open("list_item_open", "li", 1);
  open("paragraph_open", "p", 1).hidden = true;
  const inline = open("inline", "", 0);
  inline.content = line;
  inline.children = [];
  open("paragraph_close", "p", -1).hidden = true;
  open("list_item_close", "li", -1);
  open("bullet_list_close", "ul", -1);
  state.line = startLine + 1;
  return true;
}

export function lineStarts(source) {
  const starts = [0];
  for (const match of source.matchAll(/\r\n|\r|\n/g)) starts.push(match.index + match[0].length);
  return starts;
}

export function subtaskItems(state) {
  const source = state.env?.source ?? state.src;
  let starts = null;
  const tokens = state.tokens;
  for (let i = 0; i + 2 < tokens.length; i += 1) {
    const item = tokens[i];
    const inline = tokens[i + 2];
    if (item.type !== "list_item_open" || tokens[i + 1].type !== "paragraph_open" || inline.type !== "inline") continue;
    if (!SUBTASK_START.test(inline.content) || inline.children?.[0]?.type !== "text" || !item.map) continue;
    starts ??= lineStarts(source);
    const lineStart = starts[item.map[0]];
    if (lineStart === undefined) continue;
    const lineEnd = starts[item.map[0] + 1] ?? source.length;
    const marker = subtaskMarker(source.slice(lineStart, lineEnd));
    if (!marker) continue;
    const first = inline.children[0];
    first.content = first.content.replace(SUBTASK_START, "").replace(/^[ \t]+/, "");
    const label = inline.content.replace(SUBTASK_START, "").trim();
    item.meta = {
      ...item.meta,
      subtask: { offset: lineStart + marker.index, markerLength: marker.markerLength, checked: marker.checked, cancelled: marker.cancelled, label: label || translated("Untitled subtask") },
    };
  }
}

export function taskTag(state, silent) {
  const pos = state.pos;
  if (state.src.charCodeAt(pos) !== 0x23) return false;
  if (pos > 0 && TAG_BLOCKER.test(state.src[pos - 1])) return false;
  if (TYPED_ADDRESS.test(state.src.slice(0, pos))) return false;
  const match = TAG_PATTERN.exec(state.src.slice(pos));
  if (!match) return false;
  if (!silent) {
    const token = state.push("task_tag", "", 0);
    token.content = match[0];
    token.meta = { position: pos };
  }
  state.pos += match[0].length;
  return true;
}

export function createMarkdown() {
  const md = markdownit({ html: false, linkify: true, typographer: false });
  md.validateLink = (url) => webAddress(url) !== null;
  md.block.ruler.before("paragraph", "standalone_task", standaloneTask, { alt: ["paragraph"] });
  md.core.ruler.after("inline", "subtasks", subtaskItems);
  md.inline.ruler.before("text", "task_tag", taskTag);
  const rules = md.renderer.rules;
  rules.link_open = (tokens, index, options, env, self) => {
    if (env?.title) return "";
    tokens[index].attrSet("target", "_blank");
    tokens[index].attrSet("rel", "noopener noreferrer");
    return self.renderToken(tokens, index, options);
  };
  rules.link_close = (tokens, index, options, env, self) => (env?.title ? "" : self.renderToken(tokens, index, options));
  rules.image = (tokens, index) => {
    const alt = tokens[index].content;
    const text = translated("Image not loaded") + (alt ? `: ${alt}` : "");
    return `<span class="blocked-image"><svg class="icon" aria-hidden="true"><use href="#ban-icon"></use></svg><span>${escapeHTML(text)}</span></span>`;
  };
  rules.task_tag = (tokens, index) => {
    const key = tagKey(tokens[index].content);
    return `<span class="task-tag ${tagTone(key)}" data-tag="${escapeHTML(key)}">${escapeHTML(tokens[index].content)}</span>`;
  };
  return md;
}

export const md = createMarkdown();
export const tagTones = new Map();

export function tagKey(label) {
  return String(label).replace(/^#/, "").normalize("NFC").toLowerCase();
}

export function tagTone(key) {
  if (!tagTones.has(key)) tagTones.set(key, tagTones.size % 8);
  return `tag-tone-${tagTones.get(key)}`;
}

export function titleHTML(source) {
  return md.renderInline(String(source), { source: String(source), title: true });
}

export function singleLineTitle(source) {
  return String(source).replace(/\r\n|[\r\n\u2028\u2029]/g, " ");
}

export function descriptionItems(source) {
  source = String(source ?? "");
  if (!source.includes("[")) return [];
  const env = { source };
  const tokens = md.parse(source, env);
  const items = [];
  tokens.forEach((token, index) => {
    const subtask = token.meta?.subtask;
    if (token.type !== "list_item_open" || !subtask) return;
    const html = md.renderer.renderInline(tokens[index + 2].children, md.options, env);
    items.push({ ...subtask, depth: Math.floor(token.level / 2), html });
  });
  return items;
}

export function checklistProgress(items) {
  const completed = items.filter((item) => item.checked).length;
  return { completed, total: items.length, fraction: items.length ? completed / items.length : 1 };
}

// The source with the marker at offset set to state, or null when the text
// moved on since the item was read (show SUBTASK_CHANGED then).
export function setSubtaskState(source, rendered, offset, state) {
  if (source !== rendered || !Number.isSafeInteger(offset) || offset < 0 || !Object.hasOwn(SUBTASK_STATES, state)) return null;
  const marker = /^\[[ xX-]?\]/.exec(source.slice(offset));
  if (!marker) return null;
  return source.slice(0, offset) + SUBTASK_STATES[state] + source.slice(offset + marker[0].length);
}

export function nextSubtaskState(item, cancel) {
  if (cancel) return item.cancelled ? "open" : "cancelled";
  return item.checked || item.cancelled ? "open" : "completed";
}

export function subtaskSoundDirection(before, after) {
  const earlier = new Map(descriptionItems(before).map((item) => [item.offset, item]));
  for (const item of descriptionItems(after)) {
    const old = earlier.get(item.offset);
    if (!old || old.label !== item.label || old.checked === item.checked || item.cancelled) continue;
    return item.checked ? 1 : -1;
  }
  return 0;
}

export function collectTags(tokens, tags) {
  for (const token of tokens) {
    if (token.type !== "inline") continue;
    for (const child of token.children ?? []) if (child.type === "task_tag") tags.set(tagKey(child.content), child.content);
  }
}

export const tagCache = new WeakMap();

export function taskTags(task) {
  let tags = tagCache.get(task);
  if (tags) return tags;
  tags = new Map();
  const title = String(task.title ?? "");
  const description = String(task.description ?? "");
  if (title.includes("#")) collectTags(md.parseInline(title, { source: title, title: true }), tags);
  if (description.includes("#")) collectTags(md.parse(description, { source: description }), tags);
  tagCache.set(task, tags);
  return tags;
}
