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

// Keys pressed after some typing, and the text they leave. A character
// typed last shows where the caret ended up.
const TYPING = [
  { what: "typing in the middle of a line", typed: "buy milk", keys: ["ArrowLeft", "ArrowLeft", "ArrowLeft", "ArrowLeft"], more: "oat ", text: "buy oat milk" },
  { what: "a selection within the line typed over", typed: "buy milk", keys: ["Shift+ArrowLeft", "Shift+ArrowLeft", "Shift+ArrowLeft", "Shift+ArrowLeft"], more: "bread", text: "buy bread" },
  { what: "Backspace in the middle of a line", typed: "buy milk", keys: ["ArrowLeft", "ArrowLeft", "ArrowLeft", "ArrowLeft", "Backspace"], more: "_", text: "buy_milk" },
  { what: "Delete in the middle of a line", typed: "buy milk", keys: ["Home", "Delete"], more: "g", text: "guy milk" },
  { what: "Backspace over an emoji of two code units", typed: "tea \u{1F375}", keys: ["Backspace"], more: "x", text: "tea x" },
  { what: "Backspace over an emoji of several code points", typed: "family \u{1F468}\u200D\u{1F469}\u200D\u{1F467}", keys: ["Backspace"], more: "x", text: "family x" },
  { what: "Delete before an accented letter written with a combining mark", typed: "cafe\u0301!", keys: ["ArrowLeft", "ArrowLeft", "Delete"], more: "", text: "caf!" },
  { what: "Backspace at the start of the second line joins the lines", typed: "one", keys: ["Shift+Enter", "t", "w", "o", "Home", "Backspace"], more: "-", text: "one-two" },
];

describe("plain typing in the editors", () => {
  for (const editor of ["title", "description"]) {
    for (const { what, typed, keys, more, text } of TYPING) {
      test(`${what}, in the ${editor}`, async () => {
        const workspace = stubWorkspace({});
        await withStartedPage({ handlers: workspace.handlers }, async ({ page }) => {
          await page.click("#open-entry");
          if (editor === "description") await page.click("#description-editor");
          await page.keyboard.type(typed);
          // Shift+Enter breaks the title's line; Enter alone would publish it.
          for (const key of keys) await page.keyboard.press(editor === "description" && key === "Shift+Enter" ? "Enter" : key);
          await page.keyboard.type(more);
          assert.equal(await page.evaluate((name) => orvelTest.probe()[name], editor), text);
        });
      });
    }
  }

  test("leaves the editor's own undo and redo as they were, and no undo step of the web engine's", async () => {
    const workspace = stubWorkspace({});
    await withStartedPage({ handlers: workspace.handlers }, async ({ page }) => {
      await page.click("#open-entry");
      await page.keyboard.type("buy mikl");
      await page.keyboard.press("Backspace");
      await page.keyboard.press("Backspace");
      await page.keyboard.type("lk");
      const title = () => page.evaluate(() => orvelTest.probe().title);
      const steps = [];
      for (const key of ["Control+z", "Control+z", "Control+z", "Control+Shift+z", "Control+y"]) {
        await page.keyboard.press(key);
        steps.push(await title());
      }
      assert.deepEqual(steps, ["buy mil", "buy mi", "buy mik", "buy mi", "buy mil"]);
      await page.click("#description-editor");
      await page.keyboard.type("two litres");
      await page.keyboard.press("Backspace");
      assert.equal(await page.evaluate(() => orvelTest.probe().description), "two litre");
      assert.equal(await page.evaluate(() => document.queryCommandEnabled("undo")), false, "the web engine holds no undo step");
    });
  });
});
