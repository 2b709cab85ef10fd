// Dictation into the composer and continuous listening as the page shows it:
// the microphone button's phases, start, stop and cancel, the parse that
// picks dates out of what was said, the review panel, the dock's listening
// indicator, the host's voice events and the speech kept until it is placed.

import { DESCRIPTION_BYTES, utf8Length } from "../../rules/index.js";
import { action, make } from "../dom.js";
import { pasteEditor, titlePlaceholder } from "./editors.js";
import { dismissEditor, focusTitle } from "../hooks.js";
import { renderEntryLists } from "../settings/lists.js";
import { blankDraft } from "../host/model.js";
import { messageOf, notice, notice as showNotice } from "../host/notice.js";
import { GUIDANCE, messageText, requestRuntime, trackUsage, userError } from "../host/requests.js";
import { changed, currentDraft, persist, receiveOwnSnapshot, removeTask } from "../host/save.js";
import { closeSettings, updateSettingsAttention } from "../settings/settings.js";
import { composeDraft, composer, composing, draftOriginal, editing, entryOpen, openDetails, openEntry, richEditor, titleEditor } from "../state/dock.js";
import { voice } from "../state/settings.js";
import { acceptedTranscripts, draftDictated, handlingVoice, listeningActive, listeningList, listeningListGone, listeningPaused, listeningPhase, listeningReported, retainedSpeech, speech, speechEnded, speechStarted, voiceNotice } from "../state/voice.js";
import { copy, knownDraft, lists, revision, savingTask, taskById, tasks } from "../state/workspace.js";
import { updateEditorMeta } from "./tools.js";
import { redrawDock, redrawLists, redrawTasks, redrawVisibility } from "../state/redraw.js";

const TITLE_CHARACTERS = 500;
const RETAINED_PREVIEW = 80;

const REVIEW_FIRST = "Insert or dismiss the captured text before recording again.";
const TITLE_FULL = "The task title is full. Copy the captured text into the description before continuing.";
const DESCRIPTION_FULL = "The description is full. Copy the captured text before dismissing it.";
const QUEUED_SPEECH = "Processing queued speech. Listening will resume automatically.";
const SAVED_ELSEWHERE = "Dictation is saved with its unfinished task. Open Lists in Settings to continue it.";
const RETAINED_FAILED = "Captured speech is still on this device: {0}";
const RETAINED_WAITING = "Captured speech needs review.";
const RETAINED_LABEL = "Review captured speech: {0}";
const HEARD = "Added to {0}: {1}";
const UNDO_CHANGED = "The undo history has changed. No action was undone.";
const HEARD_SHOWN = 8000;

const PHASES = {
  idle: ["Dictate a task", "mic"],
  starting: ["Cancel starting dictation", "processing"],
  recording: ["Stop dictation", "stop"],
  processing: ["Transcribing", "processing"],
};
const DICTATION_STATES = new Set(["starting", "recording", "processing"]);
const LISTENING_STATES = new Set(["starting", "recording", "capturing", "processing", "paused", "stopped", "error"]);
// Parsed values that must stand once their words leave the title. The
// repeat is not among them: it keeps without a flag, and its flag means the
// person picked it, which makes it the next entry's default.
const PINNED_FIELDS = [
  ["due", "manualDue"],
  ["description", "manualDescription"],
  ["alarm", "manualAlarm"],
];

// The failure shown last for listening, so the "stopped" status that
// repeats it does not show it again.
let listeningFailure = "";
// The tasks always-listen added, each said until HEARD_SHOWN has passed:
// the row as it was added (Undo acts only while the task is still that row),
// its line and its timer.
const heard = new Map();

// The worker's own sentence for a voice failure, shown as it stands; the
// guidance stands in only when it sent none.
function voiceFailure(detail, operation) {
  const sentence = voiceText(detail.message)?.trim();
  if (!sentence) return userError(new Error(""), operation);
  return { message: sentence, helpTopic: "dictation" };
}

function setIcon(button, name) {
  button.querySelector("use")?.setAttribute("href", `#${name}-icon`);
}

function setLabel(button, label, tooltip = label) {
  button.dataset.i18nAriaLabel = label;
  delete button.dataset.i18nTitle;
  button.setAttribute("aria-label", OrvelI18n.t(label));
  button.title = tooltip;
}

// Text as one line without its outer blanks.
function spoken(text) {
  return String(text ?? "").replace(/\s+/g, " ").trim();
}

function joined(...parts) {
  return parts.filter(Boolean).join(" ");
}

// Replaces a whole editor's text as one undoable paste.
function replaceEditor(editor, text) {
  const lines = editor.getContent().split("\n");
  pasteEditor(editor, text, { row: 0, col: 0 }, { row: lines.length - 1, col: lines.at(-1).length });
}

export function speechPresentation(phase) {
  const button = document.getElementById("dictate");
  if (!button) return;
  const [label, icon] = PHASES[phase] ?? PHASES.idle;
  button.dataset.phase = phase;
  button.disabled = phase === "processing";
  button.setAttribute("aria-pressed", String(phase === "recording"));
  if (phase === "starting" || phase === "processing") button.setAttribute("aria-busy", "true");
  else button.removeAttribute("aria-busy");
  setLabel(button, label, OrvelI18n.t(label));
  setIcon(button, icon);
  document.getElementById("dictation-listening").hidden = phase !== "recording";
  renderEntryLists();
  redrawDock();
}

// The microphone's level while recording, 0 to 1.
function showInputLevel(level) {
  const meter = document.querySelector("#dictation-listening .input-level");
  meter.style.setProperty("--input-level", String(Math.min(1, Math.max(0, level))));
}

function endSpeech() {
  speechEnded();
  speechPresentation("idle");
}

// The microphone button, Ctrl+D and "g" then "d".
export async function pressDictation() {
  if (editing) return;
  if (speech) {
    if (speech.state !== "starting") {
      settleDictation();
      return;
    }
    const { sessionId } = speech;
    endSpeech();
    try {
      await requestRuntime({ op: "cancel_dictation", session_id: sessionId });
    } catch (error) {
      notice(error);
    }
    return;
  }
  if (composer.transcript?.trim()) {
    notice(REVIEW_FIRST);
    return;
  }
  let session = null;
  try {
    if (!(await persist())) return;
    if (editing || speech) return;
    session = { native: true, sessionId: crypto.randomUUID(), editor: composer.id, listId: composer.listId, revision, state: "starting" };
    speechStarted(session);
    openDetails();
    redrawVisibility();
    speechPresentation("starting");
    await requestRuntime({ op: "dictate", session_id: session.sessionId, draft_id: session.editor, list_id: session.listId });
  } catch (error) {
    if (session && speech === session) endSpeech();
    notice(error);
  }
}

// Before a save, closing the entry, undo or discarding: a recording is
// finished and transcribed; the host's events end it.
export function settleDictation() {
  if (speech?.state !== "recording") return;
  speech.state = "processing";
  speechPresentation("processing");
  requestRuntime({ op: "stop_dictation", session_id: speech.sessionId }).catch((error) => notice(error));
}


// Puts the words into the title after the workspace's parser picked out
// dates, repeats and notes; false when the draft moved on meanwhile.
export async function interpretTranscript(text) {
  const draft = currentDraft();
  const title = titleEditor?.getContent() ?? draft.title;
  const before = revision;
  const parsed = await requestRuntime({ op: "parse", text: joined(title.trimEnd(), spoken(text)), alarm: draft.alarm, repeat: draft.repeat });
  const now = titleEditor?.getContent() ?? currentDraft().title;
  if (currentDraft() !== draft || revision !== before || now !== title || composing || savingTask) return false;
  const inserted = insertTranscript(text, parsed);
  if (inserted && !editing) draftDictated(draft.id);
  return inserted;
}

export function insertTranscript(text, parsed = null) {
  const draft = currentDraft();
  const current = titleEditor?.getContent() ?? draft.title;
  const title = parsed ? String(parsed.title ?? "") : joined(current.trimEnd(), spoken(text));
  if ([...title].length > TITLE_CHARACTERS) {
    notice(TITLE_FULL);
    return false;
  }
  if (parsed) {
    // Fields chosen by hand stay; the parsed ones are pinned before their
    // words leave the title.
    const duePinned = draft.manualDue;
    for (const [key, flag] of PINNED_FIELDS) {
      if (draft[flag] || typeof parsed[key] !== "string") continue;
      const before = draft[key];
      draft[key] = parsed[key];
      draft[flag] = true;
      if (key === "description" && draft.description !== before && richEditor) replaceEditor(richEditor, draft.description);
    }
    // Once a due stands, words naming none keep the repeat already read.
    if (!draft.manualRepeat && typeof parsed.repeat === "string" && (parsed.repeat !== "none" || !duePinned)) draft.repeat = parsed.repeat;
    document.getElementById("repeat").value = draft.repeat;
  }
  if (titleEditor) replaceEditor(titleEditor, title);
  draft.title = title;
  updateEditorMeta();
  return true;
}

function showReview(draft = currentDraft()) {
  document.getElementById("transcript-review").hidden = !draft?.transcript;
  document.getElementById("transcript-text").value = draft?.transcript ?? "";
}

function clearTranscript(draft) {
  draft.transcript = "";
  showReview(draft);
  changed();
}

async function reviewIntoTitle(event) {
  const button = event.currentTarget;
  const draft = currentDraft();
  if (!draft.transcript) return;
  button.disabled = true;
  try {
    if (await interpretTranscript(draft.transcript)) {
      clearTranscript(draft);
      focusTitle();
    }
  } catch (error) {
    notice(error);
  } finally {
    button.disabled = false;
  }
}

function reviewIntoDescription() {
  const draft = currentDraft();
  if (!draft.transcript) return;
  const next = [draft.description.trimEnd(), draft.transcript].filter(Boolean).join("\n\n");
  if (utf8Length(next) > DESCRIPTION_BYTES) {
    notice(DESCRIPTION_FULL);
    return;
  }
  if (richEditor) replaceEditor(richEditor, next);
  draft.description = next;
  draft.manualDescription = true;
  if (!editing) draftDictated(draft.id);
  clearTranscript(draft);
  richEditor?.e.focus({ preventScroll: true });
}

function reviewDismissed() {
  const draft = currentDraft();
  if (draft.transcript) clearTranscript(draft);
}

function voiceStatus() {
  if (voiceNotice) return messageOf(voiceNotice);
  const held = [...retainedSpeech.values()];
  if (held.some((detail) => detail.error)) return OrvelI18n.t(RETAINED_FAILED, [OrvelI18n.t(GUIDANCE.dictation[0])]);
  return held.length ? OrvelI18n.t(RETAINED_WAITING) : "";
}

// After voice events, snapshots and settings changes.
export function updateVoice() {
  const enabled = voice?.enabled === true;
  if (titleEditor) {
    titleEditor.placeholder = titlePlaceholder();
    titleEditor.e.setAttribute("data-placeholder", titleEditor.placeholder);
  }
  const listening = enabled && listeningActive && !listeningPaused;
  document.body.classList.toggle("always-listening", listening);
  const dock = document.getElementById("open-dictation");
  const phase = listening && !speech ? listeningPhase : handlingVoice.size ? "processing" : "";
  dock.dataset.listening = phase;
  setIcon(dock, phase === "processing" ? "processing" : "mic");
  const label = { capturing: "Listening to speech. Dictate a new task.", processing: "Processing speech. Dictate a new task." }[phase] ?? "Dictate a task";
  const status = voiceStatus();
  const tooltip = status ? OrvelI18n.t("{0} Open Settings for details.", [status]) : OrvelI18n.t(enabled ? "Always listening is enabled. Dictate into the entry." : "Dictate a task");
  setLabel(dock, label, tooltip);
  document.getElementById("voice-attention").hidden = !status;
  messageText(document.getElementById("listening-status"), status);
  const announcement = document.getElementById("voice-announcement");
  if (announcement.textContent !== status) announcement.textContent = status;
  updateSettingsAttention();
  if (!speech) speechPresentation("idle");
}

function voiceText(value) {
  return typeof value === "string" ? value : null;
}

// The state of continuous listening as the worker reports it.
function takeListening(detail) {
  const { state } = detail;
  if (!LISTENING_STATES.has(state)) return;
  const active = typeof detail.listening === "boolean" ? detail.listening : state !== "stopped" && state !== "error";
  let notice = null;
  // A failure's sentence also rides on the "stopped" status after it, so
  // the status keeps saying why listening stopped.
  if (state === "paused") notice = QUEUED_SPEECH;
  else if (state === "error" || (state === "stopped" && voiceText(detail.message))) notice = voiceFailure(detail, "start_listening");
  listeningReported({
    active,
    paused: state === "paused",
    phase: state === "capturing" || state === "processing" ? state : "",
    notice,
    list: active ? (voiceText(detail.listId) ?? listeningList) : null,
  });
  if (active) listeningFailure = "";
  else if (notice && notice.message !== listeningFailure) {
    listeningFailure = notice.message;
    showNotice(notice, false);
  }
  updateVoice();
}

export async function receiveVoice(detail) {
  if (!detail || typeof detail !== "object") return;
  const listId = voiceText(detail.listId);
  if (listId && !lists.some((list) => list.id === listId)) return;
  const sessionId = voiceText(detail.sessionId);
  const { state } = detail;
  const listening = detail.kind === "listening";
  const own = Boolean(sessionId) && speech?.sessionId === sessionId;
  // A retained transcript says nothing of whether listening runs now.
  if (listening && state !== "ready") takeListening(detail);
  else if (own && DICTATION_STATES.has(state)) {
    speech.state = state;
    speechPresentation(state);
    if (typeof detail.level === "number") showInputLevel(detail.level);
  }
  if (state === "error") {
    if (own) endSpeech();
    if (!listening) showNotice(voiceFailure(detail, "dictate"), false, "notice");
    return;
  }
  if (state === "stopped") {
    if (own) endSpeech();
    return;
  }
  if (state !== "ready" || typeof detail.transcript !== "string" || !sessionId || handlingVoice.has(sessionId)) return;
  const capture = own ? speech : null;
  if (own) endSpeech();
  handlingVoice.add(sessionId);
  updateVoice();
  try {
    if (acceptedTranscripts.has(sessionId)) {
      await requestRuntime({ op: "ack_transcript", session_id: sessionId });
      retainedSpeech.delete(sessionId);
      renderRetainedSpeech();
    } else if (listening) await publishHeard(detail);
    else await placeDictation(detail, capture);
  } catch (error) {
    retainSpeech(detail, error);
  } finally {
    handlingVoice.delete(sessionId);
    updateVoice();
  }
}

// A listening transcript becomes a task through the workspace's entry parser.
// The new task takes the session's id, which tells it from the tasks other
// transcripts or windows add meanwhile.
async function publishHeard(detail) {
  const known = tasks.some((row) => row.taskId === detail.sessionId);
  receiveOwnSnapshot(await requestRuntime({ op: "entry", text: detail.transcript, list_id: voiceText(detail.listId), request_id: detail.sessionId }));
  const added = known ? null : tasks.find((row) => row.taskId === detail.sessionId);
  if (added) {
    trackUsage("added_task");
    trackUsage("dictated_task");
    showHeard(added);
  }
  await requestRuntime({ op: "ack_transcript", session_id: detail.sessionId });
  retainedSpeech.delete(detail.sessionId);
  renderRetainedSpeech();
  redrawTasks();
}

// Each task always-listen adds is said, with its list, and can be undone.
function showHeard(row) {
  const line = make("p", "heard-line");
  const undo = action(OrvelI18n.t("Undo"), () => undoHeard(row.id), "ghost heard-undo");
  const actions = make("span", "message-actions");
  actions.append(undo);
  line.append(make("span", "heard-text"), actions);
  document.getElementById("heard-notice").append(line);
  heard.set(row.id, { row, line, said: HEARD, timer: 0 });
  keepHeard(row.id);
  relabelHeard();
}

// The line leaves once its time has passed, but not from under the focus.
function keepHeard(id) {
  const entry = heard.get(id);
  clearTimeout(entry.timer);
  entry.timer = setTimeout(() => {
    if (entry.line.contains(document.activeElement)) keepHeard(id);
    else {
      dropHeard(id);
      relabelHeard();
    }
  }, HEARD_SHOWN);
}

function dropHeard(id) {
  const entry = heard.get(id);
  clearTimeout(entry.timer);
  entry.line.remove();
  heard.delete(id);
}

// A line whose list has gone says nothing more.
function relabelHeard() {
  for (const [id, { row, line, said }] of [...heard]) {
    const list = lists.find((entry) => entry.id === row.listId);
    if (!list) {
      dropHeard(id);
      continue;
    }
    line.querySelector(".heard-text").textContent = said === HEARD ? OrvelI18n.t(HEARD, [list.name, row.title]) : OrvelI18n.t(said);
    line.querySelector(".heard-undo").textContent = OrvelI18n.t("Undo");
  }
  document.getElementById("heard-notice").hidden = heard.size === 0;
}

// Undo takes away the task as it was added; once it changed, the change
// since is the person's, and nothing is undone.
async function undoHeard(id) {
  const entry = heard.get(id);
  if (!entry) return;
  if (taskById(id) !== entry.row) {
    entry.said = UNDO_CHANGED;
    entry.line.querySelector(".heard-undo").hidden = true;
    keepHeard(id);
    relabelHeard();
    return;
  }
  if ((await removeTask(id)) && heard.has(id)) {
    dropHeard(id);
    relabelHeard();
  }
}

// The draft a dictation was started for, or a new one when that is gone,
// published or already holds words to review.
function dictationTarget(detail) {
  const { draftId, sessionId } = detail;
  const listId = voiceText(detail.listId) ?? blankDraft().listId;
  let target = null;
  let original = null;
  if (!editing && composer.id === draftId && composer.listId === listId) [target, original] = [composer, draftOriginal];
  else {
    const known = knownDraft({ id: draftId, listId });
    if (known) [target, original] = [copy(known), copy(known)];
  }
  if (!target || target.transcript) {
    const published = tasks.some((row) => row.listId === listId && row.taskId === draftId);
    const id = target?.transcript || published || typeof draftId !== "string" ? sessionId : draftId;
    [target, original] = [{ ...blankDraft(), id, listId }, null];
  }
  return { target, original };
}

async function placeDictation(detail, capture) {
  const { sessionId, transcript } = detail;
  const { target, original } = dictationTarget(detail);
  const inComposer = target === composer;
  const direct = inComposer && entryOpen && !editing && capture?.editor === composer.id && capture.revision === revision && !composer.transcript;
  let placed = false;
  if (direct) {
    try {
      placed = await interpretTranscript(transcript);
    } catch {
      placed = false;
    }
  }
  if (!placed) target.transcript = transcript;
  if (inComposer) {
    if (entryOpen && !editing) showReview(composer);
    redrawDock();
  }
  const saved = await persist(target, sessionId, inComposer ? undefined : original);
  if (!saved) {
    retainSpeech(detail, true);
    return;
  }
  retainedSpeech.delete(sessionId);
  renderRetainedSpeech();
  if (!inComposer) {
    redrawLists();
    notice(SAVED_ELSEWHERE);
  }
}

// Speech the page could not place stays as a button until it is placed;
// `error` is why, or true when its save failed.
export function retainSpeech(detail, error) {
  retainedSpeech.set(detail.sessionId, { ...detail, error });
  renderRetainedSpeech();
}

function renderRetainedSpeech() {
  const home = document.getElementById("retained-speech");
  for (const id of [...retainedSpeech.keys()]) if (acceptedTranscripts.has(id)) retainedSpeech.delete(id);
  for (const button of [...home.children]) if (!retainedSpeech.has(button.dataset.session)) button.remove();
  const shown = new Set([...home.children].map((button) => button.dataset.session));
  for (const [id, detail] of retainedSpeech) {
    if (shown.has(id)) continue;
    const button = action("", () => reviewRetained(id), "ghost");
    button.dataset.session = id;
    home.append(button);
  }
  relabelRetainedSpeech();
  updateVoice();
}

function relabelRetainedSpeech() {
  for (const button of document.getElementById("retained-speech").children) {
    const detail = retainedSpeech.get(button.dataset.session);
    if (detail) button.textContent = OrvelI18n.t(RETAINED_LABEL, [[...String(detail.transcript)].slice(0, RETAINED_PREVIEW).join("")]);
  }
}

// Kept speech becomes the composer's draft, saved with its session as the
// receipt, so the worker forgets it only once the draft holds it.
async function reviewRetained(sessionId) {
  const detail = retainedSpeech.get(sessionId);
  if (!detail || !(await dismissEditor())) return;
  await closeSettings();
  const draft = { ...blankDraft(), id: sessionId, transcript: String(detail.transcript) };
  if (voiceText(detail.listId)) draft.listId = detail.listId;
  composeDraft(draft);
  openEntry();
  redrawTasks(null, true);
  if (await persist(composer, sessionId)) {
    retainedSpeech.delete(sessionId);
    renderRetainedSpeech();
  }
}

// After a snapshot removed lists: speech for them has nowhere to go.
export function forgetRemovedListSpeech(known) {
  for (const [id, detail] of retainedSpeech) if (voiceText(detail.listId) && !known.has(detail.listId)) retainedSpeech.delete(id);
  if (speech && !known.has(speech.listId)) endSpeech();
  if (listeningList && !known.has(listeningList)) listeningListGone();
  renderRetainedSpeech();
}

// Readiness asks to listen again only into the list the worker already
// listens into, only while the page has it, and as a resumption, which the
// worker never takes as the person lifting a listening block: listening
// that stopped because its list was deleted stays stopped until the person
// starts it again in Settings.
export function resumeListening() {
  if (!listeningList || !lists.some((list) => list.id === listeningList)) return;
  requestRuntime({ op: "start_listening", list_id: listeningList, resume: true }).catch((error) => notice(error));
}

export function installDictation() {
  document.getElementById("dictate").addEventListener("click", pressDictation);
  document.getElementById("transcript-title").addEventListener("click", reviewIntoTitle);
  document.getElementById("transcript-description").addEventListener("click", reviewIntoDescription);
  document.getElementById("transcript-dismiss").addEventListener("click", reviewDismissed);
  addEventListener("orvel:voice", (event) => receiveVoice(event.detail));
  addEventListener("orvel:locale", () => {
    relabelRetainedSpeech();
    relabelHeard();
    updateVoice();
    if (!speech) speechPresentation("idle");
    else speechPresentation(speech.state);
  });
  globalThis.refreshVoiceControls = updateVoice;
  globalThis.forgetListTranscripts = (listId) => forgetRemovedListSpeech(new Set(lists.map((list) => list.id).filter((id) => id !== listId)));
  updateVoice();
}
