// The lists views: the Lists page of Settings (cards, names, colours,
// visibility, order, deletion with undo, new lists, sync status, export and
// import), the list
// filters of the navigation popover and the entry dock's list picker.

import { LIST_NAME_BYTES, hasDraftContent, validListName } from "../../rules/index.js";
import { action, icon, make, setAttr, setHidden, setStyle, setText, sheetNotice } from "../dom.js";
import { formatCount, oneLine } from "../format.js";
import { dismissEditor, focusTitle, openSettings } from "../hooks.js";
import { LIST_COLOURS, blankDraft, listColour, loadSnapshot, openDraftConflictReview, untouchedEntry } from "../host/model.js";
import { messageOf, notice, storageMessage } from "../host/notice.js";
import { applyDeferredSnapshot, errorText, isNativeAuxiliary, nativeDesktop, requestRuntime, taskTarget } from "../host/requests.js";
import { changed, commitTasks, currentDraft, listsNotice, persist, receiveOwnSnapshot, restoreTaskHistory } from "../host/save.js";
import { updateTaskSelection } from "../list/selection.js";
import { cancelTaskDrag } from "../list/ordering.js";
import { taskDrag } from "../state/gestures.js";
import { openChoices } from "../list/snooze.js";
import { accountIdentity, development, serviceEnvironment } from "../state/account.js";
import { chooseEntryListByHand, composeDraft, composer, composing, draftOriginal, editing, entryOpen, openEntry } from "../state/dock.js";
import { reducedMotion } from "../state/host.js";
import { speech } from "../state/voice.js";
import { activeListId, copy, countEdit, currentDraftConflict, followingCounts, knownDrafts, listTasks, lists, savingEnded, savingStarted, savingTask, syncStatuses, taskById, tasks, undoListId, workspaceCursor } from "../state/workspace.js";
import { fitListSwipes, redrawDock, redrawSettingsAttention, redrawTasks, settleListSwipes } from "../state/redraw.js";

export let listOrdering = false;
let deletingListId = null;
let listDeletionBusy = false;
let listDeletionOpener = null;
let entryListSignature = "";
let creatingList = false;
// Per name or colour input: whether it holds an unsaved value, and the
// promise of its latest save.
const listFieldState = new WeakMap();

const SHARING_LABELS = {
  local: ["Local", "Only on this device."],
  owned: ["Account", "In your account. External sharing is a separate choice."],
  incoming: ["Incoming", "Shared with you. Your other lists stay private."],
  pending: ["Syncing", "Waiting for account sync."],
  disconnected: ["Local copy", "Retained local copy from a disconnected account. It will not upload to another account."],
  removed: ["Removed", "Removed from the account. This local copy is kept and does not sync."],
  conflict: ["Conflict", "Local and account list ownership conflict. Both copies are kept."],
  other: ["Paused", "Account access needs attention."],
};
const SYNC_GUIDANCE = "Some lists could not sync. Check your internet connection, then choose Retry connection in Lists.";

function listById(id) {
  return lists.find((list) => list.id === id) ?? null;
}

function sharingStatus(list) {
  return list?.sharing?.status ?? "local";
}

function sharingEntry(list) {
  const status = sharingStatus(list);
  if (status === "active") return SHARING_LABELS[list.sharing?.owned === false ? "incoming" : "owned"];
  return SHARING_LABELS[status] ?? SHARING_LABELS.other;
}

function listSharingLabel(list) {
  return OrvelI18n.t(sharingEntry(list)[0]);
}

function listSharingTooltip(list) {
  const tooltip = OrvelI18n.t(sharingEntry(list)[1]);
  return syncStatuses.get(list.id)?.error ? `${tooltip} ${OrvelI18n.t(SYNC_GUIDANCE)}` : tooltip;
}

// The trimmed name when the shared rule accepts it, else null.
function acceptedListName(value) {
  return validListName(value) ? value.trim() : null;
}

export async function mutateWorkspace(command) {
  const before = composer;
  const untouched = untouchedEntry() && !editing;
  try {
    if (command.op === "set_environment") await requestRuntime(command, (reply) => loadSnapshot(reply));
    else loadSnapshot(await requestRuntime(command));
  } catch (error) {
    errorText(sheetNotice(), error);
    renderLists();
    return false;
  }
  if (!listById(composer?.listId) || (["create_list", "reorder_lists", "delete_list"].includes(command.op) && untouched)) {
    composeDraft(blankDraft());
  }
  renderLists();
  redrawTasks(null, composer !== before);
  redrawDock();
  return true;
}

async function updateList(listId, fields) {
  if (!(await dismissEditor())) return false;
  return mutateWorkspace({ op: "update_list", list_id: listId, ...fields });
}

// Each list's count, kept by its tasks' array, so that a change counts only
// the lists it touched.
const listOpenCounts = new WeakMap();

function unfinishedCounts() {
  const counts = new Map();
  for (const [listId, rows] of listTasks) {
    let count = listOpenCounts.get(rows);
    if (count === undefined) {
      count = 0;
      for (const task of rows) if (task.completedAt == null) count += 1;
      listOpenCounts.set(rows, count);
    }
    if (count > 0) counts.set(listId, count);
  }
  // Lists whose tasks have not arrived yet show the host's count.
  for (const [listId, count] of Object.entries(followingCounts ?? {})) {
    if (!listTasks.has(listId) && Number.isInteger(count) && count > 0) counts.set(listId, count);
  }
  return counts;
}

export function renderLists() {
  const counts = unfinishedCounts();
  renderListFilters(counts);
  if (lists.length < 2) listOrdering = false;
  const manager = document.getElementById("list-manager");
  if (manager) renderListCards(manager, counts);
  renderSync();
  renderEntryLists();
  if (!isNativeAuxiliary()) updateTaskSelection();
}

function renderListCards(manager, counts) {
  const focused = document.activeElement;
  const cards = new Map([...manager.querySelectorAll(":scope > .managed-list")].map((card) => [card.dataset.list, card]));
  for (const [id, card] of cards) {
    if (!listById(id)) {
      card.remove();
      cards.delete(id);
    }
  }
  let previous = null;
  lists.forEach((list, index) => {
    const card = cards.get(list.id) ?? buildListCard(list.id);
    patchListCard(card, list, index, counts.get(list.id) ?? 0);
    const expected = previous ? previous.nextElementSibling : manager.firstElementChild;
    if (expected !== card) manager.insertBefore(card, expected);
    previous = card;
  });
  const reorder = document.getElementById("reorder-lists");
  reorder.hidden = lists.length < 2;
  reorder.textContent = OrvelI18n.t(listOrdering ? "Done reordering" : "Reorder lists");
  reorder.setAttribute("aria-pressed", String(listOrdering));
  document.getElementById("list-order-hint").hidden = !listOrdering;
  const undo = document.getElementById("undo-list-deletion");
  undo.hidden = !undoListId;
  if (undoListId) undo.dataset.list = undoListId;
  else delete undo.dataset.list;
  const environment = document.getElementById("service-environment");
  environment.value = serviceEnvironment === "local" ? "local" : "production";
  // The server choice is for development only.
  environment.closest("label").hidden = !development;
  if (focused && focused !== document.body && !focused.isConnected) document.getElementById("create-list").focus({ preventScroll: true });
}

// A list's count of unfinished tasks: the figure for the eye, the words for
// assistive technology, which reads no label on a plain span.
function taskCount() {
  const figure = make("span");
  figure.setAttribute("aria-hidden", "true");
  const count = make("span", "filter-count list-task-count");
  count.append(figure, make("span", "visually-hidden"));
  return count;
}

function listButton(className, iconName, click) {
  const button = action("", click, `icon-button ${className}`);
  button.append(icon(iconName));
  return button;
}

function buildListCard(id) {
  const card = make("div", "managed-list");
  card.dataset.list = id;
  card.setAttribute("role", "group");
  const swipe = make("div", "list-swipe");
  const content = make("div", "managed-content");
  const heading = make("div", "managed-heading");

  const visibility = make("label", "list-visibility");
  const toggle = Object.assign(document.createElement("input"), { type: "checkbox" });
  toggle.setAttribute("role", "switch");
  toggle.addEventListener("change", () => changeListVisibility(id, toggle));
  visibility.append(toggle);

  const colourLabel = make("label", "list-colour");
  const colour = Object.assign(document.createElement("input"), { type: "color" });
  colour.setAttribute("list", "list-colours");
  colour.addEventListener("input", () => markListField(colour));
  colour.addEventListener("change", () => saveListField(id, colour, "colour"));
  colourLabel.append(colour);

  const name = Object.assign(document.createElement("input"), { type: "text", className: "managed-name", maxLength: LIST_NAME_BYTES, autocomplete: "off" });
  name.addEventListener("input", () => {
    markListField(name);
    name.setCustomValidity("");
    name.removeAttribute("aria-invalid");
  });
  name.addEventListener("change", () => saveListField(id, name, "name"));
  name.addEventListener("keydown", (event) => listNameKey(event, id, name));

  const share = listButton("list-share", "share", () => globalThis.openListSharing?.(id, share));
  const remove = listButton("list-delete", "trash", () => confirmListDeletion(id, remove));
  for (const button of [share, remove]) button.setAttribute("aria-haspopup", "dialog");
  heading.append(
    visibility,
    colourLabel,
    name,
    taskCount(),
    make("span", "list-status"),
    share,
    remove,
    listButton("list-move-up", "send", () => moveList(id, -1)),
    listButton("list-move-down", "send", () => moveList(id, 1)),
  );
  // Why the account let go of the list, and for a list of one's own the way back.
  const detached = make("p", "list-detached");
  const reconnect = action("", () => reconnectList(id, reconnect), "ghost list-reconnect");
  detached.append(make("span", "list-detached-why"), reconnect);
  content.append(heading, detached, make("div", "list-drafts"));
  const swipeDelete = action(OrvelI18n.t("Delete"), () => confirmListDeletion(id, name), "danger list-swipe-delete");
  swipeDelete.setAttribute("aria-haspopup", "dialog");
  swipe.append(content, swipeDelete);
  card.append(swipe);
  return card;
}

function patchListCard(card, list, index, unfinished) {
  const name = list.name;
  const q = (selector) => card.querySelector(selector);
  setAttr(card, "aria-label", name);
  setStyle(card, "--list-colour", listColour(list));
  if (card.hasAttribute("data-ordering") !== listOrdering) card.toggleAttribute("data-ordering", listOrdering);
  const toggle = q(".list-visibility input");
  if (!toggle.disabled && toggle.checked !== (list.visible !== false)) toggle.checked = list.visible !== false;
  setAttr(toggle, "aria-label", OrvelI18n.t("Show {0}", [name]));
  setHidden(q(".list-visibility"), listOrdering);
  const [figure, words] = q(".list-task-count").children;
  setText(figure, formatCount(unfinished));
  setText(words, OrvelI18n.t("unfinishedTasks", { count: unfinished }));
  const input = q(".managed-name");
  setAttr(input, "aria-label", OrvelI18n.t("List name"));
  if (document.activeElement !== input && !listFieldState.get(input)?.dirty && input.value !== name) input.value = name;
  if (input.readOnly !== listOrdering) input.readOnly = listOrdering;
  const colour = q(".list-colour input");
  setAttr(colour, "aria-label", OrvelI18n.t("Colour for {0}", [name]));
  if (document.activeElement !== colour && !listFieldState.get(colour)?.dirty && colour.value !== listColour(list)) colour.value = listColour(list);
  setHidden(q(".list-colour"), listOrdering);
  const status = q(".list-status");
  setText(status, listSharingLabel(list));
  setAttr(status, "title", listSharingTooltip(list));
  const share = q(".list-share");
  setHidden(share, listOrdering);
  setAttr(share, "aria-label", OrvelI18n.t("Share {0} with somebody else", [name]));
  setAttr(share, "title", share.getAttribute("aria-label"));
  const deleteLabel = OrvelI18n.t("Delete {0} from this device", [name]);
  const remove = q(".list-delete");
  setHidden(remove, listOrdering || list.visible !== false);
  const swipeDelete = q(".list-swipe-delete");
  setHidden(swipeDelete, listOrdering);
  for (const button of [remove, swipeDelete]) {
    setAttr(button, "aria-label", deleteLabel);
    setAttr(button, "title", deleteLabel);
  }
  const up = q(".list-move-up");
  const down = q(".list-move-down");
  setHidden(up, !listOrdering);
  setHidden(down, !listOrdering);
  if (up.disabled !== (index === 0)) up.disabled = index === 0;
  if (down.disabled !== (index === lists.length - 1)) down.disabled = index === lists.length - 1;
  setAttr(up, "aria-label", OrvelI18n.t("Move {0} up", [name]));
  setAttr(down, "aria-label", OrvelI18n.t("Move {0} down", [name]));
  const detached = q(".list-detached");
  setHidden(detached, listOrdering || sharingStatus(list) !== "removed");
  if (!detached.hidden) {
    setText(q(".list-detached-why"), syncStatuses.get(list.id)?.error || OrvelI18n.t(SHARING_LABELS.removed[1]));
    const reconnect = q(".list-reconnect");
    setHidden(reconnect, !accountIdentity || list.sharing?.owned === false);
    setText(reconnect, OrvelI18n.t("Connect again"));
    setAttr(reconnect, "aria-label", OrvelI18n.t("Connect {0} to your account again", [name]));
  }
  renderListDrafts(q(".list-drafts"), list);
}

// Binds a list the account refused to it again; the sync that follows tells
// whether the account takes it.
async function reconnectList(listId, button) {
  button.disabled = true;
  try {
    await requestRuntime({ op: "account_reconnect_list", list_id: listId });
    loadSnapshot(await requestRuntime({ op: "snapshot" }));
  } catch (error) {
    errorText(sheetNotice(), error);
  } finally {
    button.disabled = false;
    renderLists();
  }
}

function renderListDrafts(container, list) {
  const drafts = knownDrafts.filter((draft) => draft.listId === list.id && hasDraftContent(draft));
  const wanted = new Set(drafts.map((draft) => draft.id));
  for (const button of [...container.children]) if (!wanted.has(button.dataset.draft)) button.remove();
  for (const draft of drafts) {
    let button = container.querySelector(`[data-draft="${CSS.escape(draft.id)}"]`);
    if (!button) {
      button = action("", () => continueListDraft(list.id, draft.id), "ghost");
      button.dataset.draft = draft.id;
      container.append(button);
    }
    const text = [draft.title, draft.description, draft.transcript].map((value) => oneLine(value ?? "")).find(Boolean) ?? "";
    button.textContent = OrvelI18n.t("Continue: {0}", [[...text].slice(0, 80).join("")]);
  }
}

async function continueListDraft(listId, draftId) {
  if (!(await dismissEditor())) return;
  const draft = knownDrafts.find((entry) => entry.listId === listId && entry.id === draftId);
  if (!draft) return;
  composeDraft(copy(draft), copy(draft));
  openEntry();
  changed();
  redrawTasks(null, true);
  focusTitle();
}

function markListField(input) {
  listFieldState.set(input, { ...listFieldState.get(input), dirty: true });
}

function saveListField(listId, input, field) {
  let value = input.value;
  if (field === "name") {
    value = acceptedListName(value);
    if (value === null) {
      input.setCustomValidity(OrvelI18n.t("Choose a short list name without control characters."));
      input.setAttribute("aria-invalid", "true");
      input.reportValidity();
      return;
    }
  }
  const save = updateList(listId, { [field]: value });
  listFieldState.set(input, { dirty: true, pendingSave: save });
  save.then((saved) => {
    if (!saved || listFieldState.get(input)?.pendingSave !== save) return;
    if ((field === "name" ? acceptedListName(input.value) : input.value) !== value) return;
    listFieldState.set(input, { dirty: false, pendingSave: null });
    const list = listById(listId);
    if (list) input.value = field === "name" ? list.name : listColour(list);
  });
}

function listNameKey(event, listId, input) {
  if (event.isComposing || (event.key !== "Enter" && event.key !== "Escape")) return;
  event.preventDefault();
  event.stopPropagation();
  if (event.key === "Escape") {
    const list = listById(listId);
    if (list) input.value = list.name;
    input.setCustomValidity("");
    input.removeAttribute("aria-invalid");
    listFieldState.set(input, { dirty: false, pendingSave: null });
  }
  input.closest(".managed-list")?.querySelector(".list-share")?.focus();
}

// Waits for pending name and colour saves; refuses while one failed.
export async function flushListFields() {
  const manager = document.getElementById("list-manager");
  if (composing) {
    listsNotice("Finish editing the list before leaving this section.");
    return false;
  }
  if (manager.contains(document.activeElement)) document.activeElement.blur();
  const fields = [...manager.querySelectorAll(".managed-name, .list-colour input")];
  await Promise.all(fields.map((field) => listFieldState.get(field)?.pendingSave).filter(Boolean));
  const dirty = fields.find((field) => listFieldState.get(field)?.dirty);
  if (!dirty) return true;
  listsNotice(
    dirty.classList.contains("managed-name")
      ? "The list name has not been saved. Correct it before leaving this section."
      : "The list colour could not be saved. Try the change again before leaving this section.",
  );
  dirty.focus();
  return false;
}

async function changeListVisibility(listId, toggle) {
  toggle.disabled = true;
  const wanted = toggle.checked;
  let saved = false;
  try {
    saved = await updateList(listId, { visible: wanted });
  } finally {
    toggle.disabled = false;
  }
  if (saved) return;
  const list = listById(listId);
  toggle.checked = list ? list.visible !== false : !wanted;
  if (!document.getElementById("settings-menu").open) notice(sheetNotice().textContent || OrvelI18n.t("The list visibility could not be saved."));
}

export async function moveList(listId, direction) {
  const index = lists.findIndex((list) => list.id === listId);
  const target = index + direction;
  if (index < 0 || target < 0 || target >= lists.length) return;
  const ids = lists.map((list) => list.id);
  [ids[index], ids[target]] = [ids[target], ids[index]];
  const name = lists[index].name;
  if (!(await mutateWorkspace({ op: "reorder_lists", list_ids: ids }))) return;
  const position = lists.findIndex((list) => list.id === listId) + 1;
  sheetNotice().textContent = OrvelI18n.t("{0} is now in position {1}.", [name, formatCount(position)]);
  const card = document.querySelector(`#list-manager .managed-list[data-list="${CSS.escape(listId)}"]`);
  const same = card?.querySelector(direction < 0 ? ".list-move-up" : ".list-move-down");
  const other = card?.querySelector(direction < 0 ? ".list-move-down" : ".list-move-up");
  ([same, other].find((button) => button && !button.disabled && !button.hidden) ?? document.getElementById("reorder-lists")).focus();
}

function toggleListOrdering() {
  listOrdering = !listOrdering && lists.length >= 2;
  settleListSwipes();
  renderLists();
}

// A list held by the connected account, as opposed to a local copy.
function accountList(list) {
  return Boolean(accountIdentity) && !["local", "disconnected", "removed", "conflict"].includes(sharingStatus(list));
}

export function confirmListDeletion(listId, opener) {
  const dialog = document.getElementById("delete-list-dialog");
  const list = listById(listId);
  if (!list || dialog.open || listDeletionBusy) return;
  deletingListId = listId;
  listDeletionOpener = opener ?? null;
  const shared = accountList(list);
  const owned = list.sharing?.owned !== false;
  document.getElementById("delete-list-heading").textContent = OrvelI18n.t("Delete “{0}”?", [list.name]);
  document.getElementById("delete-list-action").textContent = OrvelI18n.t(shared ? (owned ? "Delete from account" : "Leave shared list") : "Delete from this device");
  const total = tasks.filter((task) => task.listId === listId).length;
  const parts = [
    shared && !owned ? OrvelI18n.t("You will leave this shared list. The owner's list will not change. ") : "",
    shared && owned ? OrvelI18n.t("This removes the list from your account and stops sharing with other people. ") : "",
    OrvelI18n.t("This removes tasks and unfinished drafts from this device. Number of tasks: {0}.", [formatCount(total)]),
    shared ? OrvelI18n.t("Downloaded copies may remain on other devices. If offline, access stops when this device reconnects.") : "",
    lists.length === 1 ? OrvelI18n.t("An empty private list will replace it.") : "",
    OrvelI18n.t(shared ? "Undo restores local tasks and drafts, not account access or sharing." : "Undo restores local tasks and drafts."),
  ];
  document.getElementById("delete-list-details").textContent = parts.map((part) => part.trim()).filter(Boolean).join(" ");
  document.getElementById("delete-list-error").textContent = "";
  dialog.inert = false;
  dialog.showModal();
  dialog.querySelector("[data-close]").focus();
}

function setListDeletionBusy(busy) {
  listDeletionBusy = busy;
  const dialog = document.getElementById("delete-list-dialog");
  dialog.toggleAttribute("aria-busy", busy);
  for (const button of dialog.querySelectorAll("button")) button.disabled = busy;
}

async function deleteChosenList() {
  const dialog = document.getElementById("delete-list-dialog");
  const error = document.getElementById("delete-list-error");
  const list = listById(deletingListId);
  if (!list) {
    error.textContent = OrvelI18n.t("This list is no longer on this device. Close this dialogue to continue.");
    return;
  }
  setListDeletionBusy(true);
  try {
    if (!(await dismissEditor())) {
      error.textContent = storageMessage ? messageOf(storageMessage) : OrvelI18n.t("Finish saving your current entry before deleting this list.");
      return;
    }
    if (!(await mutateWorkspace({ op: "delete_list", list_id: list.id }))) {
      error.textContent = sheetNotice().textContent;
      return;
    }
    globalThis.forgetListTranscripts?.(list.id);
    setListDeletionBusy(false);
    dialog.close();
    sheetNotice().textContent = OrvelI18n.t("{0} was removed from this device. Use Undo list deletion to restore it.", [list.name]);
  } finally {
    setListDeletionBusy(false);
    if (dialog.open) dialog.querySelector("[data-close]").focus();
  }
}

function listDeletionClosed() {
  deletingListId = null;
  settleListSwipes();
  const opener = listDeletionOpener;
  listDeletionOpener = null;
  const undo = document.getElementById("undo-list-deletion");
  if (opener?.isConnected && opener.checkVisibility()) opener.focus();
  else if (!undo.hidden) undo.focus();
  else document.getElementById("create-list").focus();
}

async function undoListDeletion() {
  const button = document.getElementById("undo-list-deletion");
  const id = button.dataset.list ?? null;
  // Another window may have changed the history since this page last heard:
  // the page's view of the latest deletion is brought up to date first.
  if (id) {
    try {
      receiveOwnSnapshot(await requestRuntime(() => (workspaceCursor ? { op: "snapshot", cursor: workspaceCursor } : { op: "snapshot" })));
    } catch {
      // The undo request below would meet the same failure and report it.
    }
  }
  if (!id || id !== undoListId) {
    listsNotice("The undo history has changed. No action was undone.");
    renderLists();
    return;
  }
  button.disabled = true;
  let restored = false;
  try {
    restored = await restoreTaskHistory(false, id);
  } finally {
    button.disabled = false;
  }
  if (restored) listsNotice("The list and its tasks and unfinished drafts were restored on this device.");
  renderLists();
  const input = document.querySelector(`#list-manager .managed-list[data-list="${CSS.escape(id)}"] .managed-name`);
  (restored && input ? input : document.getElementById("create-list")).focus();
}

async function createList() {
  const button = document.getElementById("create-list");
  if (creatingList) return;
  creatingList = true;
  button.disabled = true;
  try {
    if (!(await dismissEditor())) return;
    listOrdering = false;
    const colour = LIST_COLOURS[lists.length % LIST_COLOURS.length][1];
    if (!(await mutateWorkspace({ op: "create_list", name: OrvelI18n.t("New list"), colour }))) return;
    const card = document.querySelector(`#list-manager .managed-list[data-list="${CSS.escape(activeListId ?? "")}"]`);
    const input = card?.querySelector(".managed-name");
    if (input) {
      input.focus();
      input.select();
      card.scrollIntoView({ block: "nearest" });
    }
    sheetNotice().textContent = "";
  } finally {
    creatingList = false;
    button.disabled = false;
  }
}

// Export and import, on the desktop: the native side writes the export to
// the Downloads folder and reads a chosen file only after its preview.
let importText = null;

async function exportLists() {
  try {
    const answer = await requestRuntime({ op: "transfer_export", format: document.getElementById("export-format").value });
    sheetNotice().textContent = OrvelI18n.t("Saved {0} tasks of {1} lists in {2}.", [formatCount(answer.tasks), formatCount(answer.lists), answer.file]);
  } catch (error) {
    errorText(sheetNotice(), error);
  }
}

function closeImport() {
  importText = null;
  document.getElementById("import-preview").hidden = true;
  document.getElementById("import-file").value = "";
}

function showPreview(preview) {
  document.getElementById("import-summary").textContent = OrvelI18n.t("{0} tasks for {1} lists in this file:", [formatCount(preview.tasks), formatCount(preview.lists.length)]);
  const line = (target) => OrvelI18n.t(target.created ? "{0}: {1} tasks, in a new list" : "{0}: {1} tasks, added to the list of that name", [target.name, formatCount(target.tasks)]);
  document.getElementById("import-targets").replaceChildren(...preview.lists.map((target) => make("li", "", line(target))));
  document.getElementById("import-notes").replaceChildren(...preview.notes.map((note) => make("li", "", note)));
  document.getElementById("import-preview").hidden = false;
  document.getElementById("confirm-import").focus();
}

async function previewImport() {
  const file = document.getElementById("import-file").files?.[0];
  if (!file) return;
  try {
    const text = await file.text();
    showPreview(await requestRuntime({ op: "transfer_preview", text }));
    importText = text;
  } catch (error) {
    closeImport();
    errorText(sheetNotice(), error);
  }
}

async function confirmImport() {
  if (importText === null) return;
  const text = importText;
  closeImport();
  try {
    const preview = await requestRuntime({ op: "transfer_import", text });
    loadSnapshot(await requestRuntime({ op: "snapshot" }));
    sheetNotice().textContent = OrvelI18n.t("Imported {0} tasks.", [formatCount(preview.tasks)]);
  } catch (error) {
    errorText(sheetNotice(), error);
  }
}

function installTransfer() {
  document.getElementById("transfer-tools").hidden = !nativeDesktop;
  document.getElementById("export-lists").addEventListener("click", exportLists);
  document.getElementById("import-tasks").addEventListener("click", () => document.getElementById("import-file").click());
  document.getElementById("import-file").addEventListener("change", previewImport);
  document.getElementById("cancel-import").addEventListener("click", closeImport);
  document.getElementById("confirm-import").addEventListener("click", confirmImport);
}

async function retrySync() {
  try {
    await requestRuntime({ op: "sync" });
  } catch (error) {
    errorText(sheetNotice(), error);
  }
}

function renderSync() {
  const shared = lists.filter((list) => ["active", "pending", "conflict"].includes(sharingStatus(list)));
  const conflicts = shared.filter((list) => sharingStatus(list) === "conflict");
  const problems = shared.filter((list) => sharingStatus(list) === "conflict" || syncStatuses.get(list.id)?.status === "error");
  const pending = shared.some((list) => {
    const entry = syncStatuses.get(list.id);
    return sharingStatus(list) === "pending" || (sharingStatus(list) === "active" && (!entry || entry.status === "pending"));
  });
  const stream = syncStatuses.get("account")?.status;
  let state = "local";
  if (storageMessage || stream === "error" || problems.length) state = "error";
  else if (shared.length) state = stream === "pending" || pending ? "pending" : "synced";
  const explanations = {
    local: "Local lists stay on this device. Connect your own devices in Account.",
    synced: "Your account lists are up to date.",
    pending: "Changes are saved here while your account catches up.",
    error: "Account sync needs attention. Your local tasks remain available.",
  };
  const explanation = storageMessage ? messageOf(storageMessage) : OrvelI18n.t(explanations[state]);
  const live = document.getElementById("connection-explanation");
  if (live.textContent !== explanation) live.textContent = explanation;
  document.getElementById("sync-attention").hidden = state !== "error";
  let message = "";
  if (state === "error") {
    if (storageMessage || stream === "error") message = explanation;
    else if (conflicts.length) message = OrvelI18n.t("A saved local list conflicts with an account list. Both copies are kept. Open Help before changing either copy.");
    else message = OrvelI18n.t(SYNC_GUIDANCE);
  }
  document.getElementById("sync-error").hidden = state !== "error";
  document.getElementById("sync-error-message").textContent = message;
  const onlyConflicts = problems.length > 0 && problems.every((list) => sharingStatus(list) === "conflict") && stream !== "error";
  document.getElementById("retry-sync").hidden = state !== "error" || Boolean(storageMessage) || onlyConflicts;
  redrawSettingsAttention();
}

// The filter popover's rows: one visibility switch per list.
function renderListFilters(counts) {
  const container = document.getElementById("list-filter-options");
  const rows = new Map([...container.children].map((row) => [row.dataset.filterList, row]));
  for (const [id, row] of rows) {
    if (listById(id)) continue;
    if (row.contains(document.activeElement)) document.getElementById("open-filters").focus();
    row.remove();
  }
  let previous = null;
  for (const list of lists) {
    let row = rows.get(list.id);
    if (!row) {
      row = make("li");
      const label = make("label", "list-visibility sidebar-list");
      label.dataset.filterList = list.id;
      row.dataset.filterList = list.id;
      const toggle = Object.assign(document.createElement("input"), { type: "checkbox" });
      toggle.setAttribute("role", "switch");
      toggle.addEventListener("change", () => changeListVisibility(list.id, toggle));
      label.append(toggle, make("span", "sidebar-list-name"), make("span", "filter-count"));
      row.append(label);
    }
    const unfinished = counts.get(list.id) ?? 0;
    setStyle(row, "--list-colour", listColour(list));
    const toggle = row.querySelector("input");
    if (!toggle.disabled && toggle.checked !== (list.visible !== false)) toggle.checked = list.visible !== false;
    setAttr(toggle, "aria-label", `${OrvelI18n.t("Show {0}", [list.name])}, ${OrvelI18n.t("unfinishedTasks", { count: unfinished })}`);
    setText(row.querySelector(".sidebar-list-name"), list.name);
    setText(row.querySelector(".filter-count"), formatCount(unfinished));
    const expected = previous ? previous.nextElementSibling : container.firstElementChild;
    if (expected !== row) container.insertBefore(row, expected);
    previous = row;
  }
}

// The list picker of the composer or the edited task.
export function renderEntryLists() {
  document.body.classList.toggle("multiple-lists", lists.length > 1);
  const draft = currentDraft();
  const list = listById(draft?.listId);
  const composerList = listById(composer?.listId);
  document.getElementById("entry-dock").style.setProperty("--list-colour", listColour(composerList));
  renderDraftCaption(composerList);
  const container = document.getElementById("entry-list-picker");
  const picker = document.getElementById("entry-list");
  const choices = document.getElementById("entry-list-options");
  container.hidden = lists.length <= 1;
  container.inert = !(entryOpen || editing) || savingTask;
  if (container.hidden && choices.matches(":popover-open")) choices.hidePopover();
  container.style.setProperty("--list-colour", listColour(list));
  picker.querySelector(".list-dot").style.background = listColour(list);
  const name = list?.name ?? OrvelI18n.t("Choose a list");
  document.getElementById("entry-list-name").textContent = name;
  picker.disabled = Boolean(speech) || savingTask;
  picker.setAttribute("aria-label", OrvelI18n.t("List: {0}. Choose another list.", [name]));
  const signature = JSON.stringify([OrvelI18n.locale, lists.map((entry) => [entry.id, entry.name, entry.visible, sharingStatus(entry)])]);
  if (signature !== entryListSignature) {
    entryListSignature = signature;
    choices.setAttribute("aria-label", OrvelI18n.t("List for this task"));
    choices.replaceChildren(
      ...lists.map((entry) => {
        const option = action("", () => pickEntryList(entry.id));
        option.setAttribute("role", "option");
        option.tabIndex = -1;
        option.dataset.value = entry.id;
        const notes = [sharingStatus(entry) !== "local" ? listSharingLabel(entry) : "", entry.visible === false ? OrvelI18n.t("hidden") : ""].filter(Boolean);
        option.textContent = notes.length ? `${entry.name} (${notes.join(", ")})` : entry.name;
        return option;
      }),
    );
  }
  for (const option of choices.children) option.setAttribute("aria-selected", String(option.dataset.value === draft?.listId));
}

// The dock's caption and resume label say what waits in the draft and, with
// several lists, where it will be saved.
function draftCaption(draft, conflicted, listName, several) {
  const state = conflicted ? "Draft · changes to review" : draft?.transcript?.trim() ? "Draft · dictation to review" : "Draft";
  const caption = OrvelI18n.t(state);
  return {
    // Isolated, so that a name in another script keeps its place after the dot.
    caption: several ? `${caption} · \u2068${listName ?? ""}\u2069` : caption,
    label: several ? OrvelI18n.t("Continue unfinished task in {0}", [listName ?? OrvelI18n.t("an unavailable list")]) : OrvelI18n.t("Continue unfinished task"),
  };
}

function renderDraftCaption(list) {
  const conflicted = Boolean(composer && currentDraftConflict(composer));
  const { caption, label } = draftCaption(composer, conflicted, list?.name, lists.length > 1);
  document.getElementById("draft-caption").textContent = caption;
  // Said before the caption and the draft's title, which stay in its name as seen.
  document.getElementById("resume-entry-action").textContent = label;
  document.getElementById("review-draft-conflicts").hidden = Boolean(editing) || !conflicted;
}

export function toggleEntryListChoices(open) {
  const choices = document.getElementById("entry-list-options");
  const picker = document.getElementById("entry-list");
  const shown = choices.matches(":popover-open");
  if ((open ?? !shown) && !document.getElementById("entry-list-picker").hidden && !picker.disabled) {
    // Placed against its button like every choice list.
    openChoices(choices, picker, currentDraft()?.listId ?? null);
  } else if (shown) {
    choices.hidePopover();
    picker.setAttribute("aria-expanded", "false");
  }
}

async function pickEntryList(listId) {
  const picker = document.getElementById("entry-list");
  toggleEntryListChoices(false);
  picker.focus();
  const from = lists.findIndex((list) => list.id === currentDraft()?.listId);
  const to = lists.findIndex((list) => list.id === listId);
  await chooseEntryList(listId, to < from ? -1 : 1);
  if (document.activeElement === document.body) picker.focus();
}

async function chooseEntryList(listId, direction = 1) {
  if (speech || savingTask || !listById(listId)) return;
  if (editing) {
    await moveTasks([editing.id], listId);
    return;
  }
  chooseEntryListByHand();
  if (composer.listId === listId) return;
  if (!(await persist())) return;
  const previous = composer;
  const previousOriginal = draftOriginal;
  composeDraft({ ...copy(composer), id: crypto.randomUUID(), listId });
  if (!(await persist())) {
    composeDraft(previous, previousOriginal);
    renderEntryLists();
    return;
  }
  chooseEntryListByHand();
  requestRuntime({ op: "preferences", active_list_id: listId }).then(loadSnapshot, (error) => notice(error));
  countEdit();
  redrawDock();
  if (!reducedMotion()) {
    document.getElementById("entry-list").animate([{ transform: `translateX(${6 * direction}px)` }, { transform: "none" }], { duration: 140, easing: "ease-out" });
  }
}

export function cycleEntryList(direction) {
  if (!lists.length) return;
  const index = lists.findIndex((list) => list.id === composer?.listId);
  return chooseEntryList(lists[(index + direction + lists.length) % lists.length].id, direction);
}

async function moveTasks(ids, destinationId) {
  if (composing || savingTask || taskDrag?.saving) return false;
  const rows = ids.map(taskById);
  if (!listById(destinationId) || !ids.length || rows.some((row) => !row)) {
    notice("A task or list is no longer available. No tasks were moved.");
    return false;
  }
  const moving = rows.filter((row) => row.listId !== destinationId);
  const taken = new Set(tasks.filter((task) => task.listId === destinationId).map((task) => task.taskId));
  for (const row of moving) {
    if (taken.has(row.taskId)) {
      notice("The destination already contains one of these tasks. No tasks were moved.");
      return false;
    }
    taken.add(row.taskId);
  }
  if (!moving.length) return true;
  savingStarted();
  cancelTaskDrag(false);
  renderEntryLists();
  try {
    const done = await commitTasks({ op: "move_tasks", targets: rows.map(taskTarget), destination_list_id: destinationId });
    if (done) {
      renderLists();
      redrawTasks();
      notice();
    }
    return done;
  } finally {
    savingEnded();
    renderEntryLists();
    updateTaskSelection();
    setTimeout(applyDeferredSnapshot, 0);
  }
}

// The filter popover opens below its button, kept 12 pixels inside the
// visual viewport.
function placeFilterPopover() {
  const popover = document.getElementById("workspace-navigation");
  if (!popover.matches(":popover-open")) return;
  const anchor = document.getElementById("open-filters").getBoundingClientRect();
  const viewport = globalThis.visualViewport ?? { offsetLeft: 0, offsetTop: 0, width: innerWidth, height: innerHeight };
  const { offsetLeft: L, offsetTop: T, width: W, height: H } = viewport;
  const box = popover.getBoundingClientRect();
  popover.style.left = `${Math.max(L + 12, Math.min(anchor.right - box.width, L + W - box.width - 12))}px`;
  popover.style.top = `${Math.max(T + 12, Math.min(anchor.bottom + 8, T + H - box.height - 12))}px`;
}

async function toggleFilterPopover() {
  const popover = document.getElementById("workspace-navigation");
  if (popover.matches(":popover-open")) {
    popover.hidePopover();
    return;
  }
  if (!(await dismissEditor())) return;
  popover.showPopover();
  placeFilterPopover();
  [...popover.querySelectorAll("input, button")].find((control) => control.checkVisibility())?.focus();
}

export function installLists() {
  const filters = document.getElementById("open-filters");
  const popover = document.getElementById("workspace-navigation");
  filters.addEventListener("click", toggleFilterPopover);
  popover.addEventListener("beforetoggle", (event) => {
    filters.setAttribute("aria-expanded", String(event.newState === "open"));
    if (event.newState === "closed" && popover.contains(document.activeElement)) queueMicrotask(() => filters.focus());
  });
  filters.setAttribute("aria-expanded", "false");
  addEventListener("resize", placeFilterPopover);
  globalThis.visualViewport?.addEventListener("resize", placeFilterPopover);
  document.querySelector("#lists-hidden button").addEventListener("click", () => openSettings("lists"));
  document.getElementById("list-colours").replaceChildren(
    ...LIST_COLOURS.map(([name, value]) => Object.assign(document.createElement("option"), { value, label: OrvelI18n.t(name) })),
  );
  document.getElementById("review-draft-conflicts").addEventListener("click", openDraftConflictReview);
  document.getElementById("create-list").addEventListener("click", createList);
  installTransfer();
  document.getElementById("reorder-lists").addEventListener("click", toggleListOrdering);
  document.getElementById("undo-list-deletion").addEventListener("click", undoListDeletion);
  document.getElementById("retry-sync").addEventListener("click", retrySync);
  document.getElementById("delete-list-action").addEventListener("click", deleteChosenList);
  const dialog = document.getElementById("delete-list-dialog");
  dialog.addEventListener("cancel", (event) => {
    if (listDeletionBusy) event.preventDefault();
  });
  dialog.addEventListener("close", listDeletionClosed);
  document.getElementById("service-environment").addEventListener("change", (event) => mutateWorkspace({ op: "set_environment", environment: event.target.value }));
  fitListSwipes();
  const picker = document.getElementById("entry-list");
  picker.setAttribute("aria-expanded", "false");
  picker.addEventListener("click", () => toggleEntryListChoices());
  picker.addEventListener("keydown", (event) => {
    if ((event.key === "ArrowDown" || event.key === "ArrowUp") && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      toggleEntryListChoices(true);
    }
  });
  document.getElementById("entry-list-options").addEventListener("keydown", (event) => {
    const options = [...event.currentTarget.children];
    const index = options.indexOf(document.activeElement);
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      options[Math.max(0, Math.min(options.length - 1, index + (event.key === "ArrowDown" ? 1 : -1)))]?.focus();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      toggleEntryListChoices(false);
      picker.focus();
    }
  });
}
