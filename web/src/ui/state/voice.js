// Speech in this page: the dictation it runs, what the worker last said of
// continuous listening, and the transcripts not yet placed. Written only
// through the operations below (the sets and the map change in place).

import { request } from "./signals.js";

// The running dictation: {native, sessionId, editor, listId, revision,
// state}, or null.
export let speech = null;

// Continuous listening as last reported: whether it runs, whether it waits,
// its phase ("capturing", "processing" or ""), the notice to show (a key or
// an error) and the list it listens into.
export let listeningActive = false;
export let listeningPaused = false;
export let listeningPhase = "";
export let voiceNotice = null;
export let listeningList = null;

// Transcripts the workspace has taken in already, by session id, as the last
// snapshot listed them.
export let acceptedTranscripts = new Set();

// Sessions whose transcript is being placed now; transcripts kept until they
// are placed, by session id (the voice detail, with `error` when placing
// failed); drafts whose text came from dictation.
export const handlingVoice = new Set();
export const retainedSpeech = new Map();
export const dictatedDrafts = new Set();

// A save asks a recording dictation to stop and hand its words over.
export const speechSettling = request();
export const settleSpeech = speechSettling.ask;

export function draftDictated(id) {
  dictatedDrafts.add(id);
}

// True when the saved draft's text came from dictation; it is forgotten then.
export function dictatedDraftSaved(id) {
  return dictatedDrafts.delete(id);
}

export function takeAcceptedTranscripts(snapshot) {
  acceptedTranscripts = new Set(Array.isArray(snapshot.acceptedTranscripts) ? snapshot.acceptedTranscripts : []);
}

export function speechStarted(session) {
  speech = session;
}

export function speechEnded() {
  speech = null;
}

export function listeningReported({ active, paused, phase, notice, list }) {
  listeningActive = active;
  listeningPaused = paused;
  listeningPhase = phase;
  voiceNotice = notice;
  listeningList = list;
}

// The list listened into is gone from this device.
export function listeningListGone() {
  listeningList = null;
}
