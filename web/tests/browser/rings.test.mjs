// Progress rings and the subtask sound in Chromium against the stand-in
// workspace: a ticked subtask moves the ring rather than jumping (unless
// motion is reduced), a move cut short by a re-render carries on from the
// value on screen, and the sound goes up for a tick and down for an untick.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { LIST, stubWorkspace } from "./workspace-stub.mjs";

const NOW = Date.parse("2026-12-16T12:00:00Z");

function withShopping(reducedMotion, body) {
  const workspace = stubWorkspace({
    now: NOW,
    tasks: [{ id: "Shop", listId: LIST, title: "Shop", description: "- [ ] milk\n- [x] eggs\n- [ ] bread", due: NOW, repeat: "none", alarm: "on", timezone: "UTC", pinned: false, cancelled: false, completedAt: null, order: 0, notificationSequenceBase: 0 }],
  });
  const options = { fixedTime: NOW, reducedMotion, handlers: workspace.handlers };
  return withStartedPage(options, async (host) => {
    await host.page.evaluate(() => {
      window.__sounds = [];
      orvelTest.observe("sound", (sound) => window.__sounds.push(sound));
      // Every ring move as it starts, however short it runs on a loaded machine.
      window.__ringMoves = 0;
      const animate = Element.prototype.animate;
      Element.prototype.animate = function (frames, timing) {
        if (this.classList?.contains("ring-value") && timing?.id === "ring-progress") window.__ringMoves += 1;
        return animate.call(this, frames, timing);
      };
    });
    await body(host);
  });
}

const ring = () => {
  const value = document.querySelector("li.task .ring-value");
  return { target: value.style.strokeDasharray, moving: window.__ringMoves };
};

describe("progress rings", () => {
  test("ticking a subtask moves the ring to its new value and sounds up; unticking sounds down", async () => {
    await withShopping("no-preference", async ({ page }) => {
      await page.locator("li.task .subtask-toggle").first().click();
      await page.waitForFunction(() => document.querySelector("li.task .completion").dataset.progress === String(2 / 3));
      const moved = await page.evaluate(ring);
      assert.match(moved.target, /^66\.66\d*,? 100$/);
      assert.equal(moved.moving, 1, "the ring moves rather than jumps");
      assert.deepEqual(await page.evaluate(() => window.__sounds), ["prepare", 1]);

      await page.locator("li.task .subtask-toggle").nth(1).click();
      await page.waitForFunction(() => document.querySelector("li.task .completion").dataset.progress === String(1 / 3));
      assert.deepEqual(await page.evaluate(() => window.__sounds), ["prepare", 1, "prepare", -1]);
    });
  });

  test("with reduced motion the ring takes its value at once", async () => {
    await withShopping("reduce", async ({ page }) => {
      await page.locator("li.task .subtask-toggle").first().click();
      await page.waitForFunction(() => document.querySelector("li.task .completion").dataset.progress === String(2 / 3));
      assert.equal((await page.evaluate(ring)).moving, 0);
    });
  });

  test("a move cut short carries on from the painted value over the time it had left", async () => {
    await withShopping("no-preference", async ({ page }) => {
      const result = await page.evaluate(() => {
        const label = document.querySelector("li.task .completion");
        const value = label.querySelector(".ring-value");
        const before = orvelTest.ring(label);
        value.style.strokeDasharray = "100 100";
        orvelTest.ring(label, before);
        const running = value.getAnimations()[0];
        running.currentTime = 130;
        const middle = orvelTest.ring(label);
        orvelTest.ring(label, middle);
        const resumed = value.getAnimations().filter((animation) => animation.id === "ring-progress");
        return {
          from: before.painted,
          painted: middle.painted,
          remaining: middle.remaining,
          resumed: resumed.length,
          duration: resumed[0]?.effect.getComputedTiming().duration,
        };
      });
      assert.ok(result.painted > result.from && result.painted < 100, `painted mid-way (${result.painted})`);
      assert.ok(result.remaining > 0 && result.remaining <= 130, `the time left (${result.remaining})`);
      assert.equal(result.resumed, 1);
      assert.ok(Math.abs(result.duration - result.remaining) < 1, "the new move takes the time the old one had left");
    });
  });
});
