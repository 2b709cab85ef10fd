// Settings in the panel window, in Chromium against the stand-in workspace:
// the main window routes Settings to the shell and offers a retry when that
// fails; the panel window switches pages, closes with its menu and shows an
// old invitation's message.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { withStartedPage } from "./harness.mjs";
import { stubWorkspace } from "./workspace-stub.mjs";

const NOW = Date.parse("2026-12-16T12:00:00Z");
const INVITE_EXPIRED =
  "This old sharing link no longer works. Ask the sender to send a new invitation email. Your local lists have not changed.";

function withWindow(presentation, handlers, body, capabilities = { detachedPanels: true }) {
  const workspace = stubWorkspace({ now: NOW });
  const options = {
    fixedTime: NOW,
    handlers: { ...workspace.handlers, host_info: () => ({ platform: "linux", locale: "en-GB", presentation, capabilities }), ...handlers },
  };
  return withStartedPage(options, (host) => body({ ...host, workspace }));
}

// Waits until `ready()` holds, checking every 10 ms, for at most 10 s.
async function until(ready, what) {
  for (let waited = 0; !ready(); waited += 10) {
    if (waited > 10000) throw new Error(`Still waiting for ${what}.`);
    await delay(10);
  }
}

const shownPage = () => ({
  open: document.getElementById("settings-menu").open,
  pages: [...document.querySelectorAll("#settings-menu [data-settings-page]")].filter((page) => !page.hidden).map((page) => page.dataset.settingsPage),
  body: document.body.dataset.nativePanel ?? null,
});

describe("routing Settings to the panel window", () => {
  test("the main window asks the shell with the button's place, and a refusal offers a retry without it", async () => {
    let refuse = true;
    const handlers = {
      open_panel: () => {
        if (refuse) throw new Error("The panel window is not available.");
        return {};
      },
    };
    await withWindow("main", handlers, async ({ page, requests }) => {
      const routed = await page.evaluate(() => orvelTest.openSettings("lists", "route"));
      assert.equal(routed, true);
      const first = requests.find((r) => r.op === "open_panel");
      assert.equal(first.panel, "lists");
      const rect = await page.evaluate(() => {
        const { x, y, width, height } = document.getElementById("open-settings").getBoundingClientRect();
        return { x, y, width, height };
      });
      assert.deepEqual(first.anchor, rect);
      assert.equal(await page.isVisible("#retry-settings"), true);
      assert.notEqual((await page.textContent("#notice")).trim(), "");
      assert.equal(await page.evaluate(() => document.getElementById("settings-menu").open), false, "Settings stays out of the main window");

      refuse = false;
      await page.click("#retry-settings");
      await until(() => requests.filter((r) => r.op === "open_panel").length === 2, "the retry");
      const retried = requests.filter((r) => r.op === "open_panel")[1];
      assert.deepEqual(retried, { op: "open_panel", panel: "lists" });
      await page.waitForSelector("#retry-settings", { state: "hidden" });
      assert.equal((await page.textContent("#notice")).trim(), "");
    });
  });

  test("without detached panels the window keeps Settings itself", async () => {
    await withWindow("main", {}, async ({ page, requests }) => {
      assert.equal(await page.evaluate(() => orvelTest.openSettings("lists", "route")), false);
      await page.evaluate(() => orvelTest.openSettings("language", "panel"));
      assert.deepEqual(await page.evaluate(shownPage), { open: true, pages: ["language"], body: null });
      assert.equal(requests.some((r) => r.op === "open_panel"), false);
    }, {});
  });
});

describe("the panel window", () => {
  test("shows the page the shell asks for, and closing Settings closes the window", async () => {
    await withWindow("panel", { window_action: () => ({}) }, async ({ page, requests, dispatch }) => {
      await dispatch("orvel:open-panel", { panel: "language" });
      await page.waitForFunction(() => document.body.dataset.nativePanel === "language");
      assert.deepEqual(await page.evaluate(shownPage), { open: true, pages: ["language"], body: "language" });
      await dispatch("orvel:open-panel", { panel: "nowhere" });
      await dispatch("orvel:open-panel", { panel: "account" });
      await page.waitForFunction(() => document.body.dataset.nativePanel === "account");
      assert.deepEqual((await page.evaluate(shownPage)).pages, ["account"], "an unknown page changes nothing");
      assert.equal(requests.some((r) => r.op === "window_action"), false);
      await page.keyboard.press("Escape");
      await until(() => requests.some((r) => r.op === "window_action"), "the window's close");
      assert.deepEqual(requests.find((r) => r.op === "window_action"), { op: "window_action", action: "close" });
    });
  });

  test("an old invitation opens Lists with an empty join field and says why", async () => {
    await withWindow("panel", {}, async ({ page }) => {
      await page.evaluate(() => {
        const join = document.getElementById("join-list");
        join.hidden = true;
        document.getElementById("join-link").value = "https://example.invalid/old";
      });
      await page.evaluate(() => window.__orvelDispatch("orvel:invite", {}));
      await page.waitForFunction(() => document.body.dataset.nativePanel === "lists");
      await page.waitForFunction(() => document.getElementById("sheet-notice").textContent !== "");
      assert.deepEqual((await page.evaluate(shownPage)).pages, ["lists"]);
      assert.equal(await page.isVisible("#join-list"), true);
      assert.equal(await page.inputValue("#join-link"), "");
      assert.equal(await page.textContent("#sheet-notice"), INVITE_EXPIRED);
    });
  });

  test("a failure while a page is shown is also written on that page", async () => {
    await withWindow("panel", {}, async ({ page, dispatch }) => {
      await dispatch("orvel:open-panel", { panel: "lists" });
      await page.waitForFunction(() => document.body.dataset.nativePanel === "lists");
      await page.evaluate(() => orvelTest.showMessage("native", "Finish the current entry before closing this window."));
      assert.equal(await page.textContent("#sheet-notice"), "Finish the current entry before closing this window.");
    });
  });
});

describe("readiness", () => {
  const CASES = [
    { name: "a launch with notifications counts the opening and asks for the notification state", launch: {}, capabilities: { notifications: true }, opened: true, asked: true },
    { name: "a private pairing launch is not counted; without notifications their control stays hidden", launch: { privatePairLaunch: true }, capabilities: {}, opened: false, asked: false },
  ];
  for (const { name, launch, capabilities, opened, asked } of CASES) {
    test(name, async () => {
      const workspace = stubWorkspace({ now: NOW });
      const handlers = {
        ...workspace.handlers,
        snapshot: () => ({ ...workspace.snapshot(), statistics: { enabled: true, known: true } }),
        timezone: () => ({ ...workspace.snapshot(), statistics: { enabled: true, known: true } }),
        host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "main", capabilities, ...launch }),
        usage_event: () => ({}),
        notifications: () => ({}),
      };
      await withStartedPage({ fixedTime: NOW, handlers }, async ({ page, requests }) => {
        if (opened) await until(() => requests.some((r) => r.op === "usage_event"), "the launch count");
        if (asked) await until(() => requests.some((r) => r.op === "notifications"), "the notification state");
        await page.evaluate(() => orvelTest.request({ op: "host_ready" }));
        assert.deepEqual(requests.filter((r) => r.op === "usage_event").map((r) => r.event), opened ? ["opened_app"] : []);
        assert.equal(requests.some((r) => r.op === "notifications"), asked);
        assert.equal(await page.evaluate(() => document.getElementById("notifications").hidden), !asked);
      });
    });
  }
});

describe("readiness: listening and the quick-entry shortcut", () => {
  const VOICE = { enabled: true, trigger: "Remind me to", pause_ms: 1800, voice_threshold: 0.01 };
  const DICTATION_GUIDANCE = /^Dictation could not finish\./;
  const CASES = [
    { name: "the main window resumes listening where the worker listens; a refusal shows the dictation guidance", presentation: "main", voice: VOICE, capabilities: { alwaysListening: true }, listens: true },
    { name: "with voice off the main window does not ask to listen", presentation: "main", voice: { ...VOICE, enabled: false }, capabilities: { alwaysListening: true }, listens: false },
    { name: "without the host offering it the main window does not ask to listen", presentation: "main", voice: VOICE, capabilities: {}, listens: false },
    { name: "the panel window never asks to listen", presentation: "panel", voice: VOICE, capabilities: { alwaysListening: true, detachedPanels: true }, listens: false },
  ];
  for (const { name, presentation, voice, capabilities, listens } of CASES) {
    test(name, async () => {
      const workspace = stubWorkspace({ now: NOW });
      const handlers = {
        ...workspace.handlers,
        snapshot: () => ({ ...workspace.snapshot(), voice }),
        timezone: () => ({ ...workspace.snapshot(), voice }),
        host_info: () => ({ platform: "linux", locale: "en-GB", presentation, capabilities }),
        start_listening: () => {
          throw new Error("No speech model is installed.");
        },
        // The worker replays where it listens to a window becoming ready.
        host_ready: async (_, host) => {
          await host.dispatch("orvel:voice", { kind: "listening", state: "recording", listening: true, listId: workspace.state.lists[0].id, sessionId: "0b4e6f1a-0000-4000-8000-000000000004" });
          return { ready: true };
        },
      };
      await withStartedPage({ fixedTime: NOW, handlers }, async ({ page, requests }) => {
        // The shortcut status is asked for outside the quick-add window.
        await until(() => requests.some((r) => r.op === "quick_add_shortcut"), "the shortcut status");
        if (listens) await page.waitForFunction(() => document.getElementById("notice").textContent !== "");
        await page.evaluate(() => orvelTest.request({ op: "host_ready" }));
        const asked = requests.filter((r) => r.op === "start_listening");
        assert.deepEqual(asked.map((r) => r.list_id), listens ? [workspace.state.lists[0].id] : []);
        if (listens) assert.match(await page.textContent("#notice"), DICTATION_GUIDANCE);
        await page.waitForFunction(() => document.getElementById("desktop-quick-add").getAttribute("aria-busy") === "false");
        assert.equal(await page.textContent("#quick-add-error"), "Quick entry is not available on this desktop. Use the + button in Orvel instead.");
        assert.equal(await page.evaluate(() => document.getElementById("quick-add-chord").disabled), true);
        assert.equal(await page.textContent("#quick-add-current"), "None");
      });
    });
  }

  test("a chord is recorded from a key press, saved through the shell, and a broadcast keeps an unsaved chord", async () => {
    const workspace = stubWorkspace({ now: NOW });
    let saved = null;
    const status = () => ({ shortcut: saved, available: true, registered: saved !== null, backend: "x11", physicalKeys: true });
    const handlers = {
      ...workspace.handlers,
      quick_add_shortcut: status,
      set_quick_add_shortcut: ({ shortcut }) => {
        saved = shortcut;
        return status();
      },
    };
    await withStartedPage({ fixedTime: NOW, handlers }, async ({ page, requests, dispatch }) => {
      await until(() => requests.some((r) => r.op === "quick_add_shortcut"), "the shortcut status");
      await page.evaluate(() => orvelTest.openSettings("shortcuts"));
      await page.waitForFunction(() => !document.getElementById("quick-add-chord").disabled);
      assert.equal(await page.textContent("#quick-add-error"), "");
      await page.focus("#quick-add-chord");
      await page.keyboard.press("k");
      assert.equal(await page.textContent("#quick-add-error"), "Include Command, Control or Alt with a non-modifier key.");
      assert.equal(await page.getAttribute("#quick-add-chord", "aria-invalid"), "true");
      await page.keyboard.press("Control+Shift+KeyK");
      assert.equal(await page.inputValue("#quick-add-chord"), "Ctrl + Shift + K");
      assert.equal(await page.textContent("#quick-add-error"), "");
      assert.equal(await page.evaluate(() => document.getElementById("quick-add-save").disabled), false);
      await page.click("#quick-add-save");
      await page.waitForFunction(() => document.getElementById("quick-add-feedback").textContent !== "");
      assert.deepEqual(requests.filter((r) => r.op === "set_quick_add_shortcut").map((r) => r.shortcut), ["Control+Shift+KeyK"]);
      assert.equal(await page.textContent("#quick-add-feedback"), "Shortcut preference saved on this device.");
      assert.equal(await page.textContent("#quick-add-current"), "Ctrl + Shift + K");
      assert.equal(await page.evaluate(() => document.getElementById("quick-add-save").disabled), true);
      // A chord recorded but not saved survives the controller's broadcast.
      await page.focus("#quick-add-chord");
      await page.keyboard.press("Alt+Digit1");
      await dispatch("orvel:quick-add-shortcut", { ...status(), pending: true });
      assert.equal(await page.inputValue("#quick-add-chord"), "Alt + 1");
      assert.equal(await page.textContent("#quick-add-registration"), "Waiting for your desktop to finish configuring the shortcut.");
      assert.equal(await page.evaluate(() => document.getElementById("quick-add-save").disabled), true);
      await page.click("#quick-add-disable", { force: true }).catch(() => {});
      assert.ok(!requests.some((r) => r.op === "set_quick_add_shortcut" && r.shortcut === null), "nothing is saved while the desktop is busy");
    });
  });

  test("a refused preference file is named by its sentence until a new choice is saved", async () => {
    const workspace = stubWorkspace({ now: NOW });
    const refusal = "The quick-entry shortcut preference is invalid. It has been kept for recovery.";
    let saved = null;
    let refused = true;
    const status = () => ({
      shortcut: saved, available: true, registered: saved !== null, backend: "native", physicalKeys: true,
      ...(refused ? { error: refusal, preferenceError: refusal } : {}),
    });
    const handlers = {
      ...workspace.handlers,
      quick_add_shortcut: status,
      set_quick_add_shortcut: ({ shortcut }) => {
        saved = shortcut;
        refused = false;
        return status();
      },
    };
    await withStartedPage({ fixedTime: NOW, handlers }, async ({ page, requests, dispatch }) => {
      await until(() => requests.some((r) => r.op === "quick_add_shortcut"), "the shortcut status");
      await page.evaluate(() => orvelTest.openSettings("shortcuts"));
      await page.waitForFunction(() => document.getElementById("desktop-quick-add").getAttribute("aria-busy") === "false");
      assert.equal(await page.textContent("#quick-add-error"), refusal);
      assert.equal(await page.textContent("#quick-add-current"), "None");
      await dispatch("orvel:quick-add-shortcut", status());
      assert.equal(await page.textContent("#quick-add-error"), refusal);
      await page.focus("#quick-add-chord");
      await page.keyboard.press("Control+Alt+KeyK");
      await page.click("#quick-add-save");
      await page.waitForFunction(() => document.getElementById("quick-add-feedback").textContent !== "");
      assert.equal(await page.textContent("#quick-add-error"), "");
      assert.equal(await page.textContent("#quick-add-current"), "Ctrl + Alt + K");
    });
  });

  test("the registration line tells keys taken by another application from a shortcut that is not active", async () => {
    const workspace = stubWorkspace({ now: NOW });
    const base = { shortcut: "Control+Alt+KeyJ", available: true, registered: false, backend: "native", physicalKeys: true };
    const handlers = { ...workspace.handlers, quick_add_shortcut: () => ({ ...base, taken: true, error: "x" }) };
    await withStartedPage({ fixedTime: NOW, handlers }, async ({ page, requests, dispatch }) => {
      await until(() => requests.some((r) => r.op === "quick_add_shortcut"), "the shortcut status");
      await page.evaluate(() => orvelTest.openSettings("shortcuts"));
      await page.waitForFunction(() => document.getElementById("desktop-quick-add").getAttribute("aria-busy") === "false");
      assert.equal(await page.textContent("#quick-add-registration"), "This shortcut is taken by another application.");
      // A portal that has gone: the shortcut is only inactive.
      await dispatch("orvel:quick-add-shortcut", { ...base, backend: "xdg-global-shortcuts", physicalKeys: false, available: false, pending: false, trigger: null, error: "y" });
      assert.equal(await page.textContent("#quick-add-registration"), "This shortcut is saved but is not currently active.");
      await dispatch("orvel:quick-add-shortcut", { ...base, registered: true });
      assert.equal(await page.textContent("#quick-add-registration"), "");
    });
  });
});
