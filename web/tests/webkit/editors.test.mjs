// Typing in the title and description editors in WebKitGTK, the engine the
// app runs in. The page applies plain typing itself, so that the engine
// keeps no undo step of its own for it: each one would hold the nodes it
// touched for as long as the page lives.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { runInWebKit, stubHostSource } from "../../bench/webkit-page.mjs";
import { assets } from "../support.mjs";

// Each case types its text at the end of an empty editor, then takes its
// steps through the engine's own editing commands: ["left", n] moves the
// caret, "delete" is Backspace, "forward" is Delete, a string is typed.
const CASES = [
  { what: "typing in the middle of a line", typed: "buy milk", steps: [["left", 4], "oat "], text: "buy oat milk" },
  { what: "Backspace in the middle of a line", typed: "buy milk", steps: [["left", 4], "delete", "_"], text: "buy_milk" },
  { what: "Delete in the middle of a line", typed: "buy milk", steps: [["left", 8], "forward", "g"], text: "guy milk" },
  { what: "Backspace over an emoji of two code units", typed: "tea \u{1F375}", steps: ["delete", "x"], text: "tea x" },
  { what: "Backspace over an emoji of several code points", typed: "family \u{1F468}\u200D\u{1F469}\u200D\u{1F467}", steps: ["delete", "x"], text: "family x" },
  { what: "Delete before a letter with a combining mark", typed: "cafe\u0301!", steps: [["left", 2], "forward"], text: "caf!" },
  { what: "Backspace at the end, into an empty line", typed: "a", steps: ["delete", "b"], text: "b" },
];

test("typing, Backspace and Delete in both editors leave the text the engine would, and no undo step of the engine's", () => {
  const work = mkdtempSync(join(tmpdir(), "orvel-webkit-editors-"));
  try {
    const script = `(() => {
if (location.protocol !== "orvel-app:") return;
${stubHostSource(`{ host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "main", capabilities: {}, reducedMotion: false }), host_ready: () => ({}), ...workspace.handlers }`)}
const workspace = stubWorkspace({ now: Date.now() });
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const cases = ${JSON.stringify(CASES)};
const roots = { title: () => document.querySelector("#task-title .TinyMDE"), description: () => document.getElementById("description-editor") };
const story = async () => {
  document.getElementById("open-entry").click();
  for (let waited = 0; !document.activeElement?.closest("#task-title") && waited < 10000; waited += 20) await wait(20);
  const texts = [];
  for (const editor of ["title", "description"]) {
    for (const { typed, steps } of cases) {
      orvelTest.write({ [editor]: "" });
      const root = roots[editor]();
      root.focus();
      getSelection().collapse(root.firstChild, 0);
      document.execCommand("insertText", false, typed);
      for (const step of steps) {
        if (Array.isArray(step)) for (let i = 0; i < step[1]; i += 1) getSelection().modify("move", "backward", "character");
        else if (step === "delete" || step === "forward") document.execCommand(step === "delete" ? "delete" : "forwardDelete");
        else document.execCommand("insertText", false, step);
      }
      texts.push(orvelTest.probe()[editor]);
    }
    if (editor === "title") orvelTest.write({ title: "buy milk" });
  }
  return { texts, engineUndo: document.queryCommandEnabled("undo") };
};
const started = () => (window.orvelUIReady && document.getElementById("open-entry") ? story().then(post, (error) => post({ error: String(error) })) : setTimeout(started, 50));
addEventListener("DOMContentLoaded", started);
})();`;
    const { texts, engineUndo } = runInWebKit(work, assets, script);
    const expected = CASES.map((c) => c.text);
    assert.deepEqual(texts.slice(0, CASES.length), expected, "in the title");
    assert.deepEqual(texts.slice(CASES.length), expected, "in the description");
    assert.equal(engineUndo, false, "the engine holds no undo step");
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
