// The interface language selector in Chromium: every language under its own
// name, a choice that switches the page, is stored and is told to the host,
// and a choice the device could not store that says so.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { stubWorkspace } from "./workspace-stub.mjs";

const NAMES = ["English", "Français", "Español", "العربية", "Norsk bokmål", "Deutsch", "Nederlands", "简体中文"];

function withSelector(body) {
  const workspace = stubWorkspace({});
  return withStartedPage({ handlers: { ...workspace.handlers, host_locale: () => ({}) } }, async (host) => {
    await host.page.evaluate(() => orvelTest.openSettings("language", "panel"));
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
