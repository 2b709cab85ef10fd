// Undo in the title and description editors after a bold or italic toggle:
// every undo step changes the text, first taking the toggle back, then the
// typing before it.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { stubWorkspace } from "./workspace-stub.mjs";

const CASES = [
  { editor: "titleEditor", key: "b", toggled: "**buy milk**" },
  { editor: "titleEditor", key: "i", toggled: "*buy milk*" },
  { editor: "richEditor", key: "b", toggled: "**buy milk**" },
];

describe("undo after a bold or italic toggle", () => {
  for (const { editor, key, toggled } of CASES) {
    test(`Ctrl+${key.toUpperCase()} in the ${editor === "titleEditor" ? "title" : "description"}, then undo twice`, async () => {
      const workspace = stubWorkspace({});
      await withStartedPage({ handlers: workspace.handlers }, async ({ page }) => {
        await page.click("#open-entry");
        if (editor === "richEditor") await page.click("#description-editor");
        await page.keyboard.type("buy milk");
        await page.keyboard.press("Control+a");
        await page.keyboard.press(`Control+${key}`);
        const content = () => page.evaluate((name) => orvelTest.probe()[name === "titleEditor" ? "title" : "description"], editor);
        assert.equal(await content(), toggled);
        await page.keyboard.press("Control+z");
        assert.equal(await content(), "buy milk");
        await page.keyboard.press("Control+z");
        assert.equal(await content(), "buy mil", "the second undo takes back the last typed character");
      });
    });
  }
});

describe("a saved draft's editors", () => {
  test("are emptied when the composer is loaded afresh, and the next draft's typing still undoes", async () => {
    const workspace = stubWorkspace({});
    await withStartedPage({ handlers: workspace.handlers }, async ({ page }) => {
      await page.click("#open-entry");
      await page.keyboard.type("buy milk");
      await page.click("#description-editor");
      await page.keyboard.type("two litres, the blue cap");
      await page.evaluate(() => {
        window.closedRoots = [document.querySelector("#task-title .TinyMDE"), document.getElementById("description-editor")];
      });
      await page.click("#task-title .TinyMDE");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => [...document.querySelectorAll("#task-scroll li.task .task-title")].some((title) => title.textContent === "buy milk"));
      await page.waitForFunction(() => !window.closedRoots[0].isConnected);
      const roots = await page.evaluate(() => window.closedRoots.map((root) => ({ connected: root.isConnected, children: root.childNodes.length })));
      assert.deepEqual(roots, [
        { connected: false, children: 0 },
        { connected: false, children: 0 },
      ]);

      await page.click("#open-entry");
      await page.keyboard.type("buy bread");
      await page.keyboard.press("Control+z");
      assert.equal(await page.evaluate(() => orvelTest.probe().title), "buy brea");
    });
  });
});
