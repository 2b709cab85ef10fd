export let voice = null;
export let statisticsPreference = { enabled: false, known: false, pending: false };
export let singleKeyShortcuts = true;
export let completionSounds = true;
export let weekStart = 1;
export let shakeUndo = true;

export function setVoice(value) {
  return (voice = value);
}

export function setStatisticsPreference(value) {
  return (statisticsPreference = value);
}

export function setSingleKeyShortcuts(value) {
  return (singleKeyShortcuts = value);
}

export function setCompletionSounds(value) {
  return (completionSounds = value);
}

export function setWeekStart(value) {
  return (weekStart = value);
}

export function setShakeUndo(value) {
  return (shakeUndo = value);
}
