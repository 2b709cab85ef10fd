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
