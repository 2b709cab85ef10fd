// Local dates: the text form the date and time fields use, due presets and
// the day numbers the sections compare. Every function takes the time as an
// argument and reads no clock of its own.

export const DAY_MS = 86400000;
export const FIRST_DUE_DATE = "1970-01-01";
export const LAST_DUE_DATE = "2199-12-31";
export const LOCAL_INPUT = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/;

export function pad2(value) {
  return String(value).padStart(2, "0");
}

// The local date-time text of an instant, to the minute.
export function localInput(time) {
  const date = new Date(time);
  return `${String(date.getFullYear()).padStart(4, "0")}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}T${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

// The instant a local date-time text names, or null when the text is not a
// real local time: 30 February, or a time skipped when the clocks go forward.
export function localInstant(text) {
  const match = LOCAL_INPUT.exec(String(text ?? ""));
  if (!match) return null;
  const date = text.slice(0, 10);
  if (date < FIRST_DUE_DATE || date > LAST_DUE_DATE) return null;
  const [year, month, day, hour, minute] = match.slice(1).map(Number);
  const instant = new Date(year, month - 1, day, hour, minute).getTime();
  return Number.isFinite(instant) && localInput(instant) === text ? instant : null;
}

// Unchanged text keeps the original instant, with its seconds and its side
// of a clock change; other text names a new local time.
export function editorTimestamp(value, original) {
  if (Number.isFinite(original) && localInput(original) === value) return original;
  return localInstant(value);
}

export function localMidnight(time, days = 0) {
  const date = new Date(time);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days).getTime();
}

// Days until the next day whose weekday is weekStart, strictly after today.
export function daysToWeekStart(now, weekStart) {
  const ahead = (((weekStart - new Date(now).getDay()) % 7) + 7) % 7;
  return ahead === 0 ? 7 : ahead;
}

export function duePreset(preset, now, weekStart = 1) {
  const date = new Date(now);
  if (preset === "today") {
    date.setSeconds(0, 0);
    return date.getTime();
  }
  const days = preset === "week" ? daysToWeekStart(now, weekStart) : 1;
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days, 9, 0).getTime();
}

// The local calendar date as a day number.
export function localDay(now) {
  const date = new Date(now);
  return Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / DAY_MS;
}
