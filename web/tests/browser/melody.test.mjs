// The completion melody, heard through an instrumented audio interface: the
// page's buffer sources report the notes they start and when.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { holdClock, withStartedPage } from "./harness.mjs";
import { settled } from "./list-host.mjs";
import { stubWorkspace } from "./workspace-stub.mjs";

// A stand-in audio context: each started source is recorded as {note, at,
// reversed}. Its clock is the page's, or held at window.__audioTime so that
// scheduled times can be checked exactly on a loaded machine.
const AUDIO = `(() => {
  const started = (window.__notes = []);
  const voices = (window.__voices = new Set());
  class Param { constructor(v) { this.value = v; this.ramps = []; } setValueAtTime(v) { this.value = v; } linearRampToValueAtTime(v, t) { this.ramps.push([v, t]); } }
  class Node { connect() {} disconnect() {} }
  class FakeAudioContext {
    constructor() { this.state = "suspended"; this.destination = new Node(); this.baseLatency = 0; this.outputLatency = 0; this.origin = performance.now(); window.__contexts = (window.__contexts ?? 0) + 1; }
    get currentTime() { return window.__audioTime ?? (performance.now() - this.origin) / 1000; }
    resume() { if (this.state !== "closed") this.state = "running"; return Promise.resolve(); }
    suspend() { this.state = "suspended"; return Promise.resolve(); }
    close() { this.state = "closed"; return Promise.resolve(); }
    createBuffer(channels, length, rate) {
      const data = Array.from({ length: channels }, () => new Float32Array(length));
      this.buffers = (this.buffers ?? 0) + 1;
      // The voice is the first buffer; the reversed copy comes later.
      return { numberOfChannels: channels, length, sampleRate: rate, duration: length / rate, getChannelData: (i) => data[i], reversed: this.buffers > 1 };
    }
    createGain() { const node = new Node(); node.gain = new Param(1); return node; }
    createBufferSource() {
      const context = this;
      const node = new Node();
      node.playbackRate = new Param(1);
      node.start = (at) => {
        const rate = node.playbackRate.value;
        started.push({ note: Math.round(71 + 12 * Math.log2(rate)), at, reversed: node.buffer.reversed });
        voices.add(node);
        const end = at + node.buffer.duration / rate;
        setTimeout(() => { voices.delete(node); node.onended?.(); }, Math.max(0, (end - context.currentTime) * 1000) + 50);
      };
      node.stop = () => voices.delete(node);
      return node;
    }
  }
  window.AudioContext = FakeAudioContext;
})();`;

const DAY = Date.UTC(2026, 2, 12, 9, 0);

function openTasks(count, { due = DAY + 3600_000 } = {}) {
  const tasks = Array.from({ length: count }, (_, i) => ({
    id: `task-${i}`, listId: "list-1", title: `Task ${i}`, description: "", due: due + i * 60_000, repeat: "none", alarm: "off",
    timezone: "Europe/London", pinned: false, cancelled: false, completedAt: null, order: i, notificationSequenceBase: 0,
  }));
  return stubWorkspace({ now: DAY, tasks });
}

// A completed row stays in place while it finishes, then moves: a click
// aimed before it moves can land where a row no longer is.
async function complete(page, title) {
  await page.waitForFunction(() => orvelTest.probe().finishing === 0);
  await settled(page);
  const before = await page.evaluate(() => window.__notes.length);
  await page.locator("#task-scroll li.task", { hasText: title }).locator(".completion").click();
  await page.waitForFunction((n) => window.__notes.length > n, before);
}

describe("the completion melody", () => {
  test("completions walk the melody; a reopening plays the note before backwards and steps back", async () => {
    const workspace = openTasks(4, { due: DAY - 3600_000 });
    await withStartedPage({ handlers: workspace.handlers, init: [AUDIO], timezoneId: "Europe/London", fixedTime: DAY }, async ({ page }) => {
      await page.evaluate(() => orvelTest.sound("note", 0));
      await complete(page, "Task 0");
      await complete(page, "Task 1");
      await complete(page, "Task 2");
      assert.deepEqual(await page.evaluate(() => window.__notes.map((n) => n.note)), [71, 73, 74]);
      await complete(page, "Task 2");
      await complete(page, "Task 2");
      const notes = await page.evaluate(() => window.__notes);
      assert.deepEqual(notes.slice(3).map((n) => [n.note, n.reversed]), [[74, true], [74, false]], "reopening replays the same note reversed, then forwards");
      assert.equal(await page.evaluate(() => orvelTest.probe().completionNote), 3);
    });
  });

  test("the whole melody has 26 notes and wraps; at most three voices sound", async () => {
    await withStartedPage({ handlers: openTasks(1).handlers, init: [AUDIO] }, async ({ page }) => {
      const played = await page.evaluate(async () => {
        orvelTest.sound("note", 0);
        orvelTest.sound("prepare");
        const most = [];
        for (let i = 0; i < 27; i += 1) {
          orvelTest.sound("play", 1, false);
          await new Promise((resolve) => setTimeout(resolve, 0));
          await new Promise((resolve) => requestAnimationFrame(resolve));
          most.push(orvelTest.probe().completionVoices.filter((v) => !v.releasing).length);
        }
        return { notes: window.__notes.map((n) => n.note), most: Math.max(...most), faded: orvelTest.probe().completionVoices.some((v) => v.releasing) };
      });
      assert.deepEqual(played.notes.slice(0, 26), [71, 73, 74, 76, 78, 74, 78, 77, 73, 77, 76, 72, 76, 71, 73, 74, 76, 78, 74, 78, 83, 81, 78, 74, 78, 81]);
      assert.equal(played.notes[26], 71, "the 27th completion starts the melody again");
      assert.ok(played.most <= 3, `never more than three voices: ${played.most}`);
      assert.ok(played.faded, "the oldest voice was faded out");
    });
  });

  test("clearing the day adds the four-note flourish in the theme's rhythm; a new completion cuts it short", async () => {
    const workspace = openTasks(2);
    await withStartedPage({ handlers: workspace.handlers, init: [AUDIO], timezoneId: "Europe/London", fixedTime: DAY }, async ({ page }) => {
      await page.evaluate(() => {
        orvelTest.sound("note", 4);
        window.__audioTime = 10;
      });
      await complete(page, "Task 0");
      await complete(page, "Task 1");
      await page.waitForFunction(() => window.__notes.length >= 5, null, { timeout: 20_000 });
      const notes = await page.evaluate(() => window.__notes);
      // Notes 5 to 8 of the theme: 74 (1 beat), 78 (2 beats), 77 (1 beat), 73.
      assert.deepEqual(notes.slice(1).map((n) => n.note), [74, 78, 77, 73]);
      const gaps = notes.slice(2).map((n, i) => Math.round((n.at - notes[i + 1].at) * 1000));
      assert.deepEqual(gaps, [140, 280, 140]);
      assert.equal(await page.evaluate(() => orvelTest.probe().completionNote), 9);

      // A completion during a flourish: unplayed notes are cancelled and the
      // melody goes on from the first of them.
      await page.evaluate(() => orvelTest.sound("stop"));
      await page.waitForFunction(() => orvelTest.probe().completionAudio === null);
      await holdClock(page, DAY);
      await page.evaluate(async () => {
        window.__audioTime = 20;
        orvelTest.sound("prepare");
        orvelTest.sound("note", 0);
        window.__notes.length = 0;
        orvelTest.sound("play", 1, true);
        // The first note starts after the resume's promise; the next
        // completion comes before any timer can run.
        for (let turns = 0; window.__notes.length < 1 && turns < 100; turns += 1) await Promise.resolve();
        orvelTest.sound("play", 1, false);
      });
      // Longer than the whole flourish would have taken.
      await page.clock.runFor(2_000);
      const cut = await page.evaluate(() => window.__notes.map((n) => n.note));
      assert.deepEqual(cut, [71, 73]);
    });
  });

  test("sounds off, or a hidden page, play nothing and release the audio", async () => {
    await withStartedPage({ handlers: openTasks(2).handlers, init: [AUDIO] }, async ({ page }) => {
      await complete(page, "Task 0");
      await page.evaluate(() => {
        window.__stopped = orvelTest.probe().completionAudio;
        orvelTest.sound("stop");
      });
      await page.waitForFunction(() => orvelTest.probe().completionAudio === null);
      const afterStop = await page.evaluate(() => ({ released: orvelTest.probe().completionAudio === null, closed: window.__stopped.state === "closed" }));
      assert.deepEqual(afterStop, { released: true, closed: true });
      await page.evaluate(() => orvelTest.prefer({ completionSounds: false }));
      await page.waitForFunction(() => orvelTest.probe().finishing === 0);
      await settled(page);
      await page.locator("#task-scroll li.task", { hasText: "Task 1" }).locator(".completion").click();
      await page.waitForFunction(() => orvelTest.probe().tasks.find((t) => t.title === "Task 1").completedAt != null);
      assert.equal(await page.evaluate(() => window.__notes.length), 1);
    });
  });
});
