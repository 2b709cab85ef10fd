import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { sharedRules } from "../support.mjs";

const run = sharedRules();

describe("the visual viewport on touch screens", () => {
  test("an on-screen keyboard is inferred from the inset only when the page is not zoomed", () => {
    // Window 800 px high: the threshold is max(120, 15 % of 800) = 120 px.
    const cases = [
      [undefined, 800, { height: 800, offsetTop: 0, scale: 1 }, false],
      [undefined, 800, { height: 680, offsetTop: 0, scale: 1 }, false], // exactly the threshold
      [undefined, 800, { height: 679, offsetTop: 0, scale: 1 }, true],
      [undefined, 800, { height: 500, offsetTop: 200, scale: 1 }, false], // scrolled, not covered
      [undefined, 800, { height: 400, offsetTop: 0, scale: 1.5 }, false], // zoomed in
      [undefined, 800, { height: 400, offsetTop: 0, scale: 1.005 }, true],
      [undefined, 1200, { height: 1030, offsetTop: 0, scale: 1 }, false], // 170 px of 180
      [undefined, 1200, { height: 1010, offsetTop: 0, scale: 1 }, true],
      [true, 800, { height: 800, offsetTop: 0, scale: 1 }, true], // the host's word holds
      [false, 800, { height: 300, offsetTop: 0, scale: 1 }, false],
    ];
    for (const [host, windowHeight, viewport, open] of cases) {
      assert.equal(run(`keyboardOpen(${JSON.stringify(host)}, ${windowHeight}, ${JSON.stringify(viewport)})`), open, JSON.stringify([host, windowHeight, viewport]));
    }
    assert.equal(run(`keyboardInset(800, { height: 900, offsetTop: 0 })`), 0);
  });

  test("the Settings sheet is centred between the side insets, at most 600 px wide, with its room capped and never negative", () => {
    const cases = [
      [{ left: 0, right: 0, top: 0 }, { left: 0, top: 0, width: 390, height: 844 }, { left: 0, width: 390, room: 758 }],
      [{ left: 44, right: 34, top: 0 }, { left: 0, top: 0, width: 844, height: 390 }, { left: 127, width: 600, room: 376 }],
      [{ left: 0, right: 0, top: 47 }, { left: 10, top: 0, width: 1000, height: 700 }, { left: 210, width: 600, room: 639 }],
      [{ left: 0, right: 0, top: 20 }, { left: 0, top: 0, width: 300, height: 30 }, { left: 0, width: 300, room: 0 }],
      [{ left: 200, right: 200, top: 0 }, { left: 0, top: 0, width: 300, height: 400 }, { left: 200, width: 0, room: 386 }],
    ];
    for (const [insets, box, expected] of cases) {
      assert.deepEqual(run(`settingsSheetBounds(${JSON.stringify(insets)}, ${JSON.stringify(box)})`), expected, JSON.stringify([insets, box]));
    }
  });
});
