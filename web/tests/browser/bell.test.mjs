// The reminders switch in the composer, in Chromium: switching reminders on
// swings the bell's clapper once (never with reduced motion), switching them
// off draws the struck-through bell without its separate clapper. On a host
// with notifications, switching a reminder on asks to send them.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { stubWorkspace } from "./workspace-stub.mjs";

const bell = () => {
  const toggle = document.getElementById("alarm-mode");
  const clapper = toggle.querySelector(".bell-clapper");
  const swing = window.__swings.at(-1) ?? null;
  return {
    pressed: toggle.getAttribute("aria-pressed"),
    icon: toggle.querySelector("use").getAttribute("href"),
    clapper: getComputedStyle(clapper).display !== "none",
    swing: swing ? { duration: swing.timing.duration, id: swing.timing.id, angles: swing.frames.map((frame) => frame.transform) } : null,
  };
};

describe("the reminders switch", () => {
  for (const reducedMotion of ["no-preference", "reduce"]) {
    test(`off, then on again, with motion ${reducedMotion}`, async () => {
      await withStartedPage({ reducedMotion, handlers: stubWorkspace({}).handlers }, async ({ page }) => {
        // Every swing as it starts, however short it runs on a loaded machine.
        await page.evaluate(() => {
          window.__swings = [];
          const animate = Element.prototype.animate;
          Element.prototype.animate = function (frames, timing) {
            if (this.classList?.contains("bell-clapper")) window.__swings.push({ frames, timing });
            return animate.call(this, frames, timing);
          };
        });
        await page.click("#open-entry");
        await page.click("#alarm-mode");
        assert.deepEqual(await page.evaluate(bell), { pressed: "false", icon: "#bell-off-icon", clapper: false, swing: null });
        await page.click("#alarm-mode");
        const on = await page.evaluate(bell);
        assert.deepEqual([on.pressed, on.icon, on.clapper], ["true", "#bell-body-icon", true]);
        if (reducedMotion === "reduce") assert.equal(on.swing, null);
        else {
          assert.deepEqual([on.swing.duration, on.swing.id], [460, "alarm-bell"]);
          assert.deepEqual(on.swing.angles, [0, 25, -22, 18, -14, 9, -5, 0].map((angle) => `rotate(${angle}deg)`));
        }
      });
    });
  }

  test("switching a reminder on asks the host to send notifications", async () => {
    const workspace = stubWorkspace({});
    const handlers = {
      ...workspace.handlers,
      host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "main", capabilities: { notifications: true } }),
      notifications: (command) => ({ enabled: command.enabled ?? false, permission: "default" }),
    };
    await withStartedPage({ handlers }, async ({ page, requests }) => {
      await page.click("#open-entry");
      await page.click("#alarm-mode");
      assert.deepEqual(requests.filter((r) => r.op === "notifications" && "enabled" in r), []);
      await page.click("#alarm-mode");
      await page.waitForFunction(() => document.getElementById("notifications").getAttribute("aria-pressed") === "true");
      assert.deepEqual(requests.filter((r) => r.op === "notifications" && "enabled" in r).map((r) => r.enabled), [true]);
    });
  });
});
