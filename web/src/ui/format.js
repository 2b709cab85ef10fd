// How numbers and titles read wherever the views show them.

import { singleLineTitle } from "../rules/index.js";

// A count in the interface language's digits.
export function formatCount(value) {
  return new Intl.NumberFormat(OrvelI18n.locale).format(value);
}

export function oneLine(text) {
  return singleLineTitle(text).trim();
}
