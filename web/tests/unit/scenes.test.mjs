// The artwork's scenes come from the seed alone: the same seed and month give
// the same picture, and the month chooses the season's variants.
import assert from "node:assert/strict";
import { test } from "node:test";
import { art as completionArt } from "../../src/completion-art.js";

function factory() {
  return completionArt;
}

const records = { records: [{ key: "a", text: "A", colour: "#0f936a" }, { key: "b", text: "B", colour: "not a colour" }] };

test("the same seed gives the same kind, season and geometry; another seed another picture", () => {
  const art = factory();
  const december = new Date(2026, 11, 18);
  const first = art.makeScene(records, 7, december);
  assert.deepEqual(JSON.parse(JSON.stringify(art.makeScene(records, 7, december))), JSON.parse(JSON.stringify(first)));
  const kinds = new Set(Array.from({ length: 40 }, (_, seed) => art.makeScene(records, (seed * 2654435761) >>> 0, december).kind));
  assert.ok(kinds.size >= 5, `seeds reach many kinds: ${[...kinds]}`);
  assert.equal(art.makeScene(records, 0, december).kind, art.makeScene(records, 1, december).kind, "a zero seed acts as one");
});

test("the month chooses the season", () => {
  const art = factory();
  const cases = [[11, "winter"], [1, "winter"], [2, "spring"], [4, "spring"], [5, "summer"], [7, "summer"], [8, "autumn"], [10, "autumn"]];
  for (const [month, season] of cases) assert.equal(art.makeScene(records, 7, new Date(2026, month, 10)).season, season, `month ${month + 1}`);
});

test("pieces: the still ground first, tints from the records, unknown colours replaced, closed chains filled", () => {
  const art = factory();
  const scene = art.makeScene(records, 7, new Date(2026, 5, 10));
  assert.equal(scene.pieces[0].motion, "still");
  assert.deepEqual([...scene.pieces[0].bounds], [0, 0, 400, 300]);
  const markup = scene.pieces.map((piece) => piece.content).join("");
  assert.match(markup, /#0f936a/);
  assert.match(markup, /#526f63/);
  assert.doesNotMatch(markup, /not a colour/);
  assert.match(markup, /Z" fill="color-mix\(in srgb, /);
  for (const piece of scene.pieces) {
    assert.ok(piece.phase >= 0 && piece.phase < 1);
    assert.ok(["still", "plant", "water", "wing-left", "wing-right", "body", "leg", "boat"].includes(piece.motion), piece.motion);
  }
});
