// The interface language selector in Chromium: every language under its own
// name, a choice that switches the page, is stored and is told to the host,
// and a choice the device could not store that says so.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { openPage, started, withStartedPage } from "./harness.mjs";
import { stubWorkspace } from "./workspace-stub.mjs";

const NAMES = ["English", "Français", "Español", "العربية", "Norsk bokmål", "Deutsch", "Nederlands", "简体中文"];

function withSelector(body) {
  const workspace = stubWorkspace({});
  return withStartedPage({ handlers: { ...workspace.handlers, host_locale: () => ({}) } }, async (host) => {
    await host.page.evaluate(() => openSettingsAt("language"));
    await body(host);
  });
}

describe("the language selector", () => {
  test("lists every language under its own name and switches, stores and reports a choice", async () => {
    await withSelector(async ({ page, requests }) => {
      const options = await page.evaluate(() => [...document.getElementById("app-language").options].map((option) => [option.textContent, option.lang]));
      assert.deepEqual(options.map(([name]) => name), NAMES);
      assert.deepEqual(options.find(([name]) => name === "简体中文")[1], "zh-Hans");
      assert.equal(await page.inputValue("#app-language"), "en");

      await page.selectOption("#app-language", "fr");
      await page.waitForFunction(() => document.documentElement.lang === "fr");
      assert.equal(await page.evaluate(() => localStorage.getItem("orvel.locale")), "fr");
      assert.equal(await page.inputValue("#app-language"), "fr");
      assert.ok(requests.some((r) => r.op === "host_locale" && r.locale === "fr"));
      assert.equal((await page.textContent("#notice")).trim(), "");
    });
  });

  test("a choice the device cannot store still switches, and says it will not last", async () => {
    await withSelector(async ({ page }) => {
      await page.evaluate(() => {
        Storage.prototype.setItem = () => {
          throw new Error("The storage is full.");
        };
      });
      await page.selectOption("#app-language", "de");
      await page.waitForFunction(() => document.documentElement.lang === "de");
      const expected = await page.evaluate(() => OrvelI18n.t("Your language could not be saved on this device. It will reset next time you open Orvel."));
      assert.equal((await page.textContent("#notice")).trim(), expected);
    });
  });
});

describe("the catalogues", () => {
  // Switches in the page and reports what was shown before and after the
  // catalogue arrived, and which languages were announced.
  const SWITCH = async (codes) => {
    const announced = [];
    addEventListener("orvel:locale", (event) => announced.push(event.detail.locale));
    for (const code of codes) OrvelI18n.setLocale(code, false);
    const before = [OrvelI18n.locale, OrvelI18n.t("Back")];
    await OrvelI18n.ready;
    return { before, after: [OrvelI18n.locale, OrvelI18n.t("Back"), document.documentElement.lang], announced };
  };
  const catalogues = (served) => served.filter((path) => path.startsWith("/app-locales"));

  test("only English is loaded at start; a language is loaded once, when first chosen, and switched to whole", async () => {
    await withStartedPage({}, async ({ page, served }) => {
      assert.deepEqual(catalogues(served), ["/app-locales.js"]);
      assert.deepEqual(await page.evaluate(SWITCH, ["fr"]), {
        before: ["en-GB", "Back"],
        after: ["fr", "Retour", "fr"],
        announced: ["fr"],
      });
      await page.evaluate(SWITCH, ["en", "fr"]);
      assert.deepEqual(catalogues(served), ["/app-locales.js", "/app-locales-fr.js"]);
    });
  });

  test("the newest choice wins over one still loading", async () => {
    await withStartedPage({}, async ({ page }) => {
      const outcome = await page.evaluate(SWITCH, ["fr", "de"]);
      assert.deepEqual(outcome.after, ["de", "Zurück", "de"]);
      assert.deepEqual(outcome.announced, ["de"]);
    });
  });

  test("a catalogue that cannot be loaded leaves English texts and is tried again at the next choice", async () => {
    const files = { "/app-locales-fr.js": null };
    await withStartedPage({ files }, async ({ page, served }) => {
      assert.deepEqual((await page.evaluate(SWITCH, ["fr"])).after, ["fr", "Back", "fr"]);
      delete files["/app-locales-fr.js"];
      assert.deepEqual((await page.evaluate(SWITCH, ["en", "fr"])).after, ["fr", "Retour", "fr"]);
      assert.equal(catalogues(served).filter((path) => path === "/app-locales-fr.js").length, 2);
    });
  });

  test("a stored choice loads its catalogue before the interface starts", async () => {
    const host = await openPage({ init: ['localStorage.setItem("orvel.locale", "ar")'] });
    try {
      await started(host);
      // The interface translates the document once, as it starts.
      const shown = await host.page.evaluate(() => ({
        dir: document.documentElement.dir,
        timeline: window.__timeline[0],
        label: document.querySelector('[data-task-sort="custom"]').textContent,
        arabic: OrvelI18n.t("Custom"),
      }));
      assert.equal(shown.dir, "rtl");
      assert.equal(shown.timeline, "ui.js");
      assert.notEqual(shown.arabic, "Custom");
      assert.equal(shown.label, shown.arabic);
    } finally {
      await host.close();
    }
  });
});
