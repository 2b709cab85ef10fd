// The completion artwork: a cleared day folds today's completions into a
// scene drawn from the seed; with a fixed seed and clock it matches the saved
// picture. ORVEL_UPDATE_REFERENCES=1 saves a new reference instead.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { screenshot, withStartedPage } from "./harness.mjs";
import { stubWorkspace } from "./workspace-stub.mjs";

const REFERENCE = join(import.meta.dirname, "reference", "completion-art.png");
const NOW = Date.UTC(2026, 11, 18, 15, 0);
// Every four-byte random draw gives this seed; UUIDs are drawn elsewhere.
const FIXED_SEED = `(() => {
  const draw = crypto.getRandomValues.bind(crypto);
  crypto.getRandomValues = (array) => (array instanceof Uint32Array && array.length === 1 ? ((array[0] = 7), array) : draw(array));
})();`;

function clearedDay() {
  const task = (i, completedAt) => ({
    id: `done-${i}`, listId: i === 1 ? "list-2" : "list-1", title: ["Water the fern", "Post the parcel", "Call the garage"][i], description: "",
    due: NOW - 3600_000, repeat: "none", alarm: "off", timezone: "Europe/London", pinned: false, cancelled: false,
    completedAt, order: i, notificationSequenceBase: 0,
  });
  const lists = [
    { id: "list-1", name: "Home", colour: "#0f936a", visible: true },
    { id: "list-2", name: "Errands", colour: "#a549e1", visible: true },
  ];
  return stubWorkspace({ now: NOW, lists, tasks: [task(0, NOW - 600_000), task(1, NOW - 500_000), task(2, NOW - 400_000)] });
}

// Compares two PNG files in the browser: the share of pixels whose channels
// differ by more than the tolerance.
async function pixelDifference(context, a, b) {
  const page = await context.newPage();
  try {
    return await page.evaluate(
      async ([left, right]) => {
        const load = (data) => new Promise((resolve, reject) => Object.assign(new Image(), { onload() { resolve(this); }, onerror: reject, src: `data:image/png;base64,${data}` }));
        const [x, y] = await Promise.all([load(left), load(right)]);
        if (x.width !== y.width || x.height !== y.height) return 1;
        const pixels = (image) => {
          const canvas = Object.assign(document.createElement("canvas"), { width: image.width, height: image.height });
          const context = canvas.getContext("2d");
          context.drawImage(image, 0, 0);
          return context.getImageData(0, 0, image.width, image.height).data;
        };
        const p = pixels(x);
        const q = pixels(y);
        let differing = 0;
        for (let i = 0; i < p.length; i += 4) if ([0, 1, 2, 3].some((c) => Math.abs(p[i + c] - q[i + c]) > 24)) differing += 1;
        return differing / (p.length / 4);
      },
      [readFileSync(a).toString("base64"), readFileSync(b).toString("base64")],
    );
  } finally {
    await page.close();
  }
}

describe("the completion artwork", () => {
  test("a cleared day folds its completions into the seeded scene, which matches the saved picture", async () => {
    const options = { handlers: clearedDay().handlers, init: [FIXED_SEED], fixedTime: NOW, timezoneId: "Europe/London", reducedMotion: "reduce" };
    await withStartedPage(options, async (host) => {
      const { page, context } = host;
      await page.waitForSelector('#completion-art[data-art-state="resting"]');
      const state = await page.evaluate(() => ({ ...orvelTest.probe().art, owned: orvelTest.probe().artOwned, inert: document.querySelector('[data-task-group="completedToday"]').inert }));
      assert.equal(state.seed, 7);
      assert.equal(state.season, "winter");
      assert.equal(state.records, 3);
      assert.equal(state.owned, true);
      assert.equal(state.inert, true, "the rows behind the scene are out of reach");
      const restore = page.locator("#completion-art .orvel-completion-art-restore");
      assert.equal(await restore.getAttribute("aria-label"), "Show completed tasks");
      await screenshot(host, "completion-art-page.png");
      const artPath = join(process.env.ORVEL_WEB_ARTIFACTS ?? "/tmp", "completion-art.png");
      await page.locator("#completion-art").screenshot({ path: artPath });
      if (process.env.ORVEL_UPDATE_REFERENCES === "1" || !existsSync(REFERENCE)) {
        writeFileSync(REFERENCE, readFileSync(artPath));
        assert.ok(process.env.ORVEL_UPDATE_REFERENCES === "1", "no reference picture yet: one was saved, look at it and commit it");
      }
      const difference = await pixelDifference(context, artPath, REFERENCE);
      assert.ok(difference < 0.01, `the scene differs from the reference in ${(difference * 100).toFixed(2)} % of its pixels`);

      // Unfolding shows the rows again; the same completions keep them shown.
      await restore.focus();
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => !orvelTest.probe().artOwned);
      assert.equal(await page.evaluate(() => document.activeElement.closest("li.task") !== null), true, "focus goes back to the rows");
      await page.evaluate(() => orvelTest.render("tasks"));
      assert.equal(await page.evaluate(() => orvelTest.probe().artOwned), false, "the unfolded cycle is remembered");
    });
  });

  test("a new completion after unfolding draws a new scene; an unfinished task due today keeps the rows", async () => {
    const workspace = clearedDay();
    const done = workspace.state.tasks[0];
    workspace.state.tasks.push({ ...done, id: "open-1", title: "Sweep", completedAt: null, order: 9 });
    workspace.state.tasks.push({ ...done, id: "open-2", title: "Dust", completedAt: null, order: 10, due: NOW + 86400_000 });
    await withStartedPage({ handlers: workspace.handlers, fixedTime: NOW, timezoneId: "Europe/London", reducedMotion: "reduce" }, async ({ page }) => {
      assert.equal(await page.evaluate(() => orvelTest.probe().artOwned), false, "an unfinished task due today keeps the rows");
      await page.locator("#task-scroll li.task", { hasText: "Sweep" }).locator(".completion").click();
      await page.waitForFunction(() => orvelTest.probe().artOwned, null, { timeout: 20_000 });
      const first = await page.evaluate(() => orvelTest.probe().art.cycle);
      await page.evaluate(() => orvelTest.art("restore", "keyboard"));
      await page.waitForFunction(() => !orvelTest.probe().artOwned);
      await page.locator("#task-scroll li.task", { hasText: "Dust" }).locator(".completion").click();
      await page.waitForFunction(() => orvelTest.probe().artOwned, null, { timeout: 20_000 });
      const next = await page.evaluate(() => orvelTest.probe().art);
      assert.notEqual(next.cycle, first);
      assert.equal(next.records, 5);
    });
  });
  test("at rest the scene follows the device's tilt up to 6 px, and pauses while the host reports it hidden", async () => {
    const GRANTS = `DeviceOrientationEvent.requestPermission = async () => "granted";`;
    await withStartedPage({ handlers: clearedDay().handlers, init: [GRANTS], fixedTime: NOW, timezoneId: "Europe/London" }, async ({ page, dispatch }) => {
      await page.waitForSelector('#completion-art[data-art-state="resting"]', { timeout: 20_000 });
      // Chromium, like the desktop web view, asks before it reports orientation.
      const enable = page.locator("#completion-art .orvel-completion-art-motion button");
      await enable.click();
      await enable.waitFor({ state: "detached" });
      // The first sample is the rest position; 30 degrees forward would move
      // the scene 9 px, held at 6.
      await page.evaluate(() => dispatchEvent(new DeviceOrientationEvent("deviceorientation", { alpha: 0, beta: 0, gamma: 0 })));
      await page.waitForFunction(
        () => {
          dispatchEvent(new DeviceOrientationEvent("deviceorientation", { alpha: 0, beta: 30, gamma: 0 }));
          const now = orvelTest.probe().art.tilt;
          return now && Math.abs(now.x) < 0.01 && Math.abs(now.y - 6) < 0.05;
        },
        null,
        { polling: 40, timeout: 20_000 },
      );
      assert.match(await page.evaluate(() => document.querySelector("#completion-art .reward-scene").style.translate), /^0px 5\.9[5-9]\d*px|^0px 6px$/);
      await dispatch("orvel:artwork-visibility", { active: false });
      const hidden = await page.evaluate(() => orvelTest.probe().art);
      assert.equal(hidden.tilt, false);
      assert.ok(hidden.animations.length > 0 && hidden.animations.every((state) => state === "paused"), `the breeze pauses: ${hidden.animations}`);
      assert.equal(await page.evaluate(() => document.querySelector("#completion-art .reward-scene").style.translate), "");
      await dispatch("orvel:artwork-visibility", { active: true });
      const shown = await page.evaluate(() => orvelTest.probe().art);
      assert.deepEqual(shown.tilt, { x: 0, y: 0 }, "tilt starts again from a new rest position");
      assert.ok(shown.animations.every((state) => state === "running"), `the breeze sways again: ${shown.animations}`);
      // The host's switch to reduced motion stills the scene.
      await dispatch("orvel:accessibility", { reducedMotion: true });
      await page.waitForFunction(() => orvelTest.probe().art.animations.length === 0);
      assert.deepEqual(await page.evaluate(() => [orvelTest.probe().art.state, orvelTest.probe().art.tilt]), ["resting", false]);
    });
  });

  test("where orientation needs a permission, a refusal says tilt is unavailable until dismissed", async () => {
    const ASKS = `DeviceOrientationEvent.requestPermission = async () => "denied";`;
    await withStartedPage({ handlers: clearedDay().handlers, init: [ASKS], fixedTime: NOW, timezoneId: "Europe/London" }, async ({ page }) => {
      await page.waitForSelector('#completion-art[data-art-state="resting"]', { timeout: 20_000 });
      const enable = page.locator("#completion-art .orvel-completion-art-motion button");
      assert.equal(await enable.textContent(), "Enable artwork tilt");
      await enable.click();
      const status = page.locator("#completion-art .orvel-completion-art-motion-status");
      await status.waitFor();
      assert.equal(await status.locator("span").textContent(), "Artwork tilt is unavailable. You can still move the artwork by touch.");
      assert.equal(await page.evaluate(() => orvelTest.probe().art.state), "resting", "pressing the control did not unfold the scene");
      await status.locator("button", { hasText: "Dismiss" }).click();
      await status.waitFor({ state: "detached" });
      // A new scene of the same artwork keeps it dismissed.
      await page.evaluate(() => {
        orvelTest.art("hide");
        orvelTest.render("tasks");
      });
      await page.waitForSelector('#completion-art[data-art-state="resting"]', { timeout: 20_000 });
      assert.equal(await page.locator("#completion-art :is(.orvel-completion-art-motion, .orvel-completion-art-motion-status)").count(), 0);
    });
  });
  test("a scene scrolled out of view stops swaying, and sways again once back in view", async () => {
    const workspace = clearedDay();
    const done = workspace.state.tasks[0];
    for (let i = 0; i < 30; i += 1) workspace.state.tasks.push({ ...done, id: `later-${i}`, title: `Later ${i}`, completedAt: null, order: 20 + i, due: NOW + (2 + i) * 86400_000 });
    await withStartedPage({ handlers: workspace.handlers, fixedTime: NOW, timezoneId: "Europe/London" }, async ({ page }) => {
      await page.waitForSelector('#completion-art[data-art-state="resting"]', { timeout: 20_000 });
      await page.waitForFunction(() => orvelTest.probe().art.animations.some((state) => state === "running"));
      await page.locator("#task-scroll li.task", { hasText: "Later 29" }).scrollIntoViewIfNeeded();
      await page.waitForFunction(() => orvelTest.probe().art.animations.every((state) => state === "paused"));
      assert.ok(await page.evaluate(() => document.getElementById("completion-art").getBoundingClientRect().bottom < 0), "the stage is above the window");
      await page.locator("#completion-art").scrollIntoViewIfNeeded();
      await page.waitForFunction(() => orvelTest.probe().art.animations.every((state) => state === "running"));
    });
  });
});
