// Every catalogue holds the English keys in order, with the same placeholders
// and the plural categories its language needs.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { sources } from "../support.mjs";

const CATEGORIES = {
  en: ["one", "other"],
  de: ["one", "other"],
  nb: ["one", "other"],
  nl: ["one", "other"],
  es: ["one", "many", "other"],
  fr: ["one", "many", "other"],
  ar: ["zero", "one", "two", "few", "many", "other"],
  zh: ["other"],
};
const PLURALS = ["tagSuggestions", "selectedTasks", "matchingTasks", "unfinishedTasks"];
// Keys joined to other text, whose space must survive translation.
const SPACED = [
  "Cancelled: ",
  "Selected task. ",
  "List: {0}. ",
  " (this device)",
  " · Access stopped",
  "You will leave this shared list. The owner's list will not change. ",
  "This removes the list from your account and stops sharing with other people. ",
];

const read = (code) => JSON.parse(readFileSync(join(sources, "i18n", `${code}.json`), "utf8"));
const placeholders = (text) => (text.match(/\{[A-Za-z0-9_]+\}/g) ?? []).sort();
const english = read("en");

test("the English catalogue is its own keys, with 703 of them", () => {
  const keys = Object.keys(english);
  assert.equal(keys.length, 703);
  for (const key of keys) {
    if (PLURALS.includes(key)) assert.deepEqual(Object.keys(english[key]), CATEGORIES.en, key);
    else assert.equal(english[key], key);
  }
  assert.deepEqual(
    keys.filter((key) => key !== key.trim()),
    SPACED.filter((key) => keys.includes(key)).sort((a, b) => keys.indexOf(a) - keys.indexOf(b)),
  );
  assert.equal(SPACED.every((key) => keys.includes(key)), true);
});

for (const code of Object.keys(CATEGORIES)) {
  test(`the ${code} catalogue matches the English keys`, () => {
    const catalogue = read(code);
    assert.deepEqual(Object.keys(catalogue), Object.keys(english), "same keys in the same order");
    const problems = [];
    for (const [key, source] of Object.entries(english)) {
      const text = catalogue[key];
      if (PLURALS.includes(key)) {
        if (typeof text !== "object" || text === null) {
          problems.push(`${key}: not a plural family`);
          continue;
        }
        if (JSON.stringify(Object.keys(text)) !== JSON.stringify(CATEGORIES[code])) problems.push(`${key}: categories ${Object.keys(text)}`);
        for (const [category, form] of Object.entries(text)) {
          const found = placeholders(String(form));
          if (found.some((name) => name !== "{count}")) problems.push(`${key}/${category}: placeholders ${found}`);
          if (category === "other" && !found.includes("{count}")) problems.push(`${key}/other: no {count}`);
        }
        continue;
      }
      if (typeof text !== "string" || text.trim() === "") {
        problems.push(`${key}: empty`);
        continue;
      }
      if (JSON.stringify(placeholders(text)) !== JSON.stringify(placeholders(source))) problems.push(`${key}: placeholders ${placeholders(text)}`);
      if (SPACED.includes(key)) {
        if (source.startsWith(" ") !== text.startsWith(" ") || source.endsWith(" ") !== text.endsWith(" ")) problems.push(`${key}: significant space lost`);
      } else if (text !== text.trim()) {
        problems.push(`${key}: stray space`);
      }
    }
    assert.deepEqual(problems, []);
  });
}
