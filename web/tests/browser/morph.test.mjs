// The entry dock's morph in Chromium: opening scales the card layer up from
// the pill at once, closing waits a moment, closing mid-way carries on from
// the size on screen, and reduced motion switches without motion.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { stubWorkspace } from "./workspace-stub.mjs";

const NOW = Date.parse("2026-12-16T12:00:00Z");

function withDock(reducedMotion, body) {
  const workspace = stubWorkspace({ now: NOW });
  return withStartedPage({ reducedMotion, handlers: workspace.handlers }, body);
}

// The card layer's running morph: its timing and first keyframe.
const cardMorph = () => {
  const animation = document.getElementById("entry-card-surface").getAnimations().find((a) => a.id === "entry-surface");
  if (!animation) return null;
  const [first] = animation.effect.getKeyframes();
  const timing = animation.effect.getTiming();
  return { delay: timing.delay, duration: timing.duration, opacity: Number(first.opacity), transform: first.transform };
};

describe("the entry dock's morph", () => {
  test("opening grows the card from the pill at once; closing starts after a moment", async () => {
    await withDock("no-preference", async ({ page }) => {
      // Every morph of the card layer as it starts, however short it runs.
      await page.evaluate(() => {
        window.__morphs = [];
        window.__fades = [];
        const animate = Element.prototype.animate;
        Element.prototype.animate = function (frames, timing) {
          if (this.id === "entry-card-surface") window.__morphs.push({ delay: timing.delay, duration: timing.duration, opacity: Number(frames[0].opacity), transform: frames[0].transform });
          if (timing?.id === "entry-content") window.__fades.push({ part: this.id, delay: timing.delay ?? 0, duration: timing.duration, to: Number(frames[1].opacity) });
          return animate.call(this, frames, timing);
        };
      });
      await page.click("#open-entry");
      await page.waitForFunction(() => window.__morphs.length === 1);
      const [opening] = await page.evaluate(() => window.__morphs);
      assert.deepEqual([opening.delay, opening.duration, opening.opacity], [0, 180, 0]);
      assert.match(opening.transform, /^scale\(0\.\d+, 0\.\d+\)$/, "the card starts at the pill's size");
      assert.deepEqual(await page.evaluate(() => window.__fades), [
        { part: "entry-actions", delay: 0, duration: 80, to: 0 },
        { part: "composer-home", delay: 180, duration: 80, to: 1 },
      ], "the composer fades in once the card has grown");

      assert.equal(await page.evaluate(() => orvelTest.dismiss()), true);
      await page.waitForFunction(() => window.__morphs.length === 2);
      const closing = await page.evaluate(() => window.__morphs[1]);
      assert.equal(closing.delay, 60);
      assert.equal(closing.duration, 180);
      assert.ok(closing.opacity > 0, "the card fades out from where it is");
      assert.deepEqual((await page.evaluate(() => window.__fades)).slice(2), [
        { part: "composer-home", delay: 0, duration: 80, to: 0 },
        { part: "entry-actions", delay: 240, duration: 80, to: 1 },
      ]);
    });
  });

  test("closing mid-way carries on from the size and fade on screen", async () => {
    await withDock("no-preference", async ({ page }) => {
      // The opening morph is held from its start, so a loaded machine cannot
      // let it finish before it is looked at.
      await page.evaluate(() => {
        const animate = Element.prototype.animate;
        Element.prototype.animate = function (...args) {
          const animation = animate.apply(this, args);
          if (this.id === "entry-card-surface") {
            animation.pause();
            Element.prototype.animate = animate;
          }
          return animation;
        };
      });
      await page.click("#open-entry");
      await page.waitForFunction(() => document.getElementById("entry-card-surface").getAnimations().length > 0);
      await page.evaluate(() => {
        const animation = document.getElementById("entry-card-surface").getAnimations()[0];
        animation.currentTime = 90;
        document.getElementById("entry-dock").classList.remove("open");
        orvelTest.render("entry-surface");
      });
      const closing = await page.evaluate(cardMorph);
      assert.ok(closing.opacity > 0 && closing.opacity < 1, `the fade starts where it was (${closing.opacity})`);
      assert.equal(closing.duration, 180);
    });
  });

  test("with reduced motion the dock switches without motion", async () => {
    await withDock("reduce", async ({ page }) => {
      await page.click("#open-entry");
      await page.waitForFunction(() => document.getElementById("entry-dock").classList.contains("open"));
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.equal(await page.evaluate(cardMorph), null);
    });
  });
});
