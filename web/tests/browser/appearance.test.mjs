// The page's appearance: the browser's colour scheme and contrast until the
// host speaks, the host's "orvel:appearance" after that, the choice in
// Settings → Appearance, and text contrast in every palette.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { screenshot, withStartedPage } from "./harness.mjs";
import { stubWorkspace } from "./workspace-stub.mjs";

const root = (page) => page.evaluate(() => [document.documentElement.dataset.colorScheme, document.documentElement.dataset.contrast]);
const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const scheme = (page) => page.evaluate(() => getComputedStyle(document.documentElement).colorScheme);

function host(presentation, capabilities, extra = {}) {
  const workspace = stubWorkspace({});
  return {
    handlers: {
      ...workspace.handlers,
      host_info: () => ({ platform: "linux", locale: "en-GB", presentation, capabilities }),
      ...extra,
    },
  };
}

// Text colour and the ground it is drawn on, by token; a literal colour is
// written as it is.
const TEXT_PAIRS = [
  ["ink", "page"], ["ink", "surface"], ["ink", "accent-soft"], ["ink", "segment"], ["ink", "error-soft"],
  ["muted", "page"], ["muted", "surface"], ["muted", "segment"],
  ["accent", "page"], ["accent", "surface"], ["accent", "accent-soft"],
  ["on-accent", "accent"], ["on-accent", "accent-strong"], ["on-accent", "error"], ["on-accent", "error-strong"],
  ["error", "page"], ["error", "surface"], ["error", "error-soft"],
  ["cancelled", "page"], ["cancelled", "surface"],
  ["#fff", "swipe-complete"], ["#fff", "swipe-complete-ready"], ["#fff", "swipe-delete"], ["#fff", "swipe-delete-ready"],
  ["brand-ink", "brand-paper"], ["brand-muted", "brand-paper"], ["brand-error", "brand-paper"],
  ...[0, 1, 2, 3, 4, 5, 6, 7].flatMap((n) => [[`tag-${n}-ink`, `tag-${n}-bg`], [`tone-${n}-ink`, `tone-${n}-bg`]]),
];

function luminance([r, g, b]) {
  const linear = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * linear(r / 255) + 0.7152 * linear(g / 255) + 0.0722 * linear(b / 255);
}

function contrast(a, b) {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

const NOW = Date.UTC(2026, 11, 18, 15, 0);

// A day whose tasks are all done, so the list shows the completion artwork.
function clearedDay() {
  const task = (i) => ({
    id: `done-${i}`, listId: "list-1", title: ["Water the fern", "Post the parcel"][i], description: "",
    due: NOW - 3600_000, repeat: "none", alarm: "off", timezone: "Europe/London", pinned: false, cancelled: false,
    completedAt: NOW - 600_000 + i, order: i, notificationSequenceBase: 0,
  });
  const lists = [{ id: "list-1", name: "Home", colour: "#0f936a", visible: true }];
  return stubWorkspace({ now: NOW, lists, tasks: [task(0), task(1)] });
}

describe("Appearance", () => {
  test("with no word from the host the page follows the browser's colour scheme and contrast as they change", async () => {
    await withStartedPage(host("main", {}), async ({ page }) => {
      await page.emulateMedia({ colorScheme: "light", contrast: "no-preference" });
      assert.deepEqual(await root(page), ["light", "normal"]);
      assert.equal(await background(page), "rgb(250, 251, 250)");
      assert.equal(await scheme(page), "light");

      await page.emulateMedia({ colorScheme: "dark" });
      await page.waitForFunction(() => document.documentElement.dataset.colorScheme === "dark");
      assert.deepEqual(await root(page), ["dark", "normal"]);
      assert.equal(await background(page), "rgb(22, 26, 25)");
      assert.equal(await scheme(page), "dark");

      await page.emulateMedia({ contrast: "more" });
      await page.waitForFunction(() => document.documentElement.dataset.contrast === "more");
      assert.equal(await background(page), "rgb(0, 0, 0)");
      await page.emulateMedia({ colorScheme: "light" });
      await page.waitForFunction(() => document.documentElement.dataset.colorScheme === "light");
      assert.equal(await background(page), "rgb(255, 255, 255)");
    });
  });

  test("the host's appearance wins over the browser's, and a malformed one changes nothing", async () => {
    const options = host("main", { appearance: true });
    const info = options.handlers.host_info;
    options.handlers.host_info = () => ({ ...info(), appearance: { colorScheme: "dark", contrast: "normal" } });
    await withStartedPage(options, async ({ page, dispatch }) => {
      await page.emulateMedia({ colorScheme: "light", contrast: "more" });
      assert.deepEqual(await root(page), ["dark", "normal"]);
      assert.equal(await background(page), "rgb(22, 26, 25)");
      await dispatch("orvel:appearance", { colorScheme: "light", contrast: "more" });
      assert.deepEqual(await root(page), ["light", "more"]);
      for (const bad of [{ colorScheme: "sepia", contrast: "normal" }, { colorScheme: "dark" }, null, "dark"]) {
        await dispatch("orvel:appearance", bad);
        assert.deepEqual(await root(page), ["light", "more"], JSON.stringify(bad));
      }
      // The browser's own preference no longer counts once the host spoke.
      await page.emulateMedia({ colorScheme: "dark", contrast: "no-preference" });
      assert.deepEqual(await root(page), ["light", "more"]);
    });
  });

  test("Settings → Appearance shows the saved choice and sends a new one, and the host's answer restyles the page", async () => {
    const chosen = [];
    let saved = "system";
    const options = host("panel", { appearance: true, detachedPanels: true }, {
      open_panel: () => ({}),
      window_action: () => ({}),
      // As the shell does: the worker keeps the choice, the shell applies it
      // over a light desktop and tells every window.
      appearance: (command, { dispatch }) => {
        if (command.choice !== undefined) {
          chosen.push(command.choice);
          saved = command.choice;
          setTimeout(() => dispatch("orvel:appearance", { colorScheme: saved === "dark" ? "dark" : "light", contrast: "normal" }));
        }
        return { choice: saved };
      },
    });
    options.handlers.host_info = () => ({
      platform: "linux", locale: "en-GB", presentation: "panel", capabilities: { appearance: true, detachedPanels: true },
      appearance: { colorScheme: "light", contrast: "normal" },
    });
    await withStartedPage(options, async ({ page, dispatch }) => {
      await page.emulateMedia({ colorScheme: "light" });
      await dispatch("orvel:open-panel", { panel: "appearance" });
      await page.waitForSelector("#settings-menu[open]");
      assert.equal(await page.textContent("#settings-heading"), "Appearance");
      assert.equal(await page.locator('input[name="appearance"][value="system"]').isChecked(), true);
      const labels = await page.locator("#appearance-choice label").allTextContents();
      assert.deepEqual(labels, ["Follow the system", "Light", "Dark"]);

      await page.getByLabel("Dark").check();
      await page.waitForFunction(() => document.documentElement.dataset.colorScheme === "dark");
      assert.deepEqual(chosen, ["dark"]);
      assert.equal(await page.locator('input[name="appearance"][value="dark"]').isChecked(), true);
      assert.equal(await background(page), "rgb(31, 37, 35)");

      await page.getByLabel("Follow the system").check();
      await page.waitForFunction(() => document.documentElement.dataset.colorScheme === "light");
      assert.deepEqual(chosen, ["dark", "system"]);
    });
  });

  test("a choice the host refuses puts the saved one back and says why", async () => {
    const options = host("panel", { appearance: true, detachedPanels: true }, {
      open_panel: () => ({}),
      window_action: () => ({}),
      appearance: (command) => {
        if (command.choice !== undefined) throw new Error("The settings file could not be written: the disk is full.");
        return { choice: "light" };
      },
    });
    await withStartedPage(options, async ({ page, dispatch }) => {
      await dispatch("orvel:open-panel", { panel: "appearance" });
      await page.waitForSelector("#settings-menu[open]");
      await page.waitForFunction(() => document.querySelector('input[name="appearance"][value="light"]').checked);
      await page.getByLabel("Dark").click();
      await page.waitForFunction(() => document.getElementById("settings-error").textContent !== "");
      const checked = await page.locator('input[name="appearance"]:checked').evaluateAll((radios) => radios.map((r) => r.value));
      assert.deepEqual(checked, ["light"]);
      assert.equal(await page.textContent("#settings-error"),
        "This change could not be saved. Keep this window open, copy any unsaved text, and try saving again.");
    });
  });

  test("every text colour the page uses stands at 4.5:1 or more against its ground in all four palettes", async () => {
    await withStartedPage(host("main", { appearance: true }), async ({ page, dispatch }) => {
      const failures = [];
      for (const colorScheme of ["light", "dark"]) {
        for (const level of ["normal", "more"]) {
          await dispatch("orvel:appearance", { colorScheme, contrast: level });
          const colours = await page.evaluate((pairs) => {
            const probe = document.createElement("div");
            document.body.append(probe);
            const rgb = (token) => {
              probe.style.color = token.startsWith("#") ? token : `var(--${token})`;
              return getComputedStyle(probe).color.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
            };
            const out = pairs.map(([text, ground]) => [rgb(text), rgb(ground)]);
            probe.remove();
            return out;
          }, TEXT_PAIRS);
          TEXT_PAIRS.forEach(([text, ground], i) => {
            const ratio = contrast(...colours[i]);
            if (!(ratio >= 4.5)) failures.push(`${colorScheme}/${level}: ${text} on ${ground} is ${ratio.toFixed(2)}:1`);
          });
        }
      }
      assert.deepEqual(failures, []);
    });
  });

  test("the browser's theme colour and a dialog's backdrop follow the palette", async () => {
    await withStartedPage(host("main", { appearance: true }), async ({ page, dispatch }) => {
      const drawn = () => page.evaluate(() => {
        const dialog = document.getElementById("undo-confirm");
        dialog.showModal();
        const backdrop = getComputedStyle(dialog, "::backdrop").backgroundColor;
        dialog.close();
        return {
          theme: document.querySelector('meta[name="theme-color"]').content,
          backdrop,
          page: getComputedStyle(document.body).backgroundColor,
        };
      });
      const channels = (colour) => colour.match(/\d+(\.\d+)?/g).map(Number);
      const expected = {
        "light/normal": ["#526f63", "rgba(37, 42, 41, 0.28)"],
        "dark/normal": ["#8fc4ad", "rgba(0, 0, 0, 0.28)"],
        "light/more": ["#1d3b2f", "rgba(37, 42, 41, 0.28)"],
        "dark/more": ["#b8f0d8", "rgba(255, 255, 255, 0.3)"],
      };
      for (const [theme, [themeColour, backdrop]] of Object.entries(expected)) {
        const [colorScheme, level] = theme.split("/");
        await dispatch("orvel:appearance", { colorScheme, contrast: level });
        const got = await drawn();
        assert.equal(got.theme, themeColour, theme);
        assert.equal(got.backdrop, backdrop, theme);
        // In more contrast the page behind a dialog is set well back from it.
        if (level === "more") {
          const [r, g, b, alpha] = channels(got.backdrop);
          const under = channels(got.page);
          const over = [r, g, b].map((c, i) => c * alpha + under[i] * (1 - alpha));
          assert.ok(contrast(over, under) >= 1.5, `${theme}: ${contrast(over, under).toFixed(2)}:1`);
        }
      }
    });
  });

  test("the completion artwork is drawn in each palette's own ink and paper", async () => {
    const options = { handlers: clearedDay().handlers, fixedTime: NOW, timezoneId: "Europe/London", reducedMotion: "reduce" };
    await withStartedPage(options, async (host) => {
      const { page, dispatch } = host;
      await page.waitForSelector('#completion-art[data-art-state="resting"]');
      const drawn = () => page.evaluate(() => {
        const outline = document.querySelector('#completion-art path[d^="M52 79"]');
        const style = getComputedStyle(outline);
        return [style.stroke, getComputedStyle(document.body).backgroundColor];
      });
      const expected = {
        "light/normal": ["rgb(44, 32, 60)", "rgb(250, 251, 250)"],
        "dark/normal": ["rgb(239, 231, 247)", "rgb(22, 26, 25)"],
        "light/more": ["rgb(0, 0, 0)", "rgb(255, 255, 255)"],
        "dark/more": ["rgb(255, 255, 255)", "rgb(0, 0, 0)"],
      };
      for (const [theme, colours] of Object.entries(expected)) {
        const [colorScheme, contrast] = theme.split("/");
        await dispatch("orvel:appearance", { colorScheme, contrast });
        assert.deepEqual(await drawn(), colours, theme);
        await screenshot(host, `appearance-art-${colorScheme}-${contrast}.png`);
      }
    });
  });

  test("every dialog is drawn on the palette's surface in its ink, and each view is kept as a picture per palette", async () => {
    const workspace = stubWorkspace({
      lists: [{ id: "list-1", name: "Home", colour: "#0f936a", visible: true }],
      tasks: ["Water the fern", "Post the parcel", "Call the garage"].map((title, i) => ({
        id: `task-${i}`, listId: "list-1", title, description: "", due: null, repeat: "none", alarm: "off", timezone: "UTC",
        pinned: i === 0, cancelled: false, completedAt: null, order: i, notificationSequenceBase: 0,
      })),
    });
    await withStartedPage({ handlers: workspace.handlers, reducedMotion: "reduce" }, async (host) => {
      const { page, dispatch } = host;
      const palettes = {
        "light/normal": ["rgb(255, 255, 255)", "rgb(37, 42, 41)"],
        "dark/normal": ["rgb(31, 37, 35)", "rgb(228, 233, 230)"],
        "light/more": ["rgb(255, 255, 255)", "rgb(0, 0, 0)"],
        "dark/more": ["rgb(11, 13, 12)", "rgb(255, 255, 255)"],
      };
      const dialogs = ["settings-menu", "undo-confirm", "discard-draft-dialog", "delete-list-dialog", "keyboard-shortcuts", "snooze-date-dialog"];
      for (const [theme, colours] of Object.entries(palettes)) {
        const [colorScheme, contrast] = theme.split("/");
        await dispatch("orvel:appearance", { colorScheme, contrast });
        await screenshot(host, `appearance-list-${colorScheme}-${contrast}.png`);
        for (const id of dialogs) {
          const drawn = await page.evaluate((dialogId) => {
            const dialog = document.getElementById(dialogId);
            dialog.showModal();
            const style = getComputedStyle(dialog);
            return [style.backgroundColor, style.color];
          }, id);
          assert.deepEqual(drawn, colours, `${id} in ${theme}`);
          if (id === "settings-menu") await screenshot(host, `appearance-settings-${colorScheme}-${contrast}.png`);
          await page.evaluate((dialogId) => document.getElementById(dialogId).close(), id);
        }
      }
    });
  });
});
