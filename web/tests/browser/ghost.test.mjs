// The inline editor's motion in Chromium against the stand-in workspace: a
// closing editor fades out as an inert copy in its row (never with reduced
// motion), and text that grows during the opening morph moves its end.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { hostProgram, nativeWorkspace } from "./native-host.mjs";
import { LIST, stubWorkspace } from "./workspace-stub.mjs";

const NOW = Date.parse("2026-12-16T12:00:00Z");

function task(id, title) {
  return { id, listId: LIST, title, description: "", due: NOW + 3600000, repeat: "none", alarm: "on", timezone: "Europe/London", pinned: false, cancelled: false, completedAt: null, order: 0, notificationSequenceBase: 0 };
}

// Notes every editor copy that enters the list, as it was when it came.
const WATCH_GHOSTS = `addEventListener("DOMContentLoaded", () => {
  window.__ghosts = [];
  new MutationObserver((changes) => {
    for (const change of changes) for (const node of change.addedNodes) {
      if (node instanceof Element && node.matches(".morph-ghost")) {
        window.__ghosts.push({ inRow: node.parentElement?.matches("li.task") ?? false, inert: node.inert, hidden: node.getAttribute("aria-hidden"), ids: node.querySelectorAll("[id]").length + (node.id ? 1 : 0) });
      }
    }
  }).observe(document.body, { childList: true, subtree: true });
});`;

function withTasks(reducedMotion, body) {
  const workspace = stubWorkspace({ now: NOW, tasks: [{ ...task("a", "First"), description: "- [x] one\n- [ ] two" }, task("b", "Second")] });
  return withStartedPage({ fixedTime: NOW, reducedMotion, init: [WATCH_GHOSTS], handlers: workspace.handlers }, body);
}

const atRest = (page) => page.waitForFunction(() => !orvelTest.probe().moving && document.getAnimations().every((animation) => animation.playState !== "running" || animation.effect?.getTiming().iterations === Infinity));

describe("the inline editor's motion", () => {
  const CASES = [
    { reducedMotion: "no-preference", ghosts: 1 },
    { reducedMotion: "reduce", ghosts: 0 },
  ];
  for (const { reducedMotion, ghosts } of CASES) {
    test(`closing the editor with motion ${reducedMotion} leaves ${ghosts} fading copy`, async () => {
      await withTasks(reducedMotion, async ({ page }) => {
        await page.evaluate(() => orvelTest.edit(orvelTest.probe().tasks.find((t) => t.title === "First").id, true));
        await page.waitForFunction(() => document.getElementById("task-form").closest("li.task") !== null);
        await atRest(page);
        await page.evaluate(() => orvelTest.dismiss());
        await page.waitForFunction(() => orvelTest.probe().editing === null && document.getElementById("task-form").parentElement.id === "composer-home");
        await atRest(page);
        const seen = await page.evaluate(() => window.__ghosts);
        assert.equal(seen.length, ghosts);
        for (const ghost of seen) assert.deepEqual(ghost, { inRow: true, inert: true, hidden: "true", ids: 0 });
        // Each copy is gone once it has faded, and nothing is left morphing.
        assert.equal(await page.locator(".morph-ghost").count(), 0);
        assert.equal(await page.locator(".is-morphing").count(), 0);
      });
    });
  }

  // The saved edit redraws the row while its copy still fades; a copy put
  // back after its fade stayed in the row for good, one more each edit.
  test("adding tasks and editing each, closing with Escape, leaves no copy in the rows", { skip: hostProgram ? false : "the native test host is not built" }, async () => {
    const workspace = nativeWorkspace();
    try {
      await withStartedPage({ native: workspace, timezoneId: "Europe/London" }, async ({ page }) => {
        // As fast as the page takes them: each step waits only for the last.
        await page.evaluate(async () => {
          // Waits for the condition, and fails with its words if it never comes.
          const until = async (ready) => {
            const deadline = Date.now() + 10000;
            while (!ready()) {
              if (Date.now() > deadline) throw new Error(`never true: ${ready}`);
              await new Promise((resolve) => setTimeout(resolve, 10));
            }
          };
          const row = (text) => [...document.querySelectorAll("#task-scroll li.task[data-task]")].find((li) => li.querySelector(".task-title")?.textContent === text);
          const key = (key) => document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
          for (let round = 0; round < 8; round += 1) {
            document.getElementById("open-entry").click();
            await until(() => document.activeElement?.closest("#task-title"));
            document.execCommand("insertText", false, `Task ${round}`);
            key("Enter");
            await until(() => row(`Task ${round}`) && !document.getElementById("entry-dock").classList.contains("open"));
            row(`Task ${round}`).querySelector(".task-title").dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 2 }));
            await until(() => document.querySelector("li.task.is-editing #task-title")?.contains(document.activeElement));
            document.execCommand("insertText", false, " edited");
            key("Escape");
            await until(() => row(`Task ${round} edited`) && !document.querySelector("li.task.is-editing"));
          }
        });
        await atRest(page);
        assert.equal(await page.locator(".morph-ghost").count(), 0);
        assert.deepEqual(await page.evaluate(() => document.getAnimations().map((animation) => animation.effect?.target?.className)), []);
      });
    } finally {
      workspace.close();
    }
  });

  test("text that grows during the opening morph moves the morph's end to the new height", async () => {
    await withTasks("no-preference", async ({ page }) => {
      const result = await page.evaluate(async () => {
        const form = document.getElementById("task-form");
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        // Every morph of the form is held where it starts, so that a slow
        // machine cannot finish one before it is looked at.
        let restarts = -1;
        orvelTest.observe("morph", ({ surface, motion }) => {
          if (surface === form) {
            motion.height.pause();
            motion.paint.pause();
            restarts += 1;
          }
        });
        try {
          await orvelTest.edit(orvelTest.probe().tasks.find((t) => t.title === "First").id, false);
          while (!orvelTest.probe().formMotion) await frame();
          const before = orvelTest.probe().formMotion.target;
          orvelTest.write({ description: "one\ntwo\nthree\nfour\nfive\nsix" });
          // The end follows the text until it rests at the form's natural height.
          const following = () => restarts > 0 && Math.abs(orvelTest.probe().formMotion.target - orvelTest.probe().naturalFormHeight) < 1;
          for (let count = 0; count < 120 && !following(); count += 1) await frame();
          return { before, target: orvelTest.probe().formMotion.target, natural: orvelTest.probe().naturalFormHeight, restarted: restarts > 0 };
        } finally {
          orvelTest.observe("morph", null);
          orvelTest.probe().formMotion?.height.play();
          orvelTest.probe().formMotion?.paint.play();
        }
      });
      assert.equal(result.restarted, true);
      assert.ok(result.target > result.before + 40, `the end moved from ${result.before} to ${result.target}`);
      assert.ok(Math.abs(result.target - result.natural) < 1, JSON.stringify(result));
      await atRest(page);
      const settled = await page.evaluate(() => ({ height: document.getElementById("task-form").getBoundingClientRect().height, natural: orvelTest.probe().naturalFormHeight }));
      assert.ok(Math.abs(settled.height - settled.natural) < 1, JSON.stringify(settled));
    });
  });

  test("an editor opened by a second render before the frame keeps the row's paddings and carries its ring on", async () => {
    await withTasks("no-preference", async ({ page }) => {
      await atRest(page);
      const result = await page.evaluate(async () => {
        const { id } = orvelTest.probe().tasks.find((t) => t.title === "First");
        const row = document.querySelector(`#task-scroll li.task[data-task="${CSS.escape(id)}"]`);
        // A ring move with long to go, as a ticked subtask leaves it.
        const value = row.querySelector(".ring-value");
        const move = value.animate([{ strokeDasharray: "0 100" }, { strokeDasharray: value.style.strokeDasharray }], { duration: 60000, id: "ring-progress" });
        // Both renders happen before any frame runs.
        const queued = [];
        const plain = requestAnimationFrame;
        requestAnimationFrame = (callback) => queued.push(callback);
        try {
          orvelTest.render("tasks");
          await orvelTest.edit(orvelTest.probe().tasks.find((t) => t.title === "First").id, false);
        } finally {
          requestAnimationFrame = plain;
        }
        const remaining = move.effect.getComputedTiming();
        for (const callback of queued) callback(performance.now());
        const carried = document.querySelector("#editor-marker .ring-value").getAnimations().find((animation) => animation.id === "ring-progress");
        const timing = carried?.effect.getComputedTiming();
        const paddings = row.getAnimations().filter((animation) => animation.id === "task-layout" && animation.effect.getKeyframes().some((frame) => frame.paddingTop));
        return {
          editing: row.classList.contains("is-editing"),
          left: remaining.endTime - remaining.localTime,
          carried: timing ? timing.endTime - timing.localTime : null,
          paddings: paddings.length,
        };
      });
      assert.equal(result.editing, true);
      assert.equal(result.paddings, 1, "the row's paddings move from where they were");
      assert.ok(result.carried !== null && Math.abs(result.carried - result.left) < 1000, `the editor's ring carries on the ${result.left} ms left: ${result.carried}`);
    });
  });

  test("text that grows while the editor's group list changes height moves the list's end with it", async () => {
    await withTasks("no-preference", async ({ page }) => {
      await page.evaluate(() => orvelTest.edit(orvelTest.probe().tasks.find((t) => t.title === "First").id, false));
      await page.waitForFunction(() => document.getElementById("task-form").closest("li.task") !== null);
      await atRest(page);
      const result = await page.evaluate(async () => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        const list = document.getElementById("task-form").closest(".task-list");
        const start = list.getBoundingClientRect().height;
        // The list runs a long height change, held at its start.
        const change = list.animate([{ height: `${start - 20}px`, overflowY: "clip" }, { height: `${start}px`, overflowY: "clip" }], { duration: 60000, id: "task-layout" });
        orvelTest.write({ description: "one\ntwo\nthree\nfour\nfive\nsix" });
        const end = () => Number.parseFloat(change.effect.getKeyframes().at(-1).height);
        for (let count = 0; count < 120 && end() === start; count += 1) await frame();
        for (let count = 0; count < 120 && orvelTest.probe().formMotion; count += 1) await frame();
        const frames = change.effect.getKeyframes().map((keyframe) => [Number.parseFloat(keyframe.height), keyframe.overflowY]);
        change.cancel();
        return { start, frames, natural: list.getBoundingClientRect().height };
      });
      const [[from, clipFrom], [to, clipTo]] = result.frames;
      assert.ok(to > result.start + 40, `the end moved from ${result.start} to ${to}`);
      assert.ok(Math.abs(to - result.natural) < 1, JSON.stringify(result));
      assert.ok(Math.abs(to - from - 20) < 1, "both ends moved together");
      assert.deepEqual([clipFrom, clipTo], ["clip", "clip"]);
    });
  });
});
