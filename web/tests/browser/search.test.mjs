// The indexed search's answers in Chromium against the stand-in workspace,
// the runtime's answers held back by the test: only the newest query's answer
// counts, the results stay marked busy until it arrives, and its refusal is
// shown.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { LIST, stubWorkspace } from "./workspace-stub.mjs";

const NOW = Date.parse("2026-12-16T12:00:00Z");

function task(id, title) {
  return { id, listId: LIST, title, description: "", due: NOW + 3600000, repeat: "none", alarm: "on", timezone: "Europe/London", pinned: false, cancelled: false, completedAt: null, order: 0, notificationSequenceBase: 0 };
}

// Each search waits until the test answers it, by query.
function heldSearches() {
  const held = new Map();
  const waiters = [];
  const search = ({ query }) =>
    new Promise((resolve, reject) => {
      held.set(query, { resolve, reject });
      for (const wake of waiters.splice(0)) wake();
    });
  const asked = async (query) => {
    while (!held.has(query)) await new Promise((wake) => waiters.push(wake));
    return held.get(query);
  };
  return { search, asked };
}

const busy = (page) => page.evaluate(() => document.querySelector('[data-task-group="search"]').getAttribute("aria-busy"));
const found = (page) => page.locator('[data-task-group="search"] > li.task .task-title').allTextContents();

describe("the indexed search", () => {
  test("an older answer arriving after the newer query's is ignored; the busy mark lasts until the newest answer", async () => {
    const workspace = stubWorkspace({ now: NOW, tasks: [task("a", "Buy milk"), task("b", "Buy bread")] });
    const { search, asked } = heldSearches();
    await withStartedPage({ fixedTime: NOW, handlers: { ...workspace.handlers, search } }, async ({ page }) => {
      await page.evaluate(() => document.getElementById("open-search").click());
      await page.fill("#task-search", "buy");
      const first = await asked("buy");
      assert.equal(await busy(page), "true");
      await page.fill("#task-search", "bread");
      const second = await asked("bread");
      second.resolve({ results: [{ listId: LIST, taskId: "b" }] });
      await page.waitForFunction(() => !document.querySelector('[data-task-group="search"]').hasAttribute("aria-busy"));
      assert.deepEqual(await found(page), ["Buy bread"]);
      first.resolve({ results: [{ listId: LIST, taskId: "a" }, { listId: LIST, taskId: "b" }] });
      // The stale answer is settled in the page once a later request has been answered.
      await page.evaluate(() => orvelTest.request({ op: "snapshot" }));
      assert.deepEqual(await page.evaluate(() => orvelTest.probe().searchResults), [`${LIST}:b`]);
      assert.deepEqual(await found(page), ["Buy bread"]);
      assert.equal(await busy(page), null);
    });
  });

  test("a refused search of the current query goes to the notice and clears the busy mark", async () => {
    const workspace = stubWorkspace({ now: NOW, tasks: [task("a", "Buy milk")] });
    const { search, asked } = heldSearches();
    await withStartedPage({ fixedTime: NOW, handlers: { ...workspace.handlers, search } }, async ({ page }) => {
      await page.evaluate(() => document.getElementById("open-search").click());
      await page.fill("#task-search", "milk");
      (await asked("milk")).reject(new Error("The search index is not ready."));
      await page.waitForFunction(() => document.getElementById("notice").textContent !== "");
      assert.equal(await busy(page), null);
      assert.doesNotMatch(await page.textContent("#notice"), /index is not ready/, "the runtime's sentence is only the cause");
    });
  });
});

describe("the search panel", () => {
  for (const locale of ["en-GB", "ar"]) {
    test(`leaves the results' heading in view (${locale})`, async () => {
      const workspace = stubWorkspace({ now: NOW, tasks: [task("a", "Buy milk")] });
      const search = () => ({ results: [{ listId: LIST, taskId: "a" }] });
      const handlers = { ...workspace.handlers, search, host_info: () => ({ platform: "linux", locale, presentation: "main", capabilities: {} }) };
      await withStartedPage({ fixedTime: NOW, locale, handlers }, async ({ page }) => {
        await page.click("#open-search");
        await page.fill("#task-search", "milk");
        await page.locator('[data-task-group="search"] > li.task').waitFor();
        const [panel, heading] = await page.evaluate(() =>
          ["#search-panel", "#search-section .section-heading"].map((selector) => document.querySelector(selector).getBoundingClientRect().toJSON()),
        );
        assert.ok(heading.height > 0, "the heading is shown");
        assert.ok(heading.top >= panel.bottom, `the heading (top ${heading.top}) is below the panel (bottom ${panel.bottom})`);
      });
    });
  }
});
