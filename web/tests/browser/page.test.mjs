// The started page in Chromium: guidance, languages and direction, motion,
// window roles and the Markdown editor's escaping.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { describe, test } from "node:test";
import { openPage, screenshot, started } from "./harness.mjs";
import { productionOrigin } from "../support.mjs";

const SAVING = "This change could not be saved. Keep this window open, copy any unsaved text, and try saving again.";
const SYNC = "Some lists could not sync. Check your internet connection, then choose Retry connection in Lists.";
// A stand-in French catalogue, so these tests do not depend on the wording of the real one.
const FRENCH = `OrvelMessages.fr = ${JSON.stringify({
  [SAVING]: "Impossible d’enregistrer cette modification.",
  Help: "Aide",
  "Help with {0}": "Aide : {0}",
  Saving: "Enregistrement",
})};\n`;

function hostInfo(presentation = "main", locale = "en-GB") {
  return { host_info: () => ({ platform: "linux", locale, presentation, capabilities: {} }) };
}

async function withPage(options, body) {
  const host = await openPage(options);
  try {
    await started(host);
    assert.equal(await host.page.locator("#startup-error").count(), 0, "the page started");
    await body(host);
  } finally {
    await host.close();
  }
}

describe("guidance", () => {
  test("a refused request shows its topic's sentence with Help and Dismiss, in the current language", async () => {
    const handlers = {
      sync: () => {
        throw new Error("Server unreachable: example.org");
      },
      set_pinned: () => {
        throw new Error("The list is gone.");
      },
    };
    await withPage({ handlers, files: { "/app-locales-fr.js": FRENCH } }, async ({ page }) => {
      const outcome = await page.evaluate(async () => {
        const failure = (promise) => promise.then(() => null, (error) => error);
        const sync = await failure(orvelTest.request({ op: "sync" }));
        const pin = await failure(orvelTest.request({ op: "set_pinned", targets: [], pinned: true }, "call"));
        orvelTest.showMessage(document.getElementById("notice"), pin);
        return { sync: [sync.message, sync.helpTopic, sync.cause.message], pin: [pin.message, pin.helpTopic] };
      });
      assert.deepEqual(outcome.sync, [SYNC, "sync", "Server unreachable: example.org"]);
      assert.deepEqual(outcome.pin, [SAVING, "saving"]);

      const notice = page.locator("#notice");
      assert.equal(await notice.textContent(), SAVING);
      const help = page.locator("#notice + .message-actions a");
      assert.equal(await help.getAttribute("href"), `${productionOrigin}/en/help#saving`);
      assert.equal(await help.getAttribute("aria-label"), "Help with Saving");
      assert.equal(await help.getAttribute("rel"), "noopener");

      // The shown error is translated again on a language change.
      const french = await page.evaluate(() => {
        OrvelI18n.setLocale("fr", false);
        const { error } = orvelTest.probe().errors.get(document.getElementById("notice"));
        return { message: error.message, help: document.querySelector("#notice + .message-actions a").textContent };
      });
      assert.deepEqual(french, { message: "Impossible d’enregistrer cette modification.", help: "Aide" });
    });
  });

  test("Dismiss clears both notices and keeps the same message away", async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate(() => {
        orvelTest.showMessage(document.getElementById("notice"), "Saved elsewhere.");
        orvelTest.showMessage(document.getElementById("entry-notice"), "Saved elsewhere.");
      });
      await page.locator("#notice + .message-actions button").click();
      const after = await page.evaluate(() => {
        const notice = document.getElementById("notice");
        orvelTest.showMessage(notice, "Saved elsewhere.");
        return [notice.textContent, document.getElementById("entry-notice").textContent];
      });
      assert.deepEqual(after, ["", ""]);
      assert.equal(await page.locator("#notice + .message-actions").isVisible(), false);
    });
  });

  test("every message line gets controls for its help topic; auxiliary windows leave the notice bare", async () => {
    const expected = {
      notice: "saving",
      "entry-notice": "saving",
      "sheet-notice": "sharing",
      "pairing-notice": "sharing",
      "app-account-error": "account",
      "mcp-error": "account",
      "external-share-error": "sharing",
      "settings-error": "settings",
      "feedback-error": "settings",
      "quick-add-error": "settings",
      "updates-error": "updates",
      "discard-draft-error": "saving",
      "draft-conflict-error": "saving",
      "delete-list-error": "sharing",
      "snooze-error": "saving",
      "sync-error-message": "sync",
      "listening-status": "dictation",
    };
    const topics = () =>
      Object.fromEntries(
        [...document.querySelectorAll(".message-text")].map((element) => [element.id, element.nextElementSibling.querySelector("a").dataset.helpTopic]),
      );
    await withPage({}, async ({ page }) => assert.deepEqual(await page.evaluate(topics), expected));
    await withPage({ handlers: hostInfo("quick-add") }, async ({ page }) => {
      const { notice, ...rest } = expected;
      assert.deepEqual(await page.evaluate(topics), rest);
    });
  });
});

describe("languages and direction", () => {
  test("Arabic lays the page out right to left and isolates inserted values", async () => {
    await withPage({ handlers: hostInfo("main", "ar") }, async ({ page }) => {
      const layout = await page.evaluate(() => {
        const track = document.createElement("div");
        track.className = "swipe-track";
        track.append(document.createElement("span"));
        document.querySelector(".task-list").append(track);
        const filters = document.getElementById("open-filters").getBoundingClientRect();
        const settings = document.getElementById("open-settings").getBoundingClientRect();
        return {
          lang: document.documentElement.lang,
          dir: document.documentElement.dir,
          filtersRightOfSettings: filters.left > settings.left,
          track: getComputedStyle(track).direction,
          content: getComputedStyle(track.firstElementChild).direction,
          label: document.querySelector("#notice + .message-actions a").getAttribute("aria-label"),
        };
      });
      assert.equal(layout.lang, "ar");
      assert.equal(layout.dir, "rtl");
      assert.equal(layout.filtersRightOfSettings, true);
      assert.equal(layout.track, "ltr", "a right swipe still completes");
      assert.equal(layout.content, "rtl");
      assert.match(layout.label, /\u2068[^\u2069]+\u2069/);
    });
  });

  test("Chinese keeps left to right with its own tag; edited text is never translated", async () => {
    await withPage({ handlers: hostInfo("main", "zh-Hans") }, async ({ page }) => {
      const result = await page.evaluate(() => {
        const title = document.getElementById("task-title");
        title.innerHTML = '<span data-i18n="Today">Heute</span>';
        const editable = document.createElement("div");
        editable.contentEditable = "true";
        editable.innerHTML = '<b data-i18n="Later">Später</b>';
        document.body.append(editable);
        OrvelI18n.setLocale("en", false);
        return {
          title: title.textContent,
          editable: editable.textContent,
          heading: document.querySelector('[data-section="later"] h2').textContent,
          lang: document.documentElement.lang,
        };
      });
      assert.deepEqual(result, { title: "Heute", editable: "Später", heading: "Later", lang: "en-GB" });
    });
  });

  for (const [locale, name] of [
    ["en-GB", "page-en.png"],
    ["ar", "page-ar.png"],
    ["zh-Hans", "page-zh.png"],
  ]) {
    test(`the started page in ${locale} is saved as ${name}`, async () => {
      await withPage({ handlers: hostInfo("main", locale) }, async (host) => {
        await host.page.evaluate(() => document.fonts.ready);
        assert.ok(existsSync(await screenshot(host, name)));
        assert.deepEqual(host.errors, []);
      });
    });
  }
});

describe("motion", () => {
  const openDialog = () => {
    const dialog = document.getElementById("undo-confirm");
    dialog.showModal();
    return { running: document.getAnimations().length, opacity: getComputedStyle(dialog).opacity };
  };

  test("with reduced motion a dialog opens at once, and the host description says so", async () => {
    await withPage({ reducedMotion: "reduce" }, async ({ page }) => {
      assert.equal(await page.evaluate(() => orvelBootstrap.hostInfo.reducedMotion), true);
      assert.deepEqual(await page.evaluate(openDialog), { running: 0, opacity: "1" });
    });
  });

  test("the reduce-motion class has the same effect as the media query", async () => {
    await withPage({}, async ({ page }) => {
      assert.equal(await page.evaluate(() => orvelBootstrap.hostInfo.reducedMotion), false);
      await page.evaluate(() => document.documentElement.classList.add("reduce-motion"));
      assert.deepEqual(await page.evaluate(openDialog), { running: 0, opacity: "1" });
    });
  });

  test("otherwise dialogs fade in", async () => {
    await withPage({}, async ({ page }) => {
      const { running } = await page.evaluate(openDialog);
      assert.ok(running > 0);
    });
  });
});

describe("window roles", () => {
  test("quick-add shows only the entry form, and the document is as tall as it", async () => {
    await withPage({ handlers: hostInfo("quick-add"), viewport: { width: 560, height: 400 } }, async ({ page }) => {
      const state = await page.evaluate(() => {
        const visible = (selector) => document.querySelector(selector).checkVisibility();
        return {
          role: document.documentElement.dataset.presentation,
          main: visible("main.app"),
          actions: visible("#entry-actions"),
          form: visible("#task-form"),
          height: Math.ceil(document.body.getBoundingClientRect().height),
          entry: Math.ceil(document.getElementById("entry-position").getBoundingClientRect().height),
          form_height: Math.ceil(document.getElementById("task-form").getBoundingClientRect().height),
        };
      });
      assert.equal(state.role, "quick-add");
      assert.deepEqual([state.main, state.actions, state.form], [false, false, true]);
      assert.equal(state.height, state.entry);
      assert.equal(state.entry, state.form_height);
    });
  });

  test("the panel shows Settings, or only the composer while an entry is open", async () => {
    await withPage({ handlers: hostInfo("panel") }, async ({ page }) => {
      const shown = () => ({
        settings: document.getElementById("settings-menu").checkVisibility(),
        entry: document.getElementById("entry-position").checkVisibility(),
        main: document.querySelector("main.app").checkVisibility(),
      });
      await page.evaluate(() => document.getElementById("settings-menu").showModal());
      assert.deepEqual(await page.evaluate(shown), { settings: true, entry: false, main: false });
      const size = await page.evaluate(() => {
        const menu = document.getElementById("settings-menu");
        return [menu.offsetWidth, menu.offsetHeight, innerWidth, innerHeight];
      });
      assert.deepEqual(size.slice(0, 2), size.slice(2));
      await page.evaluate(() => document.body.classList.add("native-composer"));
      assert.deepEqual(await page.evaluate(shown), { settings: false, entry: true, main: false });
    });
  });
});

describe("the Markdown editor", () => {
  test("a reference-link label is shown as text, never as markup", async () => {
    await withPage({}, async ({ page }) => {
      const result = await page.evaluate(() => {
        const element = document.createElement("div");
        document.body.append(element);
        new TinyMDE.Editor({ element, content: '[note][<img id="injected" src="x">]\n\n[<img id="injected" src="x">]: https://example.org' });
        return { injected: element.querySelectorAll("#injected, img").length, text: element.textContent.includes('<img id="injected" src="x">') };
      });
      assert.deepEqual(result, { injected: 0, text: true });
    });
  });

  test("the Markdown library renders", async () => {
    await withPage({}, async ({ page }) => {
      assert.equal(await page.evaluate(() => markdownit().render("**a**")), "<p><strong>a</strong></p>\n");
    });
  });
});
