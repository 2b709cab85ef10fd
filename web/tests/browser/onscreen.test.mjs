// Touch screens in Chromium, the visual viewport played by the test: putting
// an on-screen keyboard away closes the entry, keeping its draft (zooming or
// leaving the editor does not), and Settings is a sheet clear of the insets.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { stubWorkspace } from "./workspace-stub.mjs";

const NOW = Date.parse("2026-12-16T12:00:00Z");

// A visual viewport whose size the test sets; resize events as the browser's.
const FAKE_VIEWPORT = `(() => {
  const viewport = new EventTarget();
  Object.assign(viewport, { offsetLeft: 0, offsetTop: 0, pageLeft: 0, pageTop: 0, scale: 1 });
  Object.defineProperty(viewport, "width", { get: () => innerWidth });
  let height = null;
  Object.defineProperty(viewport, "height", { get: () => height ?? innerHeight });
  window.__viewport = (changes) => {
    if ("height" in changes) height = changes.height;
    if ("scale" in changes) viewport.scale = changes.scale;
    viewport.dispatchEvent(new Event("resize"));
  };
  Object.defineProperty(window, "visualViewport", { get: () => viewport, configurable: true });
})();`;

function withTouchPage(body, { hasTouch = true, viewport = { width: 400, height: 800 } } = {}) {
  const workspace = stubWorkspace({ now: NOW });
  const options = { fixedTime: NOW, hasTouch, viewport, init: [FAKE_VIEWPORT], handlers: workspace.handlers };
  return withStartedPage(options, (host) => body({ ...host, workspace }));
}

const keyboard = (page, height) => page.evaluate((h) => window.__viewport({ height: h }), height);

describe("touch screens: the on-screen keyboard and the Settings sheet", () => {
  test("putting the keyboard away closes the entry and keeps the draft", async () => {
    await withTouchPage(async ({ page, workspace }) => {
      assert.equal(await page.evaluate(() => matchMedia("(pointer: coarse)").matches), true);
      await page.click("#open-entry");
      await page.waitForFunction(() => orvelTest.probe().entryOpen && document.activeElement?.closest("#task-title"));
      await page.keyboard.type("Call the plumber");
      await keyboard(page, 450);
      await page.waitForFunction(() => document.getElementById("entry-position").classList.contains("keyboard-open"));
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--keyboard-offset")), "350px");
      await keyboard(page, null);
      await page.waitForFunction(() => !orvelTest.probe().entryOpen);
      assert.equal(await page.evaluate(() => document.getElementById("entry-position").classList.contains("keyboard-open")), false);
      await page.waitForFunction(() => orvelTest.probe().draftOriginal?.title === "Call the plumber");
      assert.equal(workspace.state.drafts.at(-1).title, "Call the plumber");
    });
  });

  const KEPT = [
    ["zooming in while the keyboard is up", (page) => page.evaluate(() => window.__viewport({ scale: 2 }))],
    ["focus moving into a choice list", (page) => page.evaluate(() => document.getElementById("repeat-toggle").click())],
  ];
  for (const [name, interfere] of KEPT) {
    test(`the entry stays open after ${name}`, async () => {
      await withTouchPage(async ({ page }) => {
        await page.click("#open-entry");
        await page.waitForFunction(() => orvelTest.probe().entryOpen && document.activeElement?.closest("#task-title"));
        await page.keyboard.type("Keep me");
        await keyboard(page, 450);
        await interfere(page);
        await keyboard(page, null);
        // Once the tracking is dropped no dismissal can follow.
        await page.waitForFunction(() => !orvelTest.probe().keyboardWatched);
        assert.equal(await page.evaluate(() => orvelTest.probe().entryOpen), true);
      });
    });
  }

  const SHEETS = [
    { name: "on a touch screen Settings is a sheet at most 600 px wide, centred, with its room below the top", hasTouch: true, rect: { left: 200, width: 600 }, maxHeight: "686px" },
    { name: "with a fine pointer Settings keeps its own place", hasTouch: false, rect: null, maxHeight: "" },
  ];
  for (const { name, hasTouch, rect, maxHeight } of SHEETS) {
    test(name, async () => {
      await withTouchPage(
        async ({ page }) => {
          await page.evaluate(() => orvelTest.openSettings());
          await page.waitForFunction(() => document.getElementById("settings-menu").open);
          const shown = await page.evaluate(() => {
            const menu = document.getElementById("settings-menu");
            const box = menu.getBoundingClientRect();
            return { left: box.left, width: box.width, maxHeight: menu.style.maxHeight };
          });
          assert.equal(shown.maxHeight, maxHeight);
          if (rect) assert.deepEqual({ left: shown.left, width: shown.width }, rect);
          else assert.ok(shown.width <= 420, `the menu keeps its width: ${shown.width}`);
        },
        { hasTouch, viewport: { width: 1000, height: 700 } },
      );
    });
  }
});
