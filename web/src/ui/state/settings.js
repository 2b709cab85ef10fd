// The preferences the page acts on, as the last snapshot or the Settings
// form set them. Written only through the setters.

// Usage statistics: whether allowed, whether the answer is known, whether a
// change is on its way.
export let statisticsPreference = { enabled: false, known: false, pending: false };

// Dictation preferences, or null before the first snapshot.
export let voice = null;

// Keyboard, motion and sound.
export let weekStart = 1;
export let singleKeyShortcuts = true;
export let shakeUndo = true;
export let completionSounds = true;

export function setStatisticsPreference(value) {
  return (statisticsPreference = value);
}

export function setVoice(value) {
  return (voice = value);
}

export function setWeekStart(value) {
  return (weekStart = value);
}

export function setSingleKeyShortcuts(value) {
  return (singleKeyShortcuts = value);
}

export function setShakeUndo(value) {
  return (shakeUndo = value);
}

export function setCompletionSounds(value) {
  return (completionSounds = value);
}
