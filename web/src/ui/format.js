// How numbers and titles read wherever the views show them.

import { singleLineTitle } from "../rules/index.js";

// A count in the interface language's digits.
export function formatCount(value) {
  return new Intl.NumberFormat(OrvelI18n.locale).format(value);
}

export function oneLine(text) {
  return singleLineTitle(text).trim();
}

// Server times are Unix seconds; anything else is taken as a date text. No
// time yet (0 or empty) is "" and its record shows no access line.
export function accountDate(value) {
  if (value === null || value === undefined || value === "" || value === 0) return "";
  const date = typeof value === "number" ? new Date(value * 1000) : new Date(value);
  if (Number.isNaN(date.getTime())) return OrvelI18n.t("Date unavailable");
  return new Intl.DateTimeFormat(OrvelI18n.locale, { dateStyle: "medium", timeStyle: "short" }).format(date);
}
