// The page against the real runtime through the native test host: real
// snapshots, patches and sentences on a temporary workspace file.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { hostProgram, nativeWorkspace } from "./native-host.mjs";

async function withNativePage(t, body, { presentation = "main", now = null, handlers = {} } = {}) {
  const workspace = nativeWorkspace({ now });
  const options = {
    native: workspace,
    timezoneId: "Europe/London",
    fixedTime: now,
    handlers: { host_info: () => ({ platform: "linux", locale: "en-GB", presentation, capabilities: {} }), ...handlers },
  };
  try {
    await withStartedPage(options, (host) => body({ ...host, workspace }));
  } finally {
    workspace.close();
  }
}

// A draft typed here as "Mine", then edited on both sides: "Mine!" here and
// "Theirs" on another device that held the draft as first saved.
async function editDraftOnTwoDevices(page, workspace) {
  await page.click("#open-entry");
  await page.keyboard.type("Mine");
  await page.waitForFunction(() => orvelTest.probe().draftOriginal?.title === "Mine");
  const draft = await page.evaluate(() => ({ ...orvelTest.probe().composer }));
  await workspace.request({ device: "fork", list_id: draft.listId });
  await page.keyboard.type("!");
  await page.waitForFunction(() => orvelTest.probe().draftOriginal?.title === "Mine!");
  await workspace.request({ device: "save_draft", draft: { ...draft, title: "Theirs" } });
  return draft;
}

describe("the page on the real runtime", { skip: hostProgram ? false : "the native test host is not built" }, () => {
  test("start-up takes the first-launch workspace, its lists and the page's time zone", async (t) => {
    await withNativePage(t, async ({ page, requests, workspace }) => {
      const state = await page.evaluate(() => ({ revision: orvelTest.probe().workspaceRevision, lists: orvelTest.probe().lists.map((list) => list.name), cursor: Boolean(orvelTest.probe().cursor), composer: orvelTest.probe().composer.listId === orvelTest.probe().lists[0].id }));
      assert.ok(state.revision >= 1);
      assert.equal(state.lists.length, 1);
      assert.equal(state.cursor, true);
      assert.equal(state.composer, true);
      assert.deepEqual(requests.slice(0, 3).map((r) => r.op), ["host_info", "snapshot", "timezone"]);
      assert.equal(workspace.saved().timezone, "Europe/London");
      assert.equal(workspace.saved().revision, state.revision);
    });
  });

  test("Ctrl+Z with nothing to undo shows the saving guidance with the runtime's sentence as its cause", async (t) => {
    await withNativePage(t, async ({ page, requests }) => {
      await page.locator("body").click({ position: { x: 5, y: 5 } });
      await page.keyboard.press("Control+z");
      await page.waitForFunction(() => document.getElementById("notice").textContent !== "");
      assert.equal(requests.at(-1).op, "undo");
      assert.ok(requests.at(-1).cursor, "undo carries the page's cursor");
      assert.match(await page.textContent("#notice"), /could not be saved/);
    });
  });

  test("a task typed in the dock is saved after 300 ms, published into the workspace file, and undone", async (t) => {
    await withNativePage(t, async ({ page, requests, workspace }) => {
      await page.click("#open-entry");
      await page.keyboard.type("Buy milk");
      await page.waitForFunction(() => orvelTest.probe().draftOriginal?.title === "Buy milk");
      // The keys come one by one; on a loaded machine a pause between two of
      // them can pass 300 ms and save the draft so far first. The draft the
      // page holds is the last one saved.
      const save = requests.filter((r) => r.op === "save_draft").at(-1);
      assert.equal(save.draft.title, "Buy milk");
      // The first-launch workspace already holds its welcome tasks. A removed
      // row lives on for a moment as an inert fading copy without
      // `data-task`, taken out of the list until the next frame places it:
      // only rows that carry a task are counted.
      const rows = page.locator("#task-scroll li.task[data-task]");
      const welcome = await rows.count();
      const row = page.locator("#task-scroll li.task[data-task]", { hasText: "Buy milk" });
      await page.keyboard.press("Enter");
      await row.waitFor();
      assert.equal(await rows.count(), welcome + 1);
      assert.match(JSON.stringify(workspace.saved()), /Buy milk/);
      await page.locator("body").click({ position: { x: 5, y: 5 } });
      await page.keyboard.press("Control+z");
      await row.waitFor({ state: "detached" });
      assert.equal(await rows.count(), welcome);
      assert.doesNotMatch(JSON.stringify((await workspace.request({ op: "snapshot" })).tasks), /Buy milk/);
    });
  });

  test("completing a daily task brings its next occurrence", async (t) => {
    await withNativePage(t, async ({ page, workspace }) => {
      await page.click("#open-entry");
      await page.keyboard.type("Stretch");
      await page.click("#repeat-toggle");
      await page.click('#repeat-options [data-value="daily"]');
      await page.evaluate(() => orvelTest.focusTitle());
      const row = page.locator("#task-scroll li.task", { hasText: "Stretch" });
      await page.keyboard.press("Enter");
      await row.waitFor();
      const due = await page.evaluate(() => orvelTest.probe().tasks.find((task) => task.title === "Stretch").due);
      await row.locator(".completion").click();
      await page.waitForFunction((first) => orvelTest.probe().tasks.some((task) => task.title === "Stretch" && task.completedAt == null && task.due > first), due);
    });
  });

  test("a draft edited on another device at the same time raises the conflict review", async (t) => {
    await withNativePage(t, async ({ page, workspace }) => {
      const draft = await editDraftOnTwoDevices(page, workspace);
      const snapshot = await workspace.request({ op: "snapshot" });
      assert.deepEqual(snapshot.draftConflicts.map((conflict) => conflict.id), [draft.id]);
      await page.evaluate((s) => orvelTest.snapshot(s), snapshot);
      await page.evaluate(() => orvelTest.save());
      await page.waitForSelector("#draft-conflict-review[open]");
      const choices = await page.locator("#draft-conflict-review input[name='conflict-title']").evaluateAll((inputs) => inputs.map((input) => input.closest("label")?.textContent.trim()));
      assert.ok(choices.includes("Mine!") && choices.includes("Theirs"), `both titles are offered: ${choices}`);
    });
  });

  test("the dock's caption says what waits in the draft and, with several lists, where it will be saved", async (t) => {
    await withNativePage(t, async ({ page, workspace, dispatch }) => {
      // The caption, and the button's name as assistive technology reads it.
      const caption = async () => [await page.textContent("#draft-caption"), await page.locator("#resume-entry").ariaSnapshot()];
      await page.click("#open-entry");
      await page.keyboard.type("Mine");
      await page.waitForFunction(() => orvelTest.probe().draftOriginal?.title === "Mine");
      await page.keyboard.press("Escape");
      await page.locator("#resume-entry").waitFor();
      assert.deepEqual(await caption(), ["Draft", '- button "Continue unfinished task Draft Mine"']);
      // Another window of this device leaves dictated text in the same draft.
      const [draft, original] = await page.evaluate(() => [{ ...orvelTest.probe().composer }, { ...orvelTest.probe().draftOriginal }]);
      const { revision } = await workspace.request({ op: "save_draft", draft: { ...draft, transcript: "call the bank" }, original });
      await dispatch("orvel:snapshot", { revision });
      await page.waitForFunction(() => orvelTest.probe().composer.transcript === "call the bank");
      assert.deepEqual(await caption(), ["Draft · dictation to review", '- button "Continue unfinished task Draft · dictation to review Mine"']);
      const name = await page.evaluate(() => orvelTest.probe().lists[0].name);
      assert.equal(await page.evaluate(() => orvelTest.request({ op: "create_list", name: "Errands", colour: "#3874ed" }, "mutate")), true);
      assert.deepEqual(await caption(), [`Draft · dictation to review · \u2068${name}\u2069`, `- button "Continue unfinished task in ${name} Draft · dictation to review · \u2068${name}\u2069 Mine"`]);
      assert.equal(await page.locator("#review-draft-conflicts").isHidden(), true);
    });
  });

  test("a draft with conflicting changes is captioned for review, and its review button opens the review", async (t) => {
    await withNativePage(t, async ({ page, workspace }) => {
      const draft = await editDraftOnTwoDevices(page, workspace);
      await page.evaluate(async (s) => orvelTest.snapshot(s), await workspace.request({ op: "snapshot" }));
      await page.waitForFunction(() => document.getElementById("draft-caption").textContent === "Draft · changes to review");
      await page.click("#review-draft-conflicts");
      await page.waitForSelector("#draft-conflict-review[open]");
    });
  });

  test("a draft another window changed meanwhile is not overwritten, and the page keeps its text", async (t) => {
    await withNativePage(t, async ({ page, workspace }) => {
      await page.click("#open-entry");
      await page.keyboard.type("Mine");
      await page.waitForFunction(() => orvelTest.probe().draftOriginal?.title === "Mine");
      const draft = await page.evaluate(() => ({ ...orvelTest.probe().composer }));
      const original = await page.evaluate(() => ({ ...orvelTest.probe().draftOriginal }));
      // Another window of this device saves from the same acknowledged draft.
      await workspace.request({ op: "save_draft", draft: { ...draft, title: "Theirs" }, original });
      await page.keyboard.type("!");
      await page.waitForFunction(() => document.getElementById("notice").textContent !== "");
      assert.match(await page.textContent("#notice"), /could not be saved/);
      assert.equal(await page.evaluate(() => orvelTest.probe().composer.title), "Mine!");
      assert.equal(await page.locator("#recover-entry").isHidden(), false);
      assert.equal((await workspace.request({ op: "snapshot" })).draft.title, "Theirs");
    });
  });
  test("an entry that reaches the panel window is written over Settings, which shows its page again once the entry closes", async (t) => {
    const shown = () => ({ open: document.getElementById("settings-menu").open, panel: document.body.dataset.nativePanel, composer: document.body.classList.contains("native-composer") });
    await withNativePage(
      t,
      async ({ page, requests, workspace, dispatch }) => {
        await dispatch("orvel:open-panel", { panel: "lists" });
        await page.waitForFunction(() => document.getElementById("settings-menu").open);
        for (const [text, close] of [
          ["Buy stamps", "Enter"],
          ["Call Sam", "Escape"],
        ]) {
          await dispatch("orvel:entry", { text });
          await page.waitForFunction((title) => orvelTest.probe().entryOpen && orvelTest.probe().draftOriginal?.title === title, text);
          assert.deepEqual(await page.evaluate(shown), { open: false, panel: "lists", composer: true }, text);
          await page.keyboard.type(" soon");
          await page.waitForFunction((title) => orvelTest.probe().composer.title === title, `${text} soon`);
          await page.keyboard.press(close);
          await page.waitForFunction(() => document.getElementById("settings-menu").open && !orvelTest.probe().entryOpen);
          assert.deepEqual(await page.evaluate(shown), { open: true, panel: "lists", composer: false }, text);
        }
        const saved = await workspace.request({ op: "snapshot" });
        assert.ok(saved.tasks.some((task) => task.title === "Buy stamps soon"), "the first entry was published");
        assert.match(JSON.stringify(saved), /Call Sam soon/, "the dismissed entry is kept as a draft");
        assert.equal(saved.tasks.some((task) => task.title.startsWith("Call Sam")), false);
        assert.equal(requests.some((r) => ["window_action", "hide_window"].includes(r.op)), false, "the window stays open");
      },
      { presentation: "panel", handlers: { window_action: () => ({}) } },
    );
  });
  test("Escape in the quick-add window keeps the typed text as a draft and hides the window", async (t) => {
    await withNativePage(
      t,
      async ({ page, requests, workspace }) => {
        await page.waitForFunction(() => orvelTest.probe().entryOpen);
        await page.evaluate(() => orvelTest.focusTitle());
        await page.keyboard.type("Pack the tent");
        await page.waitForFunction(() => orvelTest.probe().composer.title === "Pack the tent");
        await page.keyboard.press("Escape");
        for (let waited = 0; !requests.some((r) => r.op === "hide_window") && waited < 20_000; waited += 20) await new Promise((resolve) => setTimeout(resolve, 20));
        assert.ok(requests.some((r) => r.op === "hide_window"), "the window asked to hide");
        assert.equal(await page.evaluate(() => orvelTest.probe().entryOpen), false);
        assert.match(JSON.stringify(await workspace.request({ op: "snapshot" })), /Pack the tent/);
      },
      { presentation: "quick-add", handlers: { hide_window: () => ({ hidden: true }) } },
    );
  });
});
