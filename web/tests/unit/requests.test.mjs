import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { load, pageContext, run } from "../support.mjs";

const SAVING = "This change could not be saved. Keep this window open, copy any unsaved text, and try saving again.";

// A host whose answers the test gives one by one, in any order.
function manualHost() {
  const calls = [];
  return {
    calls,
    request(command) {
      return new Promise((resolve, reject) => calls.push({ command, resolve, reject }));
    },
  };
}

function page({ host = manualHost(), hostInfo = { platform: "linux", presentation: "main" } } = {}) {
  const context = pageContext();
  context.orvelHost = host;
  context.orvelBootstrap = { snapshot: {}, hostInfo };
  context.received = [];
  load(context, "app-locales.js");
  run(context, `OrvelMessages.de = { ${JSON.stringify(SAVING)}: "Diese Änderung konnte nicht gespeichert werden." };`);
  load(context, "vendor/markdown-library.js", "vendor/prototype-logic.js", "app-i18n.js", "ui.js");
  run(context, "orvelTest.observe('snapshot', (snapshot) => received.push(snapshot))");
  return { context, host };
}

async function settle() {
  await delay(5);
}

describe("the serial request queue", () => {
  test("requests go one at a time; a failure reaches only its own caller", async () => {
    const { context, host } = page();
    const requestRuntime = run(context, "requestRuntime");
    const results = [
      requestRuntime({ op: "set_pinned" }),
      requestRuntime({ op: "account_status" }),
      requestRuntime({ op: "set_alarm" }),
    ].map((promise) => promise.then((data) => ({ data }), (error) => ({ error })));
    await settle();
    assert.deepEqual(host.calls.map((call) => call.command.op), ["set_pinned"]);
    host.calls[0].resolve("first");
    await settle();
    assert.equal(host.calls.length, 2);
    host.calls[1].reject(new Error("The account server said no."));
    await settle();
    host.calls[2].resolve("third");
    const [first, second, third] = await Promise.all(results);
    assert.equal(first.data, "first");
    assert.equal(third.data, "third");
    assert.equal(second.error.message, run(context, 'OrvelI18n.t("The account request could not finish. Check your connection, then try again. If a sign-in link has expired, request a new one on the account website.")'));
    assert.equal(second.error.helpTopic, "account");
    assert.equal(second.error.cause.message, "The account server said no.");
    assert.equal(run(context, "runtimePending"), 0);
  });

  test("a command built when its turn comes sees what the previous acknowledgement did", async () => {
    const host = { request: async (command) => command };
    const { context } = page({ host });
    run(context, "var marker = 'before'");
    const first = run(context, "requestRuntime({ op: 'save_draft' }, async () => { marker = 'acknowledged'; })");
    const second = run(context, "requestRuntime(() => ({ op: 'publish_draft', seen: marker }))");
    await first;
    assert.equal((await second).seen, "acknowledged");
  });

  test("a failing acknowledgement fails its request with guidance", async () => {
    const host = { request: async () => ({}) };
    const { context } = page({ host });
    const error = await run(context, "requestRuntime({ op: 'preferences' }, async () => { throw new Error('no'); })").catch((e) => e);
    assert.equal(error.helpTopic, "settings");
    assert.equal(error.orvelRecovery, true);
  });

  test("the page's cursor goes only with ops that answer a patch, and never over the caller's own", async () => {
    const host = { request: async (command) => command };
    const { context } = page({ host });
    const send = (command) => run(context, "requestRuntime")(command);
    assert.equal(Object.hasOwn(await send({ op: "undo" }), "cursor"), false, "no cursor before the first snapshot");
    run(context, "workspaceCursor = { revision: 4, heads: {} }");
    assert.equal(JSON.stringify((await send({ op: "undo" })).cursor), '{"revision":4,"heads":{}}');
    assert.equal(JSON.stringify((await send({ op: "entry", text: "x" })).cursor), '{"revision":4,"heads":{}}');
    assert.equal(Object.hasOwn(await send({ op: "search", query: "x" }), "cursor"), false);
    assert.equal(Object.hasOwn(await send({ op: "notifications" }), "cursor"), false);
    assert.equal((await send({ op: "snapshot", cursor: null })).cursor, null);
    assert.equal((await send({ op: "redo", cursor: null })).cursor, null);
  });

  test("a snapshot held back while two requests run is loaded once, after both", async () => {
    const { context, host } = page();
    const requestRuntime = run(context, "requestRuntime");
    const first = requestRuntime({ op: "set_pinned" });
    const second = requestRuntime({ op: "set_alarm" });
    run(context, "deferredSnapshot = { revision: 7 }");
    await settle();
    host.calls[0].resolve({});
    await first;
    await settle();
    assert.equal(context.received.length, 0);
    host.calls[1].resolve({});
    await second;
    await settle();
    assert.deepEqual(context.received.map((snapshot) => snapshot.revision), [7]);
    assert.equal(run(context, "deferredSnapshot"), null);
  });

  test("a held snapshot waits for a running save and for text composition", () => {
    const { context } = page();
    run(context, "deferredSnapshot = { revision: 9 }; savingTask = true; applyDeferredSnapshot()");
    run(context, "savingTask = false; composing = true; applyDeferredSnapshot()");
    assert.equal(context.received.length, 0);
    run(context, "composing = false; applyDeferredSnapshot(); applyDeferredSnapshot()");
    assert.equal(context.received.length, 1);
  });
});

describe("guidance", () => {
  const TOPICS = [
    ["mcp_approve", "assistants", "assistants"],
    ["account_connect", "account", "account"],
    ["updates_configure", "settings", "settings"],
    ["updates_get", "updates", "updates"],
    ["sync", "sync", "sync"],
    ["scan", "camera", "sharing"],
    ["search", "search", "settings"],
    ["share", "sharing", "sharing"],
    ["open_url", "sharing", "sharing"],
    ["notifications", "notifications", "notifications"],
    ["cancel_dictation", "dictation", "dictation"],
    ["ack_transcript", "dictation", "dictation"],
    ["start_listening", "dictation", "dictation"],
    ["set_quick_add_shortcut", "shortcut", "settings"],
    ["open_panel", "panel", "settings"],
    ["preferences", "settings", "settings"],
    ["device_options", "settings", "settings"],
    ["motion", "settings", "settings"],
    ["set_task_status", "saving", "saving"],
    ["no_such_op", "saving", "saving"],
    ["", "saving", "saving"],
  ];
  const SENTENCES = {
    assistants: "The account request could not finish. Check your connection, then try again. If a sign-in link has expired, request a new one on the account website.",
    account: "The account request could not finish. Check your connection, then try again. If a sign-in link has expired, request a new one on the account website.",
    settings: "The setting could not be changed. Try again. If it still fails, copy any unfinished text before restarting Orvel.",
    updates: "Orvel could not prepare or install the update. Keep using this version, or get the latest download from orvel.app.",
    sync: "Some lists could not sync. Check your internet connection, then choose Retry connection in Lists.",
    camera: "The camera could not open. Allow camera access in your device or browser settings, or paste the invitation instead.",
    search: "Search could not finish. Try again, or close Search to browse your tasks.",
    sharing: "Sharing could not finish. Check your connection and try again. If an invitation will not open, ask the sender for a new one.",
    notifications: "Reminders could not be enabled. Allow notifications for Orvel in your device or browser settings, then try again.",
    dictation: "Dictation could not finish. Check microphone access in your device or browser settings, then try again. You can type your task instead.",
    shortcut: "This shortcut could not be enabled. Try a different key combination, or use the + button in Orvel.",
    panel: "Settings could not open. Try the button below. If it still fails, copy any unfinished text before restarting Orvel.",
    saving: SAVING,
  };

  test("each operation maps to its topic's sentence and help page", () => {
    const { context } = page();
    const userError = run(context, "userError");
    for (const [operation, topic, helpTopic] of TOPICS) {
      const error = userError(new Error("native sentence"), operation);
      assert.equal(error.message, SENTENCES[topic], operation);
      assert.equal(error.translationKey, SENTENCES[topic], operation);
      assert.equal(error.helpTopic, helpTopic, operation);
      assert.equal(error.orvelRecovery, true);
      assert.equal(error.cause.message, "native sentence");
    }
  });

  test("a failed restart has its own sentence; guidance is never wrapped twice", () => {
    const { context } = page();
    const error = run(context, "userError")("busy", "updates_restart");
    assert.match(error.message, /^Orvel could not restart yet\./);
    assert.equal(error.helpTopic, "updates");
    assert.equal(run(context, "userError")(error, "sync"), error);
  });

  test("the log names the operation and the error's kind, never its text", () => {
    const { context } = page();
    run(context, "userError")(run(context, 'new TypeError("secret task title")'), "update_task");
    run(context, "userError")("secret sentence", "sync");
    assert.deepEqual(context.warnings, [
      ["Orvel action failed", "update_task", "TypeError"],
      ["Orvel action failed", "sync", "string"],
    ]);
  });

  test("callRuntime turns a host refusal into guidance of its op", async () => {
    const host = { request: async () => Promise.reject(new Error("The list is gone.")) };
    const { context } = page({ host });
    const error = await run(context, "callRuntime")({ op: "search", query: "a" }).catch((e) => e);
    assert.equal(error.message, SENTENCES.search);
    assert.equal(error.cause.message, "The list is gone.");
  });

  test("a shown error follows a language change; a plain one stays", () => {
    const { context } = page();
    const element = { textContent: "" };
    const error = run(context, "userError")(new Error("x"), "set_pinned");
    run(context, "errorText")(element, error);
    assert.equal(element.textContent, SAVING);
    assert.equal(run(context, "visibleErrors").get(element).error, error);
    run(context, 'OrvelI18n.setLocale("de", false)');
    assert.equal(error.message, "Diese Änderung konnte nicht gespeichert werden.");
    run(context, "errorText")(element, run(context, 'new Error("Plain text.")'));
    assert.equal(element.textContent, "Plain text.");
    assert.equal(run(context, "visibleErrors").has(element), false);
    run(context, "errorText")(element, "not an error");
    assert.equal(element.textContent, "Diese Änderung konnte nicht gespeichert werden.");
  });

  test("localisedError carries its key and values", () => {
    const { context } = page();
    const error = run(context, 'localisedError("Edit {0}", undefined, ["Milk"])');
    assert.equal(error.message, "Edit Milk");
    assert.deepEqual([...error.translationValues], ["Milk"]);
  });

  test("help topic and repeat labels", () => {
    const { context } = page();
    const topics = { saving: "Saving", shortcut: "Shortcuts", panel: "Settings", camera: "Camera", assistants: "Assistants", other: "Help" };
    for (const [topic, label] of Object.entries(topics)) assert.equal(run(context, "helpTopicLabel")(topic), label);
    const repeats = { none: "Don't repeat", hourly: "Hourly", yearly: "Yearly", fortnightly: "Don't repeat", undefined: "Don't repeat" };
    for (const [value, label] of Object.entries(repeats)) assert.equal(run(context, "repeatLabel")(value === "undefined" ? undefined : value), label);
  });
});

describe("messages", () => {
  function elements(context) {
    const make = (id) => {
      const element = { id, textContent: "", closest: () => null };
      context.elements.set(id, element);
      return element;
    };
    return { notice: make("notice"), entryNotice: make("entry-notice") };
  }

  test("a dismissed message stays dismissed until the line is cleared once", () => {
    const { context } = page();
    const { notice, entryNotice } = elements(context);
    const messageText = run(context, "messageText");
    messageText(notice, "Saved elsewhere.");
    messageText(entryNotice, "Saved elsewhere.");
    run(context, "dismissMessage")(notice);
    assert.equal(notice.textContent, "");
    assert.equal(entryNotice.textContent, "", "the entry notice goes with the main notice");
    messageText(notice, "Saved elsewhere.");
    assert.equal(notice.textContent, "");
    messageText(notice, "Another message.");
    assert.equal(notice.textContent, "Another message.");
    messageText(notice, "Saved elsewhere.");
    assert.equal(notice.textContent, "");
    messageText(notice, "");
    messageText(notice, "Saved elsewhere.");
    assert.equal(notice.textContent, "Saved elsewhere.");
  });
});

describe("tasks and usage", () => {
  test("native commands carry the task's own id", () => {
    const { context } = page();
    const row = { id: "list-a:t1", taskId: "t1", listId: "list-a", title: "Milk" };
    const before = { ...row, title: "Mil" };
    assert.deepEqual({ ...run(context, "nativeTask")(row) }, { id: "t1", listId: "list-a", title: "Milk" });
    assert.deepEqual({ ...run(context, "taskTarget")(row) }, { list_id: "list-a", task_id: "t1" });
    const command = run(context, "updateTaskCommand")(row, { title: "Milk" }, before);
    assert.equal(command.op, "update_task");
    assert.equal(command.task_id, "t1");
    assert.equal(command.original.title, "Mil");
    assert.equal(command.original.id, "t1");
  });

  test("usage is counted only when statistics are known and allowed, and its failure is ignored", async () => {
    const sent = [];
    const host = { request: async (command) => (sent.push(command.event), Promise.reject(new Error("offline"))) };
    const { context } = page({ host });
    const preferences = [
      { enabled: true, known: false, pending: false },
      { enabled: false, known: true, pending: false },
      { enabled: true, known: true, pending: false },
    ];
    for (const [index, preference] of preferences.entries()) {
      run(context, "(p) => { statisticsPreference = p; }")(preference);
      run(context, "trackUsage")(`event-${index}`);
    }
    await settle();
    assert.deepEqual(sent, ["event-2"]);
  });

  test("the window role comes from the host on a native desktop only", () => {
    const roles = [
      [{ platform: "linux", presentation: "quick-add" }, "quick-add"],
      [{ platform: "linux", presentation: "panel" }, "panel"],
      [{ platform: "linux", presentation: "sidebar" }, "main"],
      [{ platform: "web", presentation: "panel" }, "main"],
    ];
    for (const [hostInfo, role] of roles) {
      const { context } = page({ hostInfo });
      assert.equal(run(context, "nativePresentation"), role);
      assert.equal(context.document.documentElement.dataset.presentation, role);
      assert.equal(run(context, "orvelUIReady"), true);
    }
  });
});
