// A draft the main window holds open while another window or process
// publishes or discards it: the page lets go of what it has not changed,
// keeps what it has as a draft of its own, and the window still closes.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { holdClock, withStartedPage } from "./harness.mjs";
import { hostProgram, nativeWorkspace } from "./native-host.mjs";

const NOW = Date.parse("2026-12-18T10:00:00Z");
const KEPT = "This draft was published or removed elsewhere. Your unsaved changes are kept as a new draft.";

function withMain(body) {
  const workspace = nativeWorkspace({ now: NOW });
  const closes = [];
  const options = {
    native: workspace,
    fixedTime: NOW,
    timezoneId: "Europe/London",
    handlers: {
      host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "main", capabilities: {} }),
      host_close: () => (closes.push("host_close"), { closing: true }),
      host_close_failed: () => (closes.push("host_close_failed"), { keptOpen: true }),
    },
  };
  return withStartedPage(options, async (host) => {
    try {
      await body({ ...host, workspace, closes });
    } finally {
      workspace.close();
    }
  });
}

// Polled from here, since a story may hold the page's own clock and frames.
// A held clock still runs what is due now between polls: a snapshot that met
// a request in flight is taken in by a zero-delay timer once it is answered.
async function until(page, ready, argument, { held = false } = {}) {
  for (let waited = 0; !(await page.evaluate(ready, argument)); waited += 10) {
    if (waited > 20000) throw new Error(`Still waiting for ${ready}.`);
    if (held) await page.clock.runFor(0);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

const idle = (page) => until(page, () => orvelTest.probe().pending === 0);
const stored = async (workspace) => (await workspace.request({ op: "snapshot" })).drafts;

// Types a title into a fresh composer and waits until the workspace holds it.
async function autosaved(host, title) {
  await host.page.click("#open-entry");
  await host.page.keyboard.type(title);
  await host.page.waitForFunction((wanted) => orvelTest.probe().draftOriginal?.title === wanted && orvelTest.probe().pending === 0, title);
  const drafts = await stored(host.workspace);
  assert.deepEqual(drafts.map((draft) => draft.title), [title]);
  return drafts[0];
}

// What the other window does to the stored draft.
const ELSEWHERE = {
  published: (draft) => ({ op: "publish_draft", draft }),
  discarded: (draft) => ({ op: "discard_draft", original: draft }),
};

// The worker's word that the workspace moved on, as every window gets it.
// The page may already be past it, having saved what it kept.
async function announce(host, revision, clock) {
  await host.dispatch("orvel:snapshot", { revision });
  await until(host.page, (wanted) => orvelTest.probe().workspaceRevision >= wanted, revision, clock);
  await idle(host.page);
}

async function closeWindow(host) {
  await host.dispatch("orvel:closing", {});
  for (let waited = 0; host.closes.length === 0; waited += 20) {
    if (waited > 20000) throw new Error("The page never answered the close.");
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return host.closes;
}

const noticeText = (page) => page.evaluate(() => [document.getElementById("notice").textContent, document.getElementById("entry-notice").textContent]);
const taskTitles = async (workspace) => (await workspace.request({ op: "snapshot" })).tasks.map((task) => task.title).filter((title) => title.startsWith("Buy"));

describe("a draft published or discarded in another window", { skip: hostProgram ? false : "the native test host is not built" }, () => {
  for (const [how, tasksAfter] of [["published", ["Buy stamps"]], ["discarded", []]]) {
    test(`${how} while the composer holds it unchanged: the composer lets it go and the window closes`, async () => {
      await withMain(async (host) => {
        const draft = await autosaved(host, "Buy stamps");
        const answer = await host.workspace.request(ELSEWHERE[how](draft));
        await announce(host, answer.revision);
        const probe = await host.page.evaluate(() => ({ entryOpen: orvelTest.probe().entryOpen, title: orvelTest.probe().composer.title, id: orvelTest.probe().composer.id }));
        assert.deepEqual({ ...probe, id: probe.id === draft.id }, { entryOpen: false, title: "", id: false });
        assert.deepEqual(await noticeText(host.page), ["", ""]);
        assert.deepEqual(await closeWindow(host), ["host_close"]);
        assert.deepEqual(await stored(host.workspace), []);
        assert.deepEqual(await taskTitles(host.workspace), tasksAfter);
      });
    });

    test(`${how} while the composer holds unsaved edits: they are kept as a new draft, told once, and the window closes`, async () => {
      await withMain(async (host) => {
        const draft = await autosaved(host, "Buy stamps");
        // The edit waits for its autosave while the other window acts.
        await holdClock(host.page, NOW);
        await host.page.keyboard.type(" and envelopes");
        const answer = await host.workspace.request(ELSEWHERE[how](draft));
        await announce(host, answer.revision, { held: true });
        await host.page.clock.runFor(1000);
        await idle(host.page);
        const composer = await host.page.evaluate(() => orvelTest.probe().composer);
        assert.equal(composer.title, "Buy stamps and envelopes");
        assert.notEqual(composer.id, draft.id);
        assert.deepEqual(await noticeText(host.page), [KEPT, KEPT]);
        assert.deepEqual((await stored(host.workspace)).map((kept) => [kept.id, kept.title]), [[composer.id, "Buy stamps and envelopes"]]);
        assert.deepEqual(await closeWindow(host), ["host_close"]);
        assert.deepEqual(await taskTitles(host.workspace), tasksAfter);
      });
    });
  }

  test("a close whose save meets the vanished draft before any word of it keeps the edits and closes", async () => {
    await withMain(async (host) => {
      const draft = await autosaved(host, "Buy stamps");
      await host.workspace.request({ op: "publish_draft", draft });
      await host.page.keyboard.type(" twice");
      assert.deepEqual(await closeWindow(host), ["host_close"]);
      assert.deepEqual((await stored(host.workspace)).map((kept) => kept.title), ["Buy stamps twice"]);
      assert.deepEqual(await taskTitles(host.workspace), ["Buy stamps"]);
    });
  });
});
