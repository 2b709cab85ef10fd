// Dictation in Chromium: the microphone button's phases against a scripted
// worker, the review panel, the listening indicator, speech kept as buttons
// until it is placed, and readiness that never listens into another list.
// The worker's "orvel:voice" events are raised as the host raises them.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { withStartedPage } from "./harness.mjs";
import { hostProgram, nativeWorkspace } from "./native-host.mjs";
import { LIST, stubWorkspace } from "./workspace-stub.mjs";

const NOW = Date.parse("2026-12-16T12:00:00Z");
const VOICE = { enabled: true, trigger: "Remind me to", pause_ms: 1800, voice_threshold: 0.01 };
const GUIDANCE = "Dictation could not finish. Check microphone access in your device or browser settings, then try again. You can type your task instead.";
const TITLE_FULL = "The task title is full. Copy the captured text into the description before continuing.";
const FELL_BEHIND = "Listening could not keep up with the microphone. Some speech was not processed. Close other busy apps and enable listening again.";
const NO_MICROPHONE = "No microphone is available. Connect one and try again.";

// Waits until `ready()` holds, checking every 10 ms, for at most 10 s.
async function until(ready, what) {
  for (let waited = 0; !ready(); waited += 10) {
    if (waited > 10000) throw new Error(`Still waiting for ${what}.`);
    await delay(10);
  }
}

// The worker's answers to the voice operations; the events are the story's.
function voiceOps() {
  return {
    dictate: () => ({ state: "starting" }),
    stop_dictation: () => ({ state: "processing" }),
    cancel_dictation: () => ({ state: "stopped" }),
    ack_transcript: () => ({ acknowledged: true }),
    start_listening: () => ({ listening: true }),
    stop_listening: () => ({ listening: false }),
    usage_event: () => ({}),
  };
}

// The stand-in workspace with the accepted-transcripts record a save with a
// transcript session leaves, and a parse that keeps the text as the title.
function speechWorkspace(options = {}, extra = {}) {
  const workspace = stubWorkspace({ now: NOW, ...options });
  const accepted = new Set();
  const snapshot = () => ({ ...workspace.snapshot(), acceptedTranscripts: [...accepted], ...extra });
  const handlers = {
    ...workspace.handlers,
    ...voiceOps(),
    snapshot,
    timezone: snapshot,
    save_draft: (command) => {
      workspace.handlers.save_draft(command);
      if (command.transcript_session) accepted.add(command.transcript_session);
      return snapshot();
    },
    parse: ({ text }) => ({ title: text, description: "", due: "2026-12-16T12:00", repeat: "none", alarm: "on" }),
  };
  return { ...workspace, accepted, snapshot, handlers };
}

function withSpeechPage({ workspace = speechWorkspace(), handlers = {}, capabilities = { alwaysListening: true } } = {}, body, presentation = "main") {
  const options = {
    fixedTime: NOW,
    timezoneId: "Europe/London",
    handlers: { ...workspace.handlers, host_info: () => ({ platform: "linux", locale: "en-GB", presentation, capabilities }), ...handlers },
  };
  return withStartedPage(options, (host) => body({ ...host, workspace }));
}

const button = (page) =>
  page.evaluate(() => {
    const b = document.getElementById("dictate");
    return { phase: b.dataset.phase, label: b.getAttribute("aria-label"), pressed: b.getAttribute("aria-pressed"), busy: b.getAttribute("aria-busy"), disabled: b.disabled, icon: b.querySelector("use").getAttribute("href") };
  });

// Opens the entry through the dock's microphone, which starts dictation.
async function startDictation(page, requests) {
  await page.click("#open-dictation");
  await until(() => requests.some((r) => r.op === "dictate"), "the dictate request");
  return requests.find((r) => r.op === "dictate");
}

const voiceEvent = (dictate, state, extra = {}) => ({ kind: "dictation", state, sessionId: dictate.session_id, listId: dictate.list_id, draftId: dictate.draft_id, listening: false, ...extra });

describe("the microphone button", () => {
  test("starting, recording and transcribing show their phase; the words go into the title and are acknowledged after the save", async () => {
    await withSpeechPage({}, async ({ page, requests, dispatch }) => {
      const dictate = await startDictation(page, requests);
      const composer = await page.evaluate(() => ({ id: orvelTest.probe().composer.id, listId: orvelTest.probe().composer.listId }));
      assert.deepEqual([dictate.draft_id, dictate.list_id], [composer.id, composer.listId]);
      assert.match(dictate.session_id, /^[0-9a-f-]{36}$/);
      assert.deepEqual(await button(page), { phase: "starting", label: "Cancel starting dictation", pressed: "false", busy: "true", disabled: false, icon: "#processing-icon" });
      await dispatch("orvel:voice", voiceEvent(dictate, "starting"));
      assert.equal(await page.isVisible("#dictation-listening"), false, "not before the microphone records");
      await dispatch("orvel:voice", voiceEvent(dictate, "recording", { level: 0.5 }));
      assert.deepEqual(await button(page), { phase: "recording", label: "Stop dictation", pressed: "true", busy: null, disabled: false, icon: "#stop-icon" });
      assert.equal(await page.textContent("#dictation-listening"), "Listening…");
      assert.equal(await page.isVisible("#dictation-listening"), true);
      assert.equal(await page.evaluate(() => document.querySelector("#dictation-listening .input-level").style.getPropertyValue("--input-level")), "0.5");
      await page.click("#dictate");
      await until(() => requests.some((r) => r.op === "stop_dictation"), "the stop request");
      assert.equal(requests.find((r) => r.op === "stop_dictation").session_id, dictate.session_id);
      assert.equal(await page.isVisible("#dictation-listening"), false, "transcribing is not listening");
      assert.deepEqual(await button(page), { phase: "processing", label: "Transcribing", pressed: "false", busy: "true", disabled: true, icon: "#processing-icon" });
      await dispatch("orvel:voice", voiceEvent(dictate, "ready", { transcript: "  call the\nbank  " }));
      await until(() => requests.some((r) => r.op === "ack_transcript"), "the acknowledgement");
      const saves = requests.filter((r) => r.op === "save_draft" && r.transcript_session === dictate.session_id);
      assert.equal(saves.length, 1);
      assert.ok(requests.indexOf(saves[0]) < requests.findIndex((r) => r.op === "ack_transcript"), "acknowledged only after the save");
      assert.deepEqual(requests.find((r) => r.op === "parse").text, "call the bank");
      assert.equal(saves[0].draft.title, "call the bank");
      assert.equal(saves[0].draft.transcript, "");
      assert.equal((await button(page)).phase, "idle");
      assert.equal(await page.locator("#transcript-review").isHidden(), true);
      assert.equal(await page.evaluate(() => orvelTest.probe().dictatedDrafts.includes(orvelTest.probe().composer.id)), true);
    });
  });

  test("pressing it (here by Ctrl+D) while starting cancels: no stop, no transcript, and a late stop leaves it idle", async () => {
    await withSpeechPage({}, async ({ page, requests, dispatch }) => {
      const dictate = await startDictation(page, requests);
      await page.keyboard.press("Control+d");
      await until(() => requests.some((r) => r.op === "cancel_dictation"), "the cancel request");
      assert.equal(requests.find((r) => r.op === "cancel_dictation").session_id, dictate.session_id);
      assert.equal((await button(page)).phase, "idle");
      assert.equal(await page.evaluate(() => orvelTest.probe().speech), null);
      await dispatch("orvel:voice", voiceEvent(dictate, "stopped"));
      assert.equal((await button(page)).phase, "idle");
      assert.equal(requests.some((r) => r.op === "stop_dictation" || r.op === "parse"), false);
    });
  });

  test("closing the entry while recording stops the recording; a failed session ends with the worker's sentence, shown once", async () => {
    await withSpeechPage({}, async ({ page, requests, dispatch }) => {
      const lines = () => page.evaluate(() => ["notice", "entry-notice"].map((id) => document.getElementById(id).textContent));
      const dictate = await startDictation(page, requests);
      await dispatch("orvel:voice", voiceEvent(dictate, "recording"));
      await page.keyboard.press("Escape");
      await until(() => requests.some((r) => r.op === "stop_dictation"), "the stop request");
      await dispatch("orvel:voice", voiceEvent(dictate, "error", { message: "The microphone could not be opened." }));
      assert.equal((await button(page)).phase, "idle");
      assert.deepEqual(await lines(), ["The microphone could not be opened.", ""]);

      // With the composer open too, one line says it.
      requests.length = 0;
      const again = await startDictation(page, requests);
      await dispatch("orvel:voice", voiceEvent(again, "error", { message: NO_MICROPHONE }));
      assert.deepEqual(await lines(), [NO_MICROPHONE, ""]);
    });
  });

  test("submitting while recording waits for the words: the recording stops and nothing is published", async () => {
    await withSpeechPage({}, async ({ page, requests, dispatch }) => {
      const dictate = await startDictation(page, requests);
      await dispatch("orvel:voice", voiceEvent(dictate, "recording"));
      await page.evaluate(() => orvelTest.focusTitle());
      await page.keyboard.type("Typed");
      await page.keyboard.press("Enter");
      await until(() => requests.some((r) => r.op === "stop_dictation"), "the stop request");
      assert.equal(await page.textContent("#notice"), "Wait for dictation to finish before saving.");
      assert.equal(requests.some((r) => r.op === "publish_draft"), false);
      assert.equal((await button(page)).phase, "processing");
    });
  });

  test("a refused dictate request forgets the session and shows the guidance", async () => {
    const handlers = {
      dictate: () => {
        throw new Error("Stop the current dictation first.");
      },
    };
    await withSpeechPage({ handlers }, async ({ page, requests }) => {
      await startDictation(page, requests);
      await page.waitForFunction(() => document.getElementById("notice").textContent !== "");
      assert.equal(await page.textContent("#notice"), GUIDANCE);
      assert.equal(await page.evaluate(() => orvelTest.probe().speech), null);
      assert.equal((await button(page)).phase, "idle");
    });
  });
});

describe("placing a transcript", () => {
  test("typing while the parse runs keeps the typed text and leaves the words for review", async () => {
    const workspace = speechWorkspace();
    let release;
    const handlers = { parse: (command) => new Promise((resolve) => (release = () => resolve(workspace.handlers.parse(command)))) };
    await withSpeechPage({ workspace, handlers }, async ({ page, requests, dispatch }) => {
      const dictate = await startDictation(page, requests);
      await dispatch("orvel:voice", voiceEvent(dictate, "recording"));
      await dispatch("orvel:voice", voiceEvent(dictate, "ready", { transcript: "water the plants" }));
      await until(() => release, "the parse");
      await page.evaluate(() => orvelTest.focusTitle());
      await page.keyboard.type("Mine");
      release();
      await until(() => requests.some((r) => r.op === "ack_transcript"), "the acknowledgement");
      assert.equal(await page.evaluate(() => orvelTest.probe().title), "Mine");
      assert.equal(await page.inputValue("#transcript-text"), "water the plants");
      assert.equal(await page.locator("#transcript-review").isVisible(), true);
      const save = requests.find((r) => r.op === "save_draft" && r.transcript_session === dictate.session_id);
      assert.equal(save.draft.transcript, "water the plants");
      // Words waiting for review come first.
      await page.click("#dictate");
      await page.waitForFunction(() => document.getElementById("notice").textContent !== "");
      assert.equal(await page.textContent("#notice"), "Insert or dismiss the captured text before recording again.");
      assert.equal(requests.filter((r) => r.op === "dictate").length, 1);
    });
  });

  test("the same ready event twice makes one draft; one already accepted is only acknowledged", async () => {
    const workspace = speechWorkspace();
    await withSpeechPage({ workspace }, async ({ page, requests, dispatch }) => {
      const dictate = await startDictation(page, requests);
      const ready = voiceEvent(dictate, "ready", { transcript: "pay rent" });
      await page.evaluate((detail) => Promise.all([orvelTest.voice(detail), orvelTest.voice(detail)]), ready);
      assert.equal(requests.filter((r) => r.op === "save_draft" && r.transcript_session === dictate.session_id).length, 1);
      assert.ok(workspace.accepted.has(dictate.session_id));
      const saves = requests.filter((r) => r.op === "save_draft").length;
      await page.evaluate((detail) => orvelTest.voice(detail), ready);
      assert.equal(requests.filter((r) => r.op === "save_draft").length, saves, "nothing saved again");
      assert.equal(requests.filter((r) => r.op === "ack_transcript").length, 2);
    });
  });

  test("a dictation for a draft published meanwhile lands in a new draft named by its session", async () => {
    const workspace = speechWorkspace();
    await withSpeechPage({ workspace }, async ({ page, requests, dispatch }) => {
      await page.click("#open-entry");
      await page.keyboard.type("Already here");
      await page.waitForFunction(() => orvelTest.probe().draftOriginal?.title === "Already here");
      await page.click("#dictate");
      await until(() => requests.some((r) => r.op === "dictate"), "the dictate request");
      const dictate = requests.find((r) => r.op === "dictate");
      await dispatch("orvel:voice", voiceEvent(dictate, "recording"));
      // Another window publishes the same draft meanwhile.
      const draft = await page.evaluate(() => ({ ...orvelTest.probe().composer }));
      workspace.handlers.publish_draft({ draft });
      await dispatch("orvel:snapshot", workspace.snapshot());
      await page.waitForFunction((id) => orvelTest.probe().composer.id !== id, draft.id);
      await page.evaluate((detail) => orvelTest.voice(detail), voiceEvent(dictate, "ready", { transcript: "more words" }));
      const save = requests.find((r) => r.op === "save_draft" && r.transcript_session === dictate.session_id);
      assert.equal(save.draft.id, dictate.session_id);
      assert.equal(save.draft.transcript, "more words");
      assert.equal(await page.textContent("#notice"), "Dictation is saved with its unfinished task. Open Lists in Settings to continue it.");
      assert.ok(workspace.state.drafts.some((d) => d.id === dictate.session_id));
    });
  });
});

test("closing the quick-add window while a transcript is being placed is refused until it is saved", async () => {
  const workspace = speechWorkspace();
  let release;
  const handlers = {
    parse: (command) => new Promise((resolve) => (release = () => resolve(workspace.handlers.parse(command)))),
    host_close: () => ({ closing: true }),
    host_close_failed: () => ({}),
    hide_window: () => ({ hidden: true }),
  };
  await withSpeechPage({ workspace, handlers, capabilities: {} }, async ({ page, requests, dispatch }) => {
    await page.locator("#dictate").click();
    await until(() => requests.some((r) => r.op === "dictate"), "the dictate request");
    const dictate = requests.find((r) => r.op === "dictate");
    await dispatch("orvel:voice", voiceEvent(dictate, "recording"));
    await dispatch("orvel:voice", voiceEvent(dictate, "ready", { transcript: "post the letter" }));
    await until(() => release, "the parse");
    await dispatch("orvel:closing", {});
    await page.waitForFunction(() => document.getElementById("entry-notice").textContent === "Finish the current entry before closing this window.");
    // The refusal waits its turn behind the parse in the request queue.
    release();
    await until(() => requests.some((r) => r.op === "ack_transcript"), "the acknowledgement");
    assert.equal(requests.filter((r) => r.op === "host_close_failed").length, 1);
    assert.equal(requests.some((r) => r.op === "host_close"), false);
    await dispatch("orvel:closing", {});
    await until(() => requests.some((r) => r.op === "host_close"), "the close");
  }, "quick-add");
});

describe("the review panel", () => {
  const DRAFT = { id: "draft-1", listId: LIST, title: "", description: "", transcript: "", due: "2026-12-16T12:00", repeat: "none", alarm: "on", manualDue: false, manualDescription: false, manualRepeat: false, manualAlarm: false };
  const CASES = [
    { name: "Insert in title parses the words into the title", title: "Call", description: "", transcript: "mum tonight", press: "#transcript-title", expect: { title: "Call mum tonight", description: "", transcript: "" } },
    { name: "Insert in title refuses a title over 500 characters", title: "t".repeat(450), description: "", transcript: "w".repeat(60), press: "#transcript-title", expect: { title: "t".repeat(450), description: "", transcript: "w".repeat(60) }, notice: TITLE_FULL },
    { name: "Insert in description adds the words after an empty line", title: "Call", description: "Notes  ", transcript: "ask about the lease", press: "#transcript-description", expect: { title: "Call", description: "Notes\n\nask about the lease", transcript: "" } },
    { name: "Insert in description refuses a description over 8192 bytes", title: "Call", description: "é".repeat(4092), transcript: "more words", press: "#transcript-description", expect: { title: "Call", description: "é".repeat(4092), transcript: "more words" }, notice: "The description is full. Copy the captured text before dismissing it." },
    { name: "Dismiss drops the words and keeps the rest", title: "Call", description: "", transcript: "never mind", press: "#transcript-dismiss", expect: { title: "Call", description: "", transcript: "" } },
  ];
  for (const { name, title, description, transcript, press, expect, notice } of CASES) {
    test(name, async () => {
      const workspace = speechWorkspace({ drafts: [{ ...DRAFT, title, description, transcript }] });
      await withSpeechPage({ workspace }, async ({ page }) => {
        await page.click("#resume-entry");
        assert.equal(await page.inputValue("#transcript-text"), transcript);
        await page.click(press);
        if (notice) await page.waitForFunction((text) => document.getElementById("notice").textContent === text, notice);
        else await page.locator("#transcript-review").waitFor({ state: "hidden" });
        const draft = await page.evaluate(() => ({ title: orvelTest.probe().composer.title, description: orvelTest.probe().composer.description, transcript: orvelTest.probe().composer.transcript }));
        assert.deepEqual(draft, expect);
        assert.equal(await page.locator("#transcript-review").isVisible(), Boolean(expect.transcript));
        if (!notice) await page.waitForFunction((words) => orvelTest.probe().draftOriginal?.transcript === "" && orvelTest.probe().draftOriginal?.title === words.title, expect);
      });
    });
  }
});

describe("continuous listening", () => {
  const dock = (page) =>
    page.evaluate(() => {
      const b = document.getElementById("open-dictation");
      return { listening: b.dataset.listening, label: b.getAttribute("aria-label"), title: b.title, glow: document.body.classList.contains("always-listening"), status: document.getElementById("listening-status").textContent, attention: !document.getElementById("voice-attention").hidden };
    });
  const listening = (state, extra = {}) => ({ kind: "listening", state, sessionId: "5c0f2a8e-3c1e-4d3a-9a53-2f4b8d1e7a10", listId: LIST, listening: true, ...extra });

  test("the indicator follows the worker's states, and the title placeholder is the trigger", async () => {
    const workspace = speechWorkspace({}, { voice: VOICE });
    await withSpeechPage({ workspace }, async ({ page, dispatch }) => {
      const enabled = "Always listening is enabled. Dictate into the entry.";
      const CASES = [
        [listening("capturing"), { listening: "capturing", label: "Listening to speech. Dictate a new task.", title: enabled, glow: true, status: "", attention: false }],
        [listening("processing"), { listening: "processing", label: "Processing speech. Dictate a new task.", title: enabled, glow: true, status: "", attention: false }],
        [listening("paused"), { listening: "", label: "Dictate a task", title: "Processing queued speech. Listening will resume automatically. Open Settings for details.", glow: false, status: "Processing queued speech. Listening will resume automatically.", attention: true }],
        [listening("error", { listening: false, message: FELL_BEHIND }), { listening: "", label: "Dictate a task", title: `${FELL_BEHIND} Open Settings for details.`, glow: false, status: FELL_BEHIND, attention: true }],
        // The stopped status that follows still says why.
        [listening("stopped", { listening: false, message: FELL_BEHIND }), { listening: "", label: "Dictate a task", title: `${FELL_BEHIND} Open Settings for details.`, glow: false, status: FELL_BEHIND, attention: true }],
        [listening("capturing"), { listening: "capturing", label: "Listening to speech. Dictate a new task.", title: enabled, glow: true, status: "", attention: false }],
        [listening("stopped", { listening: false }), { listening: "", label: "Dictate a task", title: enabled, glow: false, status: "", attention: false }],
      ];
      const shown = [];
      for (const [detail, expected] of CASES) {
        await dispatch("orvel:voice", detail);
        assert.deepEqual(await dock(page), expected, detail.state);
        shown.push(await page.textContent("#notice"));
      }
      // Said on the main line once, where the person sees it, not per status.
      assert.deepEqual(shown.slice(3, 5), [FELL_BEHIND, FELL_BEHIND]);
      await page.click("#open-entry");
      assert.equal(await page.evaluate(() => orvelTest.probe().titlePlaceholder), "Remind me to...");
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("#task-title .TinyMDE"), "::before").content), '"Remind me to..."', "the empty title shows it");
    });
  });

  test("a heard entry is published through the entry parser and then acknowledged; one for a deleted list is ignored", async () => {
    const workspace = speechWorkspace({}, { voice: VOICE });
    const handlers = { entry: () => ({ ...workspace.snapshot() }) };
    await withSpeechPage({ workspace, handlers }, async ({ page, requests, dispatch }) => {
      const heard = { kind: "listening", state: "ready", sessionId: listening("ready").sessionId, listId: LIST, transcript: "feed the cat", surface: "main" };
      await dispatch("orvel:voice", heard);
      await until(() => requests.some((r) => r.op === "ack_transcript"), "the acknowledgement");
      const entry = requests.find((r) => r.op === "entry");
      assert.deepEqual({ text: entry.text, list_id: entry.list_id, request_id: entry.request_id }, { text: "feed the cat", list_id: LIST, request_id: listening("ready").sessionId });
      assert.ok(requests.indexOf(entry) < requests.findIndex((r) => r.op === "ack_transcript"));
      assert.equal(requests.find((r) => r.op === "ack_transcript").session_id, entry.request_id);
      const count = requests.length;
      await page.evaluate((detail) => orvelTest.voice(detail), listening("ready", { transcript: "gone", listId: "deleted-list", sessionId: "0b4e6f1a-0000-4000-8000-000000000001" }));
      assert.equal(requests.length, count);
    });
  });
});

describe("speech kept until it is placed", () => {
  test("a transcript whose draft cannot be saved becomes a button; choosing it saves it into the composer", async () => {
    const workspace = speechWorkspace();
    let failing = true;
    const handlers = {
      save_draft: (command) => {
        if (failing && command.transcript_session) throw new Error("The workspace file could not be written.");
        return workspace.handlers.save_draft(command);
      },
    };
    await withSpeechPage({ workspace, handlers }, async ({ page, requests, dispatch }) => {
      const dictate = await startDictation(page, requests);
      await dispatch("orvel:voice", voiceEvent(dictate, "recording"));
      await page.keyboard.press("Escape");
      await until(() => requests.some((r) => r.op === "stop_dictation"), "the stop request");
      const words = "renew the passport before the trip in March and book the photos".repeat(2);
      await dispatch("orvel:voice", voiceEvent(dictate, "ready", { transcript: words }));
      // The button waits in Settings, on the Speech page.
      const kept = page.locator("#retained-speech button");
      await kept.waitFor({ state: "attached" });
      assert.equal(await kept.textContent(), `Review captured speech: ${words.slice(0, 80)}`);
      assert.equal(await page.textContent("#listening-status"), `Captured speech is still on this device: ${GUIDANCE}`);
      assert.equal(await page.locator("#voice-attention").isVisible(), true);
      assert.equal(requests.some((r) => r.op === "ack_transcript"), false, "nothing is acknowledged before a save");
      failing = false;
      await page.evaluate(() => orvelTest.openSettings("speech"));
      await kept.click();
      await until(() => requests.some((r) => r.op === "ack_transcript"), "the acknowledgement");
      const save = requests.findLast((r) => r.op === "save_draft" && r.transcript_session === dictate.session_id);
      assert.deepEqual([save.draft.id, save.draft.transcript], [dictate.session_id, words]);
      assert.equal(await page.evaluate(() => [orvelTest.probe().entryOpen, orvelTest.probe().composer.id, document.getElementById("settings-menu").open]).then(JSON.stringify), JSON.stringify([true, dictate.session_id, false]));
      await kept.waitFor({ state: "detached" });
      assert.equal(await page.textContent("#listening-status"), "");
      assert.equal(await page.locator("#voice-attention").isHidden(), true);
    });
  });

  test("kept speech and a running dictation of a deleted list are forgotten", async () => {
    const other = { id: "list-2", name: "Errands", colour: "#3874ed", visible: true };
    const workspace = speechWorkspace({ lists: [{ id: LIST, name: "Tasks", colour: "#0f936a", visible: true }, other] });
    await withSpeechPage({ workspace }, async ({ page, requests, dispatch }) => {
      const dictate = await startDictation(page, requests);
      await dispatch("orvel:voice", voiceEvent(dictate, "recording"));
      await page.evaluate(() => orvelTest.voice({ kind: "dictation", sessionId: "0b4e6f1a-0000-4000-8000-000000000002", listId: "list-1", transcript: "kept", error: true }, "keep"));
      assert.equal(await page.locator("#retained-speech button").count(), 1);
      workspace.state.lists = [other];
      workspace.state.revision += 1;
      await dispatch("orvel:snapshot", workspace.snapshot());
      await page.waitForFunction(() => orvelTest.probe().lists.length === 1);
      assert.equal(await page.evaluate(() => [orvelTest.probe().speech, orvelTest.probe().retainedSpeech]).then(JSON.stringify), "[null,0]");
      assert.equal(await page.locator("#retained-speech button").count(), 0);
      assert.equal((await button(page)).phase, "idle");
    });
  });
});

describe("readiness and listening", () => {
  const other = { id: "list-2", name: "Errands", colour: "#3874ed", visible: true };
  // What the worker replays to a window becoming ready, and whether the page
  // then asks to listen, and into which list.
  const CASES = [
    { name: "listening into the second list is resumed there, not into the first", replay: { kind: "listening", state: "recording", listening: true, listId: other.id, sessionId: "0b4e6f1a-0000-4000-8000-000000000003" }, asks: [other.id] },
    { name: "listening that stopped when its list was deleted stays stopped", replay: { kind: "listening", state: "stopped", listening: false }, asks: [] },
    { name: "nothing replayed asks for nothing", replay: null, asks: [] },
  ];
  for (const { name, replay, asks } of CASES) {
    test(name, async () => {
      const workspace = speechWorkspace({ lists: [{ id: LIST, name: "Tasks", colour: "#0f936a", visible: true }, other] }, { voice: VOICE });
      const handlers = {
        host_ready: async (_, host) => {
          if (replay) await host.dispatch("orvel:voice", replay);
          return { ready: true };
        },
      };
      await withSpeechPage({ workspace, handlers }, async ({ page, requests }) => {
        await until(() => requests.some((r) => r.op === "quick_add_shortcut"), "readiness");
        await page.evaluate(() => orvelTest.request({ op: "host_ready" }));
        assert.deepEqual(requests.filter((r) => r.op === "start_listening").map((r) => [r.list_id, r.resume]), asks.map((id) => [id, true]));
      });
    });
  }
});

// The main window on the real runtime, the worker's voice ops scripted.
const nativeOptions = (workspace) => ({
  native: workspace,
  fixedTime: NOW,
  timezoneId: "Europe/London",
  handlers: { ...voiceOps(), host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "main", capabilities: {} }) },
});

// One dictation into the open composer, through its button, until the
// words are placed and acknowledged.
async function dictateInto({ page, requests, dispatch }, transcript) {
  const before = requests.filter((r) => r.op === "ack_transcript").length;
  await page.click("#dictate");
  await until(() => requests.filter((r) => r.op === "dictate").length > before, "the dictate request");
  const dictate = requests.filter((r) => r.op === "dictate").at(-1);
  await dispatch("orvel:voice", voiceEvent(dictate, "recording"));
  await dispatch("orvel:voice", voiceEvent(dictate, "ready", { transcript }));
  await until(() => requests.filter((r) => r.op === "ack_transcript").length > before, "the acknowledgement");
}

describe("dictation on the real runtime", { skip: hostProgram ? false : "the native test host is not built" }, () => {
  test("spoken words with a day and a time become the parsed title and due, unless the due was chosen by hand", async () => {
    const CASES = [
      { name: "parsed", byHand: false, due: "2026-12-17T09:00" },
      { name: "chosen by hand", byHand: true, due: null },
    ];
    for (const { name, byHand, due } of CASES) {
      const workspace = nativeWorkspace({ now: NOW });
      const options = nativeOptions(workspace);
      try {
        await withStartedPage(options, async ({ page, requests, dispatch }) => {
          await page.click("#open-entry");
          if (byHand) await page.click("#schedule-week");
          const chosen = await page.evaluate(() => orvelTest.probe().composer.due);
          await page.click("#dictate");
          await until(() => requests.some((r) => r.op === "dictate"), "the dictate request");
          const dictate = requests.find((r) => r.op === "dictate");
          await dispatch("orvel:voice", voiceEvent(dictate, "recording"));
          await dispatch("orvel:voice", voiceEvent(dictate, "ready", { transcript: "buy milk tomorrow at nine" }));
          await until(() => requests.some((r) => r.op === "ack_transcript"), `the acknowledgement (${name})`);
          const draft = await page.evaluate(() => ({ title: orvelTest.probe().composer.title, due: orvelTest.probe().composer.due, transcript: orvelTest.probe().composer.transcript }));
          assert.deepEqual(draft, { title: "buy milk", due: due ?? chosen, transcript: "" }, name);
          await page.keyboard.press("Enter");
          await page.locator("#task-scroll li.task", { hasText: "buy milk" }).waitFor();
          assert.match(JSON.stringify(workspace.saved()), /buy milk/);
        });
      } finally {
        workspace.close();
      }
    }
  });
  test("a repeat read from dictated or handed-in words stays with that task and never becomes the next entry's", async () => {
    const SUNDAY = "2026-12-20T18:00";
    const CASES = [
      {
        name: "dictated",
        put: async ({ page, requests, dispatch }) => {
          await page.click("#open-entry");
          await page.click("#dictate");
          await until(() => requests.some((r) => r.op === "dictate"), "the dictate request");
          const dictate = requests.find((r) => r.op === "dictate");
          await dispatch("orvel:voice", voiceEvent(dictate, "recording"));
          await dispatch("orvel:voice", voiceEvent(dictate, "ready", { transcript: "call mum every sunday at 6pm" }));
          await until(() => requests.some((r) => r.op === "ack_transcript"), "the acknowledgement");
        },
      },
      { name: "handed in", put: ({ dispatch }) => dispatch("orvel:entry", { text: "call mum every sunday at 6pm" }) },
    ];
    for (const { name, put } of CASES) {
      const workspace = nativeWorkspace({ now: NOW });
      try {
        await withStartedPage(nativeOptions(workspace), async (host) => {
          const { page } = host;
          await put(host);
          await page.waitForFunction(() => orvelTest.probe().entryOpen && orvelTest.probe().composer.title === "call mum");
          assert.deepEqual(await page.evaluate(() => { const { composer } = orvelTest.probe(); return { due: composer.due, repeat: composer.repeat, manualRepeat: composer.manualRepeat }; }), { due: SUNDAY, repeat: "weekly", manualRepeat: false }, name);
          await page.evaluate(() => orvelTest.focusTitle());
          await page.keyboard.press("Enter");
          await page.locator("#task-scroll li.task", { hasText: "call mum" }).waitFor();
          const stored = await workspace.request({ op: "snapshot" });
          const task = stored.tasks.find((row) => row.title === "call mum");
          assert.equal(task.repeat, "weekly", name);
          assert.equal(stored.entryDefaults.repeat, "none", name);
          await page.keyboard.press("Control+n");
          await page.waitForFunction(() => orvelTest.probe().entryOpen);
          assert.equal(await page.evaluate(() => orvelTest.probe().composer.repeat), "none", `the next entry after the ${name} one`);
        });
      } finally {
        workspace.close();
      }
    }
  });
  test("a second dictation into the same draft keeps the repeat the first one read", async () => {
    const workspace = nativeWorkspace({ now: NOW });
    try {
      await withStartedPage(nativeOptions(workspace), async ({ page, requests, dispatch }) => {
        const dictateOnce = async (transcript) => {
          await dictateInto({ page, requests, dispatch }, transcript);
          return page.evaluate(() => { const { composer } = orvelTest.probe(); return { title: composer.title, repeat: composer.repeat, manualRepeat: composer.manualRepeat }; });
        };
        await page.click("#open-entry");
        assert.deepEqual(await dictateOnce("call mum every sunday"), { title: "call mum", repeat: "weekly", manualRepeat: false });
        assert.deepEqual(await dictateOnce("at 6pm"), { title: "call mum", repeat: "weekly", manualRepeat: false });
      });
    } finally {
      workspace.close();
    }
  });

  test("each task always-listen adds is said with its list; Undo takes away only a task unchanged since, and the lines go after a while", async () => {
    const workspace = nativeWorkspace({ now: NOW });
    try {
      await withStartedPage(nativeOptions(workspace), async ({ page, requests, dispatch }) => {
        const listId = await page.evaluate(() => orvelTest.probe().lists[0].id);
        const name = await page.evaluate(() => orvelTest.probe().lists[0].name);
        const hear = (sessionId, transcript) => dispatch("orvel:voice", { kind: "listening", state: "ready", sessionId, listId, transcript });
        const lines = () => page.locator("#heard-notice .heard-line .heard-text").allTextContents();
        const titles = async () => (await workspace.request({ op: "snapshot" })).tasks.map((task) => task.title);
        await hear("5c0f2a8e-3c1e-4d3a-9a53-2f4b8d1e7a11", "feed the cat");
        await hear("5c0f2a8e-3c1e-4d3a-9a53-2f4b8d1e7a12", "water the fern");
        await page.waitForFunction(() => document.querySelectorAll("#heard-notice .heard-line").length === 2);
        assert.deepEqual(await lines(), [`Added to ${name}: feed the cat`, `Added to ${name}: water the fern`]);
        assert.equal(await page.isVisible("#heard-notice"), true);

        // The cat's task is pinned before its Undo: nothing is sent, and the
        // line says why.
        await page.locator("#task-scroll li.task[data-task]", { hasText: "feed the cat" }).locator(".task-pin").click();
        await page.waitForFunction(() => orvelTest.probe().tasks.find((task) => task.title === "feed the cat").pinned && !orvelTest.probe().saving);
        const deletes = () => requests.filter((r) => r.op === "delete_tasks").length;
        await page.locator("#heard-notice .heard-line").nth(0).locator(".heard-undo").click();
        await page.waitForFunction(() => document.querySelector("#heard-notice .heard-line .heard-text").textContent === "The undo history has changed. No action was undone.");
        assert.equal(deletes(), 0);
        assert.equal(await page.locator("#heard-notice .heard-line").nth(0).locator(".heard-undo").isVisible(), false);

        // The fern's task is as it was added: its Undo takes it away.
        await page.locator("#heard-notice .heard-line").nth(1).locator(".heard-undo").click();
        await page.waitForFunction(() => !orvelTest.probe().tasks.some((row) => row.title === "water the fern") && document.querySelectorAll("#heard-notice .heard-line").length === 1);
        assert.ok(!(await titles()).includes("water the fern"));
        assert.equal((await titles()).filter((title) => title.startsWith("feed")).length, 1, "the changed task stays");

        // Once its time has passed, the last line goes too.
        await page.locator("body").click({ position: { x: 5, y: 5 } });
        await page.waitForFunction(() => document.getElementById("heard-notice").hidden, null, { timeout: 20000 });
        assert.equal(await page.locator("#heard-notice .heard-line").count(), 0);
      });
    } finally {
      workspace.close();
    }
  });
  test("a dictated day and time leave with the text: cleared and closed, the next entry and dictation start afresh", async () => {
    const workspace = nativeWorkspace({ now: NOW });
    const options = nativeOptions(workspace);
    const FRIDAY = "2026-12-18T17:00";
    try {
      await withStartedPage(options, async ({ page, requests, dispatch }) => {
        const dictateOnce = async (transcript) => {
          await dictateInto({ page, requests, dispatch }, transcript);
          return page.evaluate(() => ({ title: orvelTest.probe().composer.title, due: orvelTest.probe().composer.due }));
        };
        await page.click("#open-entry");
        assert.deepEqual(await dictateOnce("call the bank on friday at 5pm"), { title: "call the bank", due: FRIDAY });
        await page.evaluate(() => orvelTest.focusTitle());
        await page.keyboard.press("Control+a");
        await page.keyboard.press("Backspace");
        await page.keyboard.press("Escape");
        await page.waitForFunction(() => !orvelTest.probe().entryOpen && !orvelTest.probe().saving && orvelTest.probe().pending === 0);
        const stored = await workspace.request({ op: "snapshot" });
        assert.ok(![stored.draft, ...(stored.drafts ?? [])].some((draft) => draft?.due === FRIDAY), "no stored draft keeps the day");
        await page.keyboard.press("Control+n");
        await page.waitForFunction(() => orvelTest.probe().entryOpen);
        const next = await page.evaluate(() => ({ due: orvelTest.probe().composer.due, manualDue: orvelTest.probe().composer.manualDue }));
        assert.notEqual(next.due, FRIDAY, "the next composer");
        assert.equal(next.manualDue, false);
        const spoken = await dictateOnce("water the plants");
        assert.equal(spoken.title, "water the plants");
        assert.notEqual(spoken.due, FRIDAY, "the next dictation");
      });
    } finally {
      workspace.close();
    }
  });
});
