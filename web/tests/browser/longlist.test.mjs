// A long task list in Chromium: every task has its own item in order, but
// only the rows near the screen are built; the others are placeholders of a
// row's height that fill in as they come near, keeping their element, their
// latest task and keyboard focus.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { LIST, hourlyTasks, stubWorkspace } from "./workspace-stub.mjs";

const NOW = Date.parse("2026-12-16T12:00:00Z");
const COUNT = 300;

const tasks = hourlyTasks(COUNT, NOW, { description: (i) => (i % 4 === 0 ? "- [ ] one\n- [x] two" : "") });

function withLongList(body) {
  const workspace = stubWorkspace({ now: NOW, tasks });
  return withStartedPage({ fixedTime: NOW, viewport: { width: 900, height: 640 }, handlers: workspace.handlers }, (host) => body({ ...host, workspace }));
}

const state = () => {
  const items = [...document.querySelectorAll("#task-scroll li.task")];
  return {
    order: items.map((li) => li.dataset.task),
    built: items.filter((li) => li.querySelector(".task-title")).length,
    placeholders: items.filter((li) => li.classList.contains("is-placeholder")).length,
  };
};

describe("a long task list", () => {
  test("has an item for every task in due order, building only the rows near the screen", async () => {
    await withLongList(async ({ page }) => {
      const { order, built, placeholders } = await page.evaluate(state);
      assert.deepEqual(order, tasks.map((task) => `${LIST}:${task.id}`));
      assert.ok(built > 0 && built < COUNT, `some rows are built, not all (${built})`);
      assert.equal(built + placeholders, COUNT);
      const first = await page.evaluate(() => document.querySelector("#task-scroll li.task .task-title").textContent);
      assert.equal(first, "Task 0");
    });
  });

  test("a placeholder keeps its element and takes changes while away, then fills in near the screen", async () => {
    await withLongList(async ({ page, workspace, dispatch }) => {
      const id = `${LIST}:t290`;
      const selector = `#task-scroll li.task[data-task="${id}"]`;
      assert.equal(await page.evaluate((s) => document.querySelector(s).classList.contains("is-placeholder"), selector), true);
      await page.evaluate((s) => (document.querySelector(s).__kept = true), selector);

      workspace.state.tasks = workspace.state.tasks.map((task) => (task.id === "t290" ? { ...task, title: "Renamed far away" } : task));
      workspace.state.revision += 1;
      await dispatch("orvel:snapshot", workspace.snapshot());
      await page.waitForFunction(() => orvelTest.probe().workspaceRevision === 11);

      await page.locator(selector).scrollIntoViewIfNeeded();
      await page.waitForFunction((s) => document.querySelector(s).querySelector(".task-title")?.textContent === "Renamed far away", selector);
      const after = await page.evaluate((s) => {
        const li = document.querySelector(s);
        return { kept: li.__kept === true, placeholder: li.classList.contains("is-placeholder"), height: li.getBoundingClientRect().height };
      }, selector);
      assert.deepEqual({ kept: after.kept, placeholder: after.placeholder }, { kept: true, placeholder: false });
      assert.ok(after.height > 0);
    });
  });

  test("a far row takes its selection mark as a placeholder, and once built its descriptions and its swipe rest", async () => {
    await withLongList(async ({ page }) => {
      const cases = [
        { id: `${LIST}:t280`, selected: true },
        { id: `${LIST}:t260`, selected: false },
      ];
      await page.evaluate((id) => {
        orvelTest.select([id], id);
      }, cases[0].id);
      for (const { id, selected } of cases) {
        const selector = `#task-scroll li.task[data-task="${id}"]`;
        const before = await page.evaluate((s) => document.querySelector(s).className, selector);
        assert.match(before, /is-placeholder/);
        assert.equal(/is-selected/.test(before), selected, `${id} marked while a placeholder`);

        await page.locator(selector).scrollIntoViewIfNeeded();
        await page.waitForFunction((s) => {
          const surface = document.querySelector(s)?.querySelector(".task-swipe");
          return surface && Math.abs(surface.scrollLeft - surface.children[1].offsetLeft) <= 1 && surface.children[1].offsetLeft > 0;
        }, selector);
        const built = await page.evaluate((s) => {
          const li = document.querySelector(s);
          return {
            selected: li.classList.contains("is-selected"),
            description: li.getAttribute("aria-description") ?? "",
            pressed: li.querySelector(".task-title").getAttribute("aria-pressed"),
            colour: li.style.getPropertyValue("--list-colour"),
          };
        }, selector);
        assert.equal(built.selected, selected);
        assert.equal(built.pressed, String(selected));
        assert.equal(built.description.includes("Selected task."), selected);
        assert.match(built.description, /Enter edits the title/);
        assert.equal(built.colour, "#0f936a");
      }
    });
  });

  test("a new task among the rows on screen grows in and pushes them down, while built rows far below stay still", async () => {
    await withLongList(async ({ page, workspace, dispatch }) => {
      const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      await page.evaluate(frames);
      // Each animation is noted as it starts: a loaded machine may reach the
      // check after a short fade has already ended.
      await page.evaluate(() => {
        window.startedAnimations = [];
        const animate = Element.prototype.animate;
        Element.prototype.animate = function (...args) {
          const animation = animate.apply(this, args);
          window.startedAnimations.push({ task: this.closest("li.task")?.dataset.task, id: animation.id });
          return animation;
        };
      });
      workspace.state.tasks = [...workspace.state.tasks, { ...tasks[1], id: "new", title: "Squeezed in", due: NOW + 90 * 60000 }];
      workspace.state.revision += 1;
      await dispatch("orvel:snapshot", workspace.snapshot());
      await page.waitForSelector(`#task-scroll li.task[data-task="${LIST}:new"] .task-title`);
      const motion = await page.evaluate(async (ids) => {
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const kinds = (task) =>
          [...new Set(window.startedAnimations.filter((started) => started.task === task).map((started) => started.id))].sort();
        const far = document.querySelector(`#task-scroll li.task[data-task="${ids.far}"]`);
        return {
          added: kinds(ids.added),
          below: kinds(ids.below),
          far: { built: Boolean(far.querySelector(".task-title")), below: far.getBoundingClientRect().top > innerHeight + 200, kinds: kinds(ids.far) },
        };
      }, { added: `${LIST}:new`, below: `${LIST}:t001`, far: `${LIST}:t040` });
      assert.ok(motion.added.includes("task-row"), `the new row fades in (${motion.added})`);
      assert.deepEqual(motion.below, ["task-layout"], "the row below it slides down");
      assert.deepEqual(motion.far, { built: true, below: true, kinds: [] });
    });
  });

  // Any change inside the element a :has() is on has the engine look again
  // at what depends on it, and an argument that any element matches makes
  // every change anywhere a change to look at: with an ancestor of the rows
  // or of the editors, each keystroke walked every row (60 ms a character
  // at 4,096 rows).
  test("puts no :has() on an element that holds task rows or an editor, nor one any element can match", async () => {
    await withLongList(async ({ page }) => {
      await page.click("#open-entry");
      const found = await page.evaluate(() => {
        // Splits at the separators outside brackets.
        const split = (text, separators) => {
          const parts = [];
          let depth = 0;
          let start = 0;
          for (let i = 0; i < text.length; i += 1) {
            const c = text[i];
            if (c === "(" || c === "[") depth += 1;
            else if (c === ")" || c === "]") depth -= 1;
            else if (depth === 0 && separators.includes(c)) {
              parts.push(text.slice(start, i));
              start = i + 1;
            }
          }
          parts.push(text.slice(start));
          return parts.map((part) => part.trim()).filter(Boolean);
        };
        // The arguments of every `:name(…)` in a selector, and the selector without them.
        const take = (text, name) => {
          const args = [];
          let rest = text;
          for (let at = rest.indexOf(`:${name}(`); at >= 0; at = rest.indexOf(`:${name}(`)) {
            const open = at + name.length + 1;
            let depth = 0;
            let end = open;
            for (; end < rest.length; end += 1) {
              if (rest[end] === "(") depth += 1;
              else if (rest[end] === ")" && --depth === 0) break;
            }
            args.push(rest.slice(open + 1, end));
            rest = rest.slice(0, at) + rest.slice(end + 1);
          }
          return { args, rest };
        };
        const selectors = [];
        const walk = (rules) => {
          for (const rule of rules) {
            if (rule.cssRules) walk(rule.cssRules);
            if (rule.selectorText?.includes(":has(")) selectors.push(rule.selectorText);
          }
        };
        for (const sheet of document.styleSheets) walk(sheet.cssRules);
        const found = [];
        for (const selector of selectors)
          for (const complex of split(selector, ","))
            for (const compound of split(complex, " >+~").filter((part) => part.includes(":has("))) {
              const { args, rest } = take(compound, "has");
              const anchor = rest.replaceAll(":not()", "") || "*";
              const holder = [...document.querySelectorAll(anchor)].find((element) => element.querySelector("li.task, #task-form"));
              if (holder) found.push(`${selector}: on ${holder.id || holder.className || holder.localName}`);
              for (const arg of args.flatMap((text) => split(text, ","))) {
                const subject = take(split(arg, " >+~").at(-1), "not").rest;
                if (!/[#.[]/.test(subject)) found.push(`${selector}: :has(${arg}) matches any element`);
              }
            }
        return { selectors: selectors.length, found };
      });
      assert.ok(found.selectors > 0, "the page's styles are read");
      assert.deepEqual(found.found, []);
    });
  });

  test("focusing a far task by keyboard lands on its row, which fills in with focus kept", async () => {
    await withLongList(async ({ page }) => {
      const id = `${LIST}:t250`;
      await page.evaluate((task) => orvelTest.focusTask(task), id);
      await page.waitForFunction((task) => document.activeElement?.dataset?.task === task && document.activeElement.querySelector(".task-title"), id);
      await page.keyboard.press("Enter");
      await page.waitForFunction((task) => document.querySelector(`li.task[data-task="${task}"]`)?.classList.contains("is-editing"), id);
      assert.equal(await page.evaluate(() => orvelTest.probe().title), "Task 250");
    });
  });
});
