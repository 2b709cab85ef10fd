// The entry dock and an on-screen keyboard, with touch emulated in Chromium
// and the visual viewport played by the test: putting the keyboard away
// closes the entry, keeping its draft; zooming or leaving the editor does not.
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

function withTouchPage(body) {
  const workspace = stubWorkspace({ now: NOW });
  const options = { fixedTime: NOW, hasTouch: true, viewport: { width: 400, height: 800 }, init: [FAKE_VIEWPORT], handlers: workspace.handlers };
  return withStartedPage(options, (host) => body({ ...host, workspace }));
}

const keyboard = (page, height) => page.evaluate((h) => window.__viewport({ height: h }), height);

describe("an on-screen keyboard and the entry dock", () => {
  test("putting the keyboard away closes the entry and keeps the draft", async () => {
    await withTouchPage(async ({ page, workspace }) => {
      assert.equal(await page.evaluate(() => matchMedia("(pointer: coarse)").matches), true);
      await page.click("#open-entry");
      await page.waitForFunction(() => entryOpen && document.activeElement?.closest("#task-title"));
      await page.keyboard.type("Call the plumber");
      await keyboard(page, 450);
      await page.waitForFunction(() => document.getElementById("entry-position").classList.contains("keyboard-open"));
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--keyboard-offset")), "350px");
      await keyboard(page, null);
      await page.waitForFunction(() => !entryOpen);
      assert.equal(await page.evaluate(() => document.getElementById("entry-position").classList.contains("keyboard-open")), false);
      await page.waitForFunction(() => draftOriginal?.title === "Call the plumber");
      assert.equal(workspace.state.drafts.at(-1).title, "Call the plumber");
    });
  });

  const KEPT = [
    ["zooming in while the keyboard is up", (page) => page.evaluate(() => window.__viewport({ scale: 2 }))],
    ["focus moving into a choice list", (page) => page.evaluate(() => showRepeatListbox())],
  ];
  for (const [name, interfere] of KEPT) {
    test(`the entry stays open after ${name}`, async () => {
      await withTouchPage(async ({ page }) => {
        await page.click("#open-entry");
        await page.waitForFunction(() => entryOpen && document.activeElement?.closest("#task-title"));
        await page.keyboard.type("Keep me");
        await keyboard(page, 450);
        await interfere(page);
        await keyboard(page, null);
        // Once the tracking is dropped no dismissal can follow.
        await page.waitForFunction(() => keyboardTracking === null && !keyboardDismissTimer);
        assert.equal(await page.evaluate(() => entryOpen), true);
      });
    });
  }
});
