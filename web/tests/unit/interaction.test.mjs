// The pure rules behind selection, ordering by hand and swipes, run in a
// context of their own as the page loads them.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { sharedRules } from "../support.mjs";

const rules = sharedRules;

const at = (text) => new Date(text).getTime();
const json = JSON.stringify;

describe("selection", () => {
  test("a range runs from the anchor to the target whichever way, and shrinks back past the anchor", () => {
    const run = rules();
    const ids = ["a", "b", "c", "d", "e"];
    const cases = [
      ["b", "d", ["b", "c", "d"]],
      ["d", "b", ["b", "c", "d"]],
      ["c", "c", ["c"]],
      ["c", "a", ["a", "b", "c"]], // Shift+k past the anchor: the other way
      ["gone", "d", ["d"]], // an anchor no longer visible selects the target alone
      ["a", "gone", []],
    ];
    for (const [anchor, target, expected] of cases) assert.deepEqual(run(`selectionRange(${json(ids)}, ${json(anchor)}, ${json(target)})`), expected, `${anchor}..${target}`);
  });

  test("navigation never wraps, and starts at either end with no current row", () => {
    const run = rules();
    const cases = [
      // count, current, direction, expected
      [5, -1, 1, 0],
      [5, -1, -1, 4],
      [5, -1, 0, 4],
      [5, 2, 1, 3],
      [5, 4, 1, -1], // j on the last row
      [5, 0, -1, -1], // k on the first row
      [5, 2, 0, 2], // Shift-click: the row itself
      [0, -1, 1, -1],
    ];
    for (const [count, current, direction, expected] of cases) assert.equal(run(`navigationIndex(${count}, ${current}, ${direction})`), expected, `${count} ${current} ${direction}`);
  });

  test("g then t, m or l finds the first unfinished row of that day", () => {
    const run = rules("UTC");
    const now = at("2026-12-16T10:00:00Z"); // a Wednesday
    const rows = [
      { id: "done", due: at("2026-12-15T09:00:00Z"), finished: true },
      { id: "overdue", due: at("2026-12-15T09:00:00Z"), finished: false },
      { id: "tomorrow", due: at("2026-12-17T09:00:00Z"), finished: false },
      { id: "sunday", due: at("2026-12-20T09:00:00Z"), finished: false },
      { id: "monday", due: at("2026-12-21T00:00:00Z"), finished: false },
    ];
    const cases = [
      ["t", 1, "overdue"],
      ["m", 1, "tomorrow"],
      ["l", 1, "monday"],
      ["l", 0, "sunday"], // weeks starting on Sunday
    ];
    for (const [key, start, expected] of cases) assert.equal(run(`dayRow(${json(rows)}, ${json(key)}, ${now}, ${start})`), expected, `${key} ${start}`);
    assert.equal(run(`dayRow(${json(rows.slice(2, 3))}, "t", ${now}, 1)`), null);
  });
});

describe("ordering by hand", () => {
  test("a visible move fills the visible tasks' slots and leaves every other slot alone", () => {
    const run = rules();
    const full = ["a", "x", "b", "y", "c", "z"];
    const visible = ["a", "b", "c"]; // x, y and z are hidden or pinned
    const cases = [
      ["c", "a", ["c", "x", "a", "y", "b", "z"]],
      ["a", null, ["b", "x", "c", "y", "a", "z"]],
      ["b", "c", full], // its own place: the same order
      ["a", "a", null],
      ["a", "x", null], // before a row that is not visible
      ["q", null, null],
    ];
    for (const [moved, before, expected] of cases) {
      assert.deepEqual(run(`reorderVisible(${json(full)}, ${json(visible)}, ${json(moved)}, ${json(before)})`), expected, `${moved} before ${before}`);
    }
  });

  test("block moves step each block by one row and leave a block at the edge", () => {
    const run = rules();
    const rows = ["1", "2", "3", "4", "5"];
    const cases = [
      [["2", "3"], 1, ["1", "4", "2", "3", "5"]],
      [["2", "3"], -1, ["2", "3", "1", "4", "5"]],
      [["1", "4"], -1, ["1", "2", "4", "3", "5"]], // the first stays, the other steps up
      [["5"], 1, null], // the last row going down
      [["4", "5"], 1, null],
      [["1", "3", "5"], 1, ["2", "1", "4", "3", "5"]],
    ];
    for (const [moving, direction, expected] of cases) assert.deepEqual(run(`blockMove(${json(rows)}, ${json(moving)}, ${direction})`), expected, `${moving} ${direction}`);
  });

  test("the gap follows the row middles and auto-scroll speeds up towards the edges", () => {
    const run = rules();
    const rows = [
      { id: "a", middle: 100 },
      { id: "b", middle: 160 },
    ];
    assert.equal(run(`gapBefore(${json(rows)}, 50)`), "a");
    assert.equal(run(`gapBefore(${json(rows)}, 130)`), "b");
    assert.equal(run(`gapBefore(${json(rows)}, 400)`), null);
    const cases = [
      [0, -16],
      [32, -8],
      [64, 0],
      [300, 0],
      [600, 6],
      [640, 16],
      [700, 16],
    ];
    for (const [y, expected] of cases) assert.equal(run(`dragScrollStep(${y}, 640)`), expected, `y ${y}`);
  });
});

describe("swipes", () => {
  test("thresholds by list width", () => {
    const run = rules();
    for (const [width, expected] of [
      [300, 135],
      [200, 120],
      [600, 220],
      [400, 180],
    ])
      assert.equal(run(`swipeThreshold(${width})`), expected, `width ${width}`);
  });

  test("the action a release commits, by distance, direction and finish state", () => {
    const run = rules();
    const cases = [
      // x, y, width, finished, expected
      [134, 0, 300, false, null],
      [135, 0, 300, false, "complete"],
      [135, 0, 300, true, "reopen"],
      [-135, 0, 300, false, "delete"],
      [-135, 0, 300, true, "delete"],
      [150, 120, 300, false, null], // diagonal: not more than 1.25 times the vertical travel
      [151, 120, 300, false, "complete"],
      [-221, 40, 600, false, "delete"],
    ];
    for (const [x, y, width, finished, expected] of cases) assert.equal(run(`swipeIntent(${x}, ${y}, ${width}, ${finished})`), expected, `${x},${y} on ${width}`);
  });

  test("the exit slide lasts 40 to 180 ms by the release velocity", () => {
    const run = rules();
    const cases = [
      [300, 20, 40], // a quick flick
      [300, 0, 180], // a slow release
      [100, 1, 100],
      [-120, -2, 60],
    ];
    for (const [remaining, velocity, expected] of cases) assert.equal(run(`swipeExitDuration(${remaining}, ${velocity})`), expected, `${remaining} at ${velocity}`);
  });
});
