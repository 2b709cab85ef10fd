// Settings in each window role, the notifications switch and the keyboard
// shortcuts help, against the stub host.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { stubWorkspace } from "./workspace-stub.mjs";

// Polls a condition on the test's side, as the page's requests arrive.
async function until(check, what) {
  for (let waited = 0; waited < 30_000; waited += 20) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.fail(`timed out waiting for ${what}`);
}

function host(presentation, capabilities, extra = {}) {
  const workspace = stubWorkspace({});
  return {
    handlers: {
      ...workspace.handlers,
      host_info: () => ({ platform: "linux", locale: "en-GB", presentation, capabilities }),
      open_panel: () => ({}),
      window_action: () => ({}),
      notifications: (command) => ({ enabled: command.enabled === true }),
      ...extra,
    },
  };
}

describe("Settings", () => {
  test("Ctrl+, in the main window asks the shell to open the panel window at the root menu", async () => {
    await withStartedPage(host("main", { detachedPanels: true }), async ({ page, requests }) => {
      await page.locator("body").click({ position: { x: 5, y: 5 } });
      await page.keyboard.press("Control+,");
      await until(() => requests.some((r) => r.op === "open_panel"), "open_panel");
      const opened = requests.filter((r) => r.op === "open_panel");
      assert.equal(opened.length, 1);
      assert.equal(opened[0].panel, "settings");
      assert.equal(await page.locator("#settings-menu[open]").count(), 0, "the main window shows no Settings of its own");
    });
  });

  test("the panel window opens the page the shell names, navigates, and closing asks the shell to close it", async () => {
    await withStartedPage(host("panel", { detachedPanels: true }), async ({ page, requests, dispatch }) => {
      await dispatch("orvel:open-panel", { panel: "lists" });
      await page.waitForSelector("#settings-menu[open]");
      assert.equal(await page.textContent("#settings-heading"), "Lists");
      assert.equal(await page.locator("#settings-lists").isVisible(), true);
      assert.equal(await page.locator("#settings-form").isHidden(), true);
      assert.equal(await page.getAttribute("body", "data-native-panel"), "lists");
      await page.click("#settings-back");
      assert.equal(await page.textContent("#settings-heading"), "Settings");
      assert.equal(await page.evaluate(() => document.activeElement.dataset.settingsTarget), "lists", "focus returns to the page just left");
      await page.click('[data-settings-target="reminders"]');
      assert.equal(await page.locator("#settings-form").isVisible(), true);
      assert.equal(await page.locator("#settings-back").isVisible(), true);
      for (const later of ["account", "updates"]) {
        await page.click("#settings-back");
        await page.click(`[data-settings-target="${later}"]`);
        assert.equal(await page.locator("#settings-form").isHidden(), true, later);
      }
      await page.click('#settings-menu [data-close="settings-menu"]');
      await page.waitForSelector("#settings-menu:not([open])", { state: "attached" });
      await until(() => requests.some((r) => r.op === "window_action"), "window_action");
      const closing = requests.filter((r) => r.op === "window_action");
      assert.deepEqual(closing.map((r) => r.action), ["close"]);
    });
  });

  test("the notifications switch follows the worker's answer and explains a refusal", async () => {
    let allowed = true;
    const options = host("main", { notifications: true }, { notifications: (command) => ({ enabled: command.enabled === true && allowed }) });
    await withStartedPage(options, async ({ page, requests }) => {
      await page.waitForFunction(() => document.getElementById("notifications").getAttribute("aria-pressed") === "false");
      assert.ok(requests.some((r) => r.op === "notifications" && !("enabled" in r)), "the state is asked when the page is ready");
      await page.evaluate(() => orvelTest.openSettings("reminders"));
      await page.click("#notifications");
      await page.waitForFunction(() => document.getElementById("notifications").getAttribute("aria-pressed") === "true");
      assert.equal(await page.textContent("#notifications"), "Disable notifications");
      await page.click("#notifications");
      await page.waitForFunction(() => document.getElementById("notifications").getAttribute("aria-pressed") === "false");
      allowed = false;
      await page.click("#notifications");
      await page.waitForFunction(() => document.getElementById("settings-error").textContent !== "");
      assert.equal(await page.textContent("#settings-error"), "Notifications are off. Check your system permissions if you want reminders.");
      assert.equal(await page.textContent("#notifications"), "Enable notifications");
    });
  });

  test("in the desktop host the help speaks of Linux, in a browser of browsers and macOS", async () => {
    const CASES = [
      {
        platform: "linux",
        hint: "Some desktop shortcuts, including Ctrl+N, may take priority. The on-screen buttons remain available.",
        key: "Ctrl",
        texts: ["Optional date suggestions work only in English. You can write tasks in any language and choose dates with the date picker. Dictation works only in English.", "Feedback is sent only when you choose Send feedback.", "Use Ctrl. Hold it for two seconds to reveal assigned shortcuts. Release it to hide them."],
      },
      {
        platform: "web",
        hint: "Some browser or system shortcuts, including Cmd/Ctrl+N, may take priority. The on-screen buttons remain available.",
        key: "Ctrl/Cmd",
        texts: ["Optional date suggestions work only in English. You can write tasks in any language and choose dates with the date picker. The iOS app uses your device's preferred language for dictation if on-device recognition supports it. Dictation on the web, Android, and desktop works only in English.", "Feedback is sent only when you choose Send feedback. Shaking never sends a report or changes a task.", "Use Ctrl, or Cmd on macOS. Hold it for two seconds to reveal assigned shortcuts. Release it to hide them."],
      },
    ];
    for (const { platform, hint, key, texts } of CASES) {
      const options = host("main", {});
      options.handlers.host_info = () => ({ platform, locale: "en-GB", presentation: "main", capabilities: {} });
      await withStartedPage(options, async ({ page }) => {
        await page.locator("body").click({ position: { x: 5, y: 5 } });
        await page.keyboard.press("?");
        await page.waitForSelector("#keyboard-shortcuts[open]");
        assert.equal(await page.locator("#keyboard-shortcut-list section").first().locator("p").textContent(), hint, platform);
        assert.equal(await page.locator("#keyboard-shortcut-list kbd").first().textContent(), key, platform);
        const shown = await page.evaluate(() => [...document.querySelectorAll("[data-i18n]")].map((element) => element.textContent));
        for (const text of texts) assert.ok(shown.includes(text), `${platform}: ${text}`);
      });
    }
  });

  test("? opens the keyboard shortcuts help outside text, and types a question mark inside it", async () => {
    await withStartedPage(host("main", {}), async ({ page }) => {
      await page.locator("body").click({ position: { x: 5, y: 5 } });
      await page.keyboard.press("?");
      await page.waitForSelector("#keyboard-shortcuts[open]");
      const sections = await page.locator("#keyboard-shortcut-list h3").allTextContents();
      assert.deepEqual(sections, ["New task", "Task list", "Outside text entry", "Editing", "General"]);
      assert.equal(await page.locator("#keyboard-shortcut-list dt").count(), 6 + 15 + 11 + 7 + 5);
      await page.keyboard.press("Escape");
      await page.waitForSelector("#keyboard-shortcuts:not([open])", { state: "attached" });
      await page.evaluate(() => orvelTest.prefer({ singleKeyShortcuts: false }));
      await page.keyboard.press("?");
      assert.equal(await page.locator("#keyboard-shortcuts[open]").count(), 0, "single-key shortcuts are off");
      await page.evaluate(() => orvelTest.prefer({ singleKeyShortcuts: true }));
      await page.click("#open-entry");
      await page.keyboard.type("Why?");
      await page.waitForFunction(() => orvelTest.probe().composer.title === "Why?");
      assert.equal(await page.locator("#keyboard-shortcuts[open]").count(), 0);
    });
  });
});

describe("the list filters", () => {
  test("the filter popover lists each list with its count; hiding every list offers Choose lists", async () => {
    const workspace = stubWorkspace({
      lists: [
        { id: "list-1", name: "Home", colour: "#0f936a", visible: true },
        { id: "list-2", name: "Work", colour: "#3874ed", visible: true },
      ],
    });
    workspace.handlers.update_list = ({ list_id, visible }) => {
      workspace.state.lists = workspace.state.lists.map((list) => (list.id === list_id ? { ...list, visible } : list));
      workspace.state.revision += 1;
      return workspace.snapshot();
    };
    await withStartedPage({ handlers: { ...workspace.handlers, open_panel: () => ({}) } }, async ({ page, requests }) => {
      await page.click("#open-filters");
      await page.waitForSelector("#workspace-navigation:popover-open");
      assert.equal(await page.getAttribute("#open-filters", "aria-expanded"), "true");
      const rows = await page.locator("#list-filter-options li").evaluateAll((items) => items.map((item) => [item.querySelector(".sidebar-list-name").textContent, item.querySelector("input").getAttribute("aria-label")]));
      assert.deepEqual(rows, [["Home", "Show Home, 0 unfinished tasks"], ["Work", "Show Work, 0 unfinished tasks"]]);
      for (const name of ["Home", "Work"]) {
        await page.locator("#list-filter-options li", { hasText: name }).locator("input").click();
        await page.waitForFunction((n) => orvelTest.probe().lists.find((list) => list.name === n).visible === false, name);
      }
      assert.deepEqual(requests.filter((r) => r.op === "update_list").map((r) => [r.list_id, r.visible]), [["list-1", false], ["list-2", false]]);
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => document.getElementById("open-filters").getAttribute("aria-expanded") === "false");
      await page.locator("#lists-hidden button").click();
      await page.waitForSelector("#settings-menu[open]");
      assert.equal(await page.textContent("#settings-heading"), "Lists");
    });
  });
});
