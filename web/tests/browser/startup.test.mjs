// Start-up in Chromium: the handshake, its buffered events and its error section.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { WHOLE_SNAPSHOT, openPage, started } from "./harness.mjs";
import { productionOrigin } from "../support.mjs";

// What the page asks once it is ready comes after the handshake, not in it.
const handshake = (requests) => requests.filter((command) => command.op !== "quick_add_shortcut");

async function withPage(options, body) {
  const host = await openPage(options);
  try {
    await started(host);
    await body(host);
  } finally {
    await host.close();
  }
}

describe("the handshake", () => {
  // Events the host raises before the interface exists: state-like kinds keep
  // their newest detail, the others all of theirs in order, and kinds the
  // start-up does not buffer are gone.
  test("runs in order and replays what arrived before the interface", async () => {
    const handlers = {
      host_info: () => ({ platform: "linux", locale: "fr", presentation: "main", capabilities: {} }),
      snapshot: async (command, host) => {
        // The page pulls the announced revision afterwards; that answer pushes nothing.
        if (command.cursor) return { ...WHOLE_SNAPSHOT, revision: 6, cursor: { revision: 6, heads: {} } };
        await host.dispatch("orvel:snapshot", { revision: 5 });
        await host.dispatch("orvel:error", { message: "first" });
        await host.dispatch("orvel:update", { state: "idle" });
        await host.dispatch("orvel:sync", { lists: [] });
        await host.dispatch("orvel:voice", { state: "recording" });
        await host.dispatch("orvel:snapshot", { revision: 6 });
        await host.dispatch("orvel:error", { message: "second" });
        return WHOLE_SNAPSHOT;
      },
    };
    await withPage({ handlers, timezoneId: "Europe/Oslo" }, async ({ page, requests }) => {
      const timeline = await page.evaluate(() => window.__timeline);
      assert.deepEqual(timeline, [
        "locale fr",
        "ui.js",
        'orvel:snapshot {"revision":6}',
        'orvel:sync {"lists":[]}',
        'orvel:error {"message":"first"}',
        'orvel:voice {"state":"recording"}',
        'orvel:error {"message":"second"}',
        'orvel:ready {"privatePairLaunch":false}',
      ]);
      assert.deepEqual(handshake(requests), [
        { op: "host_info" },
        { op: "snapshot" },
        { op: "timezone", timezone: "Europe/Oslo" },
        { op: "host_ready", locale: "fr", localeExplicit: false },
        { op: "snapshot", cursor: { revision: 3, heads: {} } },
      ]);
      const bootstrap = await page.evaluate(() => window.orvelBootstrap);
      assert.equal(bootstrap.snapshot.timezone, "Europe/Oslo");
      assert.equal(bootstrap.hostInfo.reducedMotion, false);
      const body = await page.evaluate(() => ({ inert: document.body.inert, busy: document.body.getAttribute("aria-busy") }));
      assert.deepEqual(body, { inert: false, busy: null });
      assert.equal(await page.evaluate(() => document.documentElement.lang), "fr");
    });
  });

  test("the ready order: the host hears host_ready only after the interface took the events", async () => {
    let seen = null;
    const handlers = {
      host_ready: async (_, host) => {
        seen = await host.page.evaluate(() => [...window.__timeline]);
        return { privatePairLaunch: true };
      },
      snapshot: async (_, host) => {
        await host.dispatch("orvel:accessibility", { reducedMotion: true });
        return WHOLE_SNAPSHOT;
      },
    };
    await withPage({ handlers }, async ({ page }) => {
      assert.deepEqual(seen, ["locale en-GB", "ui.js", 'orvel:accessibility {"reducedMotion":true}']);
      const timeline = await page.evaluate(() => window.__timeline);
      assert.equal(timeline.at(-1), 'orvel:ready {"privatePairLaunch":true}');
    });
  });

  test("sends no time-zone change when the zones already agree", async () => {
    await withPage({ timezoneId: "UTC" }, async ({ requests }) => {
      assert.deepEqual(
        handshake(requests).map((command) => command.op),
        ["host_info", "snapshot", "host_ready"],
      );
    });
  });

  test("a language chosen in the page stays, and the host is told it was chosen", async () => {
    const handlers = { host_info: () => ({ platform: "linux", locale: "fr", presentation: "main" }) };
    const init = ['localStorage.getItem("orvel.locale") || localStorage.setItem("orvel.locale", "de")'];
    await withPage({ handlers, init }, async ({ page, requests }) => {
      assert.deepEqual(handshake(requests).at(-1), { op: "host_ready", locale: "de", localeExplicit: true });
      assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
    });
  });
});

describe("the start-up error section", () => {
  async function expectError(options, paragraph) {
    await withPage(options, async ({ page, requests }) => {
      const section = page.locator("#startup-error");
      assert.equal(await section.getAttribute("role"), "alert");
      assert.equal(await section.getAttribute("class"), "app stack");
      assert.equal(await section.locator("p").textContent(), paragraph);
      const help = section.locator("a");
      assert.equal(await help.textContent(), "Help opening Orvel");
      assert.equal(await help.getAttribute("href"), `${productionOrigin}/en/help#saving`);
      assert.equal(await help.getAttribute("target"), "_blank");
      assert.equal(await help.getAttribute("rel"), "noopener");
      assert.ok(!requests.some((command) => command.op === "host_ready"), "the host is never told the page is ready");
      const state = await page.evaluate(() => ({
        body: document.body.inert,
        busy: document.body.hasAttribute("aria-busy"),
        regions: ["main.app", "#entry-position", "#search-panel"].map((selector) => document.querySelector(selector).inert),
        first: document.body.firstElementChild.id,
      }));
      assert.deepEqual(state, { body: false, busy: false, regions: [true, true, true], first: "startup-error" });

      await section.getByRole("button", { name: "Dismiss" }).click();
      assert.equal(await section.getAttribute("role"), null);
      assert.equal(await section.locator("p").isVisible(), false);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Reload Orvel");
    });
  }

  const TROUBLE = "Orvel could not open your tasks. Try reloading. If it still cannot open, follow the help guide. Do not clear your saved data.";

  test("when the interface script is missing", async () => {
    await expectError({ files: { "/ui.js": null } }, TROUBLE);
  });

  test("when the interface script does not finish starting", async () => {
    await expectError({ files: { "/ui.js": "window.partlyLoaded = true;\n" } }, TROUBLE);
  });

  test("when the host refuses a start-up request", async () => {
    const handlers = {
      timezone: () => {
        throw new Error("Choose a valid time zone.");
      },
    };
    await expectError({ handlers, timezoneId: "Asia/Tokyo" }, TROUBLE);
  });

  test("when the web view lacks popovers", async () => {
    await expectError(
      { init: ["delete HTMLElement.prototype.showPopover"] },
      "Update your browser or your device’s system software, then open Orvel again.",
    );
  });

  test("the reload button starts the page again", async () => {
    await withPage({ files: { "/ui.js": null } }, async ({ page, served }) => {
      const loads = served.filter((path) => path === "/index.html").length;
      await Promise.all([page.waitForEvent("load"), page.getByRole("button", { name: "Reload Orvel" }).click()]);
      assert.equal(served.filter((path) => path === "/index.html").length, loads + 1);
    });
  });
});

describe("the page's confinement", () => {
  test("scripts run only from served files and nothing reaches the network", async () => {
    await withPage({}, async ({ page, errors }) => {
      const result = await page.evaluate(async () => {
        const script = document.createElement("script");
        script.textContent = "window.inlineRan = true;";
        document.body.append(script);
        let fetched = "allowed";
        try {
          await fetch("https://orvel.app/");
        } catch {
          fetched = "refused";
        }
        return { inline: window.inlineRan === true, fetched };
      });
      assert.deepEqual(result, { inline: false, fetched: "refused" });
      assert.deepEqual(errors, []);
    });
  });
});
