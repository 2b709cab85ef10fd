// The completion melody: one plucked voice rendered once with Web Audio and
// re-pitched by playback rate; each completion plays the next note.

import { localMidnight } from "../../rules/index.js";
import { probe } from "../probe.js";
import { completionSounds } from "../state/settings.js";
import { tasks } from "../state/workspace.js";

const MELODY = [
  [71, 1], [73, 1], [74, 1], [76, 1], [78, 1], [74, 1], [78, 2], [77, 1], [73, 1], [77, 2], [76, 1], [72, 1], [76, 2],
  [71, 1], [73, 1], [74, 1], [76, 1], [78, 1], [74, 1], [78, 2], [83, 1], [81, 1], [78, 1], [74, 1], [78, 1], [81, 2],
];
const BEAT = 0.14;
const VOICE_RATE = 24000;
const VOICE_LENGTH = Math.ceil(VOICE_RATE * 1.7);
const VOICE_MIDI = 59;
// {frequency ratio, level, decay s, attack s} of the voice's partials.
const PARTIALS = [
  [1, 1, 0.43, 0.01], [1.003, 0.22, 0.34, 0.012], [2.005, 0.48, 0.25, 0.006], [3.016, 0.24, 0.16, 0.004],
  [4.037, 0.12, 0.11, 0.003], [5.071, 0.075, 0.075, 0.002], [6.12, 0.045, 0.05, 0.002],
];
const MAX_VOICES = 3;
const FADE = 0.018;

export let completionAudio = null;
let completionBuffer = null;
let completionReverseBuffer = null;
export let completionVoices = [];
export let completionNote = 0;
let completionSession = 0;
let completionPhrase = 0;
let completionFlourish = 0;
let completionIdle = 0;

// Two channels: damped resonators summed dry, then the early reflections and
// the tail fade baked in, so that playback needs no effect nodes.
function renderCompletionVoice(context) {
  const buffer = context.createBuffer(2, VOICE_LENGTH, VOICE_RATE);
  const left = buffer.getChannelData(0);
  const right = buffer.getChannelData(1);
  const f0 = 440 * 2 ** ((VOICE_MIDI - 69) / 12);
  for (const [ratio, level, decay, attack] of PARTIALS) {
    const angle = (2 * Math.PI * f0 * ratio) / VOICE_RATE;
    const radius = Math.exp(-1 / (VOICE_RATE * decay));
    const c = 2 * radius * Math.cos(angle);
    const d = radius * radius;
    let value = Math.sin(angle) * level * 0.085;
    let previous = 0;
    for (let i = 1; i < VOICE_LENGTH; i += 1) {
      const e = Math.min(1, i / (VOICE_RATE * attack));
      left[i] += value * e * e * (3 - 2 * e);
      const next = c * value - d * previous;
      previous = value;
      value = next;
    }
  }
  const near = 552;
  const far = 888;
  const tail = 1920;
  const last = VOICE_LENGTH - 1;
  for (let i = last; i >= 0; i -= 1) {
    const remaining = Math.min(1, (last - i) / tail);
    const fade = remaining * remaining * (3 - 2 * remaining);
    right[i] = (left[i] + (i >= far ? 0.1 * left[i - far] : 0)) * fade;
    left[i] = (left[i] + (i >= near ? 0.1 * left[i - near] : 0)) * fade;
  }
  return buffer;
}

function reversedVoice(context, buffer) {
  const reversed = context.createBuffer(buffer.numberOfChannels, buffer.length, buffer.sampleRate);
  for (let channel = 0; channel < buffer.numberOfChannels; channel += 1) reversed.getChannelData(channel).set(buffer.getChannelData(channel).toReversed());
  return reversed;
}

function audioLatency(context) {
  return (context.baseLatency || 0) + (context.outputLatency || 0);
}

function completionSoundAllowed() {
  return completionSounds && document.visibilityState === "visible" && typeof globalThis.AudioContext === "function";
}

function armCompletionIdle(delay) {
  clearTimeout(completionIdle);
  const context = completionAudio;
  const session = completionSession;
  completionIdle = setTimeout(() => {
    if (context === completionAudio && session === completionSession && !completionVoices.length && context.state === "running") context.suspend().catch(() => {});
  }, (delay + audioLatency(context)) * 1000);
}

// Where the melody goes on from; a test starts it afresh.
export function setCompletionNote(value) {
  completionNote = value;
}

export function prepareCompletionSound() {
  probe("sound", "prepare");
  if (!completionSoundAllowed()) return;
  try {
    if (!completionAudio) {
      completionAudio = new AudioContext({ latencyHint: "interactive" });
      completionBuffer = renderCompletionVoice(completionAudio);
      completionReverseBuffer = null;
    }
    completionAudio.resume().catch(() => {});
    if (!completionVoices.length) armCompletionIdle(1);
  } catch {
    stopCompletionSound();
  }
}

function cancelCompletionFlourish() {
  clearTimeout(completionFlourish);
  completionFlourish = 0;
  completionPhrase += 1;
  const now = completionAudio?.currentTime ?? 0;
  for (const voice of [...completionVoices].reverse()) {
    if (!voice.extra || voice.start <= now) continue;
    try {
      voice.source.stop();
    } catch {}
    voice.source.disconnect();
    completionVoices = completionVoices.filter((entry) => entry !== voice);
    completionNote = voice.previousNote;
  }
}

function fadeCompletionVoice(voice, now) {
  if (voice.releasing || voice.end <= now) return;
  voice.releasing = true;
  const started = voice.start <= now;
  voice.end = started ? Math.min(voice.end, now + FADE) : now;
  voice.gain.gain.setValueAtTime(started ? 1 : 0, now);
  voice.gain.gain.linearRampToValueAtTime(0, voice.end);
  voice.source.stop(voice.end);
}

export function playCompletionSound(direction = 1, celebrate = false) {
  probe("sound", direction);
  cancelCompletionFlourish();
  const context = completionAudio;
  if (!context || !completionSoundAllowed()) return;
  const session = completionSession;
  context.resume().then(
    () => playCompletionNote(context, session, direction, direction > 0 && celebrate ? 3 : 0, 0, completionPhrase, false),
    () => {},
  );
}

function playCompletionNote(context, session, direction, following, earliest, phrase, extra) {
  if (context !== completionAudio || session !== completionSession || !completionSoundAllowed() || context.state !== "running") return;
  if (extra && phrase !== completionPhrase) return;
  if (direction < 0) completionReverseBuffer ??= reversedVoice(context, completionBuffer);
  clearTimeout(completionIdle);
  const now = context.currentTime;
  completionVoices = completionVoices.filter((voice) => voice.start <= now && voice.end > now);
  let start = Math.max(now + 0.008, earliest);
  if (completionVoices.length >= MAX_VOICES) {
    const oldest = completionVoices[0];
    fadeCompletionVoice(oldest, now);
    start = Math.max(start, oldest.end);
  }
  const index = direction > 0 ? completionNote : (completionNote + MELODY.length - 1) % MELODY.length;
  const [note, beats] = MELODY[index];
  const rate = 2 ** ((note - 71) / 12);
  const source = context.createBufferSource();
  source.buffer = direction > 0 ? completionBuffer : completionReverseBuffer;
  source.playbackRate.value = rate;
  const gain = context.createGain();
  gain.gain.value = 1;
  source.connect(gain);
  gain.connect(context.destination);
  const voice = { source, gain, start, end: start + source.buffer.duration / rate, extra, previousNote: completionNote, releasing: false };
  completionVoices.push(voice);
  source.onended = () => {
    source.disconnect();
    gain.disconnect();
    completionVoices = completionVoices.filter((entry) => entry !== voice);
    if (!completionVoices.length && context === completionAudio && session === completionSession) armCompletionIdle(0.1);
  };
  source.start(start);
  completionNote = direction > 0 ? (index + 1) % MELODY.length : index;
  if (following <= 0 || phrase !== completionPhrase) return;
  const next = start + beats * BEAT;
  completionFlourish = setTimeout(
    () => playCompletionNote(context, session, 1, following - 1, next, phrase, true),
    Math.max(0, (next - context.currentTime) * 1000 - 18),
  );
}

export function stopCompletionSound() {
  cancelCompletionFlourish();
  clearTimeout(completionIdle);
  completionSession += 1;
  const context = completionAudio;
  if (!context) return;
  const forget = () => {
    if (completionAudio !== context) return;
    completionAudio = completionBuffer = completionReverseBuffer = null;
    completionVoices = [];
  };
  if (context.state === "running") {
    const now = context.currentTime;
    for (const voice of completionVoices) fadeCompletionVoice(voice, now);
    setTimeout(() => {
      if (completionAudio !== context) return;
      forget();
      context.close().catch(() => {});
    }, (0.118 + audioLatency(context)) * 1000);
    return;
  }
  const voices = completionVoices;
  forget();
  for (const voice of voices) {
    try {
      voice.source.stop();
    } catch {}
    voice.source.disconnect();
  }
  if (context.state !== "closed") context.close().catch(() => {});
}

// Whether no unfinished task falls due before the next local midnight.
export function dayClearedNow() {
  const tomorrow = localMidnight(Date.now(), 1);
  return !tasks.some((task) => task.completedAt == null && task.due < tomorrow);
}

export function installMelody() {
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") stopCompletionSound();
  });
  addEventListener("pagehide", stopCompletionSound);
}
