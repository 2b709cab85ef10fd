// Rules of the page's workspace copy: cursors, rows, drafts and names.

import { mergeSorted } from "./sections.js";

export const DRAFT_FIELDS = ["title", "description", "transcript", "due", "repeat", "alarm", "manualDue", "manualDescription", "manualRepeat", "manualAlarm"];
export const TITLE_BYTES = 512;
export const DESCRIPTION_BYTES = 8192;
export const LIST_NAME_BYTES = 128;
export const utf8 = new TextEncoder();

export function utf8Length(text) {
  return utf8.encode(String(text ?? "")).length;
}

export function sameHeads(a, b) {
  const ids = Object.keys(a ?? {});
  if (ids.length !== Object.keys(b ?? {}).length) return false;
  return ids.every((id) => Array.isArray(a[id]) && Array.isArray(b?.[id]) && a[id].length === b[id].length && a[id].every((hash, i) => hash === b[id][i]));
}

export function sameCursor(a, b) {
  if (!a || !b) return false;
  return a.revision === b.revision && a.environment === b.environment && a.account === b.account && a.device === b.device && sameHeads(a.heads, b.heads);
}

// A row of the page: the task view with a page-wide id, "list:task".
export function uiTask(task) {
  return { ...task, taskId: task.id, id: `${task.listId}:${task.id}` };
}

// The cached row when the view still has every value it had, else a new one.
export function reusedRow(cached, task) {
  if (!cached) return uiTask(task);
  const keys = Object.keys(task);
  if (keys.length + 1 !== Object.keys(cached).length) return uiTask(task);
  for (const key of keys) {
    if ((key === "id" ? cached.taskId : cached[key]) !== task[key]) return uiTask(task);
  }
  return cached;
}

export function validListName(name) {
  const trimmed = String(name ?? "").trim();
  return trimmed !== "" && utf8Length(trimmed) <= LIST_NAME_BYTES && !/[\u0000-\u001f\u007f]/.test(trimmed);
}

export function hasDraftContent(draft) {
  return ["title", "description", "transcript"].some((key) => String(draft?.[key] ?? "").trim() !== "");
}

export function sameDraft(a, b) {
  if (!a || !b) return false;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => Object.hasOwn(b, key) && a[key] === b[key]);
}

// The three-way step after a save: keys still holding what was sent take the
// workspace's value; keys edited since keep the edit and are compared next
// time against what was sent. Returns the original for the next save.
export function mergeAcknowledged(working, captured, canonical) {
  const original = { ...canonical };
  let changed = false;
  for (const key of Object.keys(captured)) {
    if (working[key] === captured[key]) {
      if (Object.hasOwn(canonical, key) && working[key] !== canonical[key]) {
        working[key] = canonical[key];
        changed = true;
      }
    } else {
      original[key] = captured[key];
    }
  }
  return { original, changed };
}

// The archive entries the page keeps: text ids, a finite completion time and
// a safe integer order.
export function validArchive(entries) {
  if (!Array.isArray(entries)) return [];
  return entries.filter(
    (entry) => typeof entry?.list_id === "string" && typeof entry.task_id === "string" && Number.isFinite(entry.completed_at) && Number.isSafeInteger(entry.order),
  );
}

// The remaining rows of a custom order: by due time, then id.
const restOrder = (a, b) => a.due - b.due || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

// Custom order completed with the remaining rows by due time, then id.
export function normaliseTaskOrder(order, rows) {
  const known = new Set(rows.map((row) => row.id));
  const seen = new Set();
  const result = [];
  for (const id of order) {
    if (known.has(id) && !seen.has(id)) {
      seen.add(id);
      result.push(id);
    }
  }
  const rest = rows.filter((row) => !seen.has(row.id));
  rest.sort(restOrder);
  return result.concat(rest.map((row) => row.id));
}

// normaliseTaskOrder kept from one change to the next: the rows missing from
// the order stay sorted, so a change sorts only its own rows in. `change`
// names the ids removed and added and the rows changed since the last call
// (null: start again); the answer stays the same array while it is equal.
export class KeptTaskOrder {
  #raw = null;
  #prefix = [];
  #prefixIds = new Set();
  #rest = [];
  #result = [];

  normalise(order, rows, change = null) {
    const rawIds = new Set(order);
    const again =
      !change ||
      !this.#raw ||
      this.#raw.length !== order.length ||
      this.#raw.some((id, index) => id !== order[index]) ||
      change.removed.some((id) => this.#prefixIds.has(id)) ||
      change.added.some((id) => rawIds.has(id));
    if (again) {
      const known = new Set(rows.map((row) => row.id));
      this.#prefix = [...new Set(order.filter((id) => known.has(id)))];
      this.#prefixIds = new Set(this.#prefix);
      this.#rest = rows.filter((row) => !this.#prefixIds.has(row.id)).sort(restOrder);
    } else {
      const dropped = new Set([...change.removed, ...change.rows.map((row) => row.id)]);
      const kept = this.#rest.filter((row) => !dropped.has(row.id));
      this.#rest = mergeSorted(kept, change.rows.filter((row) => !this.#prefixIds.has(row.id)).sort(restOrder), restOrder);
    }
    this.#raw = order;
    const result = this.#prefix.concat(this.#rest.map((row) => row.id));
    if (result.length !== this.#result.length || result.some((id, index) => id !== this.#result[index])) this.#result = result;
    return this.#result;
  }
}
