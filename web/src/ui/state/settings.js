// The preferences the page acts on, as the last snapshot or the Settings
// form set them. Written only through the operations below.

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

// The preferences a snapshot carries.
export function takePreferences(snapshot) {
  statisticsPreference = { enabled: false, known: false, pending: false, ...(snapshot.statistics ?? {}) };
  voice = snapshot.voice ?? null;
  weekStart = Number.isInteger(snapshot.weekStart) ? snapshot.weekStart : 1;
  singleKeyShortcuts = snapshot.singleKeyShortcuts !== false;
  shakeUndo = snapshot.shakeUndo !== false;
  completionSounds = snapshot.completionSounds !== false;
}

// Usage statistics as the account page last read them.
export function statisticsAnswered(view) {
  statisticsPreference = { enabled: view.anonymousStats === true, known: view.anonymousStatsKnown === true, pending: view.anonymousStatsPending === true };
}

// Continuous listening switched off here before the workspace says so.
export function listeningTurnedOff(defaults) {
  voice = { ...defaults, ...(voice ?? {}), enabled: false };
}

// Preferences as a test sets them up.
export function preferTesting(values) {
  if (Object.hasOwn(values, "completionSounds")) completionSounds = values.completionSounds;
  if (Object.hasOwn(values, "singleKeyShortcuts")) singleKeyShortcuts = values.singleKeyShortcuts;
  if (Object.hasOwn(values, "statisticsPreference")) statisticsPreference = values.statisticsPreference;
  if (Object.hasOwn(values, "voice")) voice = values.voice;
}
