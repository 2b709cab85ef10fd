import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { installPageGlobals, loadHere } from "../support.mjs";

const SAVING = "This change could not be saved. Keep this window open, copy any unsaved text, and try saving again.";

// The request layer runs in this process, over the globals the document's
// classic scripts leave: the catalogues and the translator. What the page
// does with a snapshot a request hands on is the ask the test answers here.
const globals = installPageGlobals();
loadHere("app-locales.js");
OrvelMessages.de = { [SAVING]: "Diese Änderung konnte nicht gespeichert werden." };
loadHere("app-i18n.js");
const dock = await import("../../src/ui/state/dock.js");
const settings = await import("../../src/ui/state/settings.js");
const workspace = await import("../../src/ui/state/workspace.js");
const received = [];
workspace.arrivals.answer((snapshot) => received.push(snapshot));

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

// A request layer of its own (its queue, its count of pending requests and
// its host), over shared state set back to how a page starts.
let pages = 0;
async function page({ host = manualHost(), hostInfo = { platform: "linux", presentation: "main" } } = {}) {
  globalThis.orvelHost = host;
  globalThis.orvelBootstrap = { snapshot: {}, hostInfo };
  received.length = 0;
  globals.warnings.length = 0;
  globals.elements.clear();
  OrvelI18n.setLocale("en", false);
  workspace.applySnapshot({ cursor: null }, false, false);
  workspace.takeDeferredSnapshot();
  workspace.savingEnded();
  dock.compositionFinished();
  settings.preferTesting({ statisticsPreference: { enabled: false, known: false, pending: false } });
  pages += 1;
  return { requests: await import(`../../src/ui/host/requests.js?page=${pages}`), host };
}

// The page's starting point run in a process of its own, where the request
// layer reads this host's role as it loads: what it took the role to be, the
// role the document was given, and whether the page said it was ready.
function startedPage(hostInfo) {
  const script = `
    import { installPageGlobals, loadHere } from ${JSON.stringify(new URL("../support.mjs", import.meta.url).href)};
    const { document } = installPageGlobals();
    loadHere("app-locales.js", "app-i18n.js");
    Object.assign(globalThis, { orvelHost: { request: async () => ({}) }, orvelBootstrap: { snapshot: {}, hostInfo: ${JSON.stringify(hostInfo)} } });
    Object.assign(globalThis, { ORVEL_TEST: false, ORVEL_PRODUCTION_ORIGIN: "https://orvel.app" });
    await import(${JSON.stringify(new URL("../../src/ui/main.js", import.meta.url).href)});
    const { nativePresentation } = await import(${JSON.stringify(new URL("../../src/ui/host/requests.js", import.meta.url).href)});
    process.stdout.write(JSON.stringify({ nativePresentation, presentation: document.documentElement.dataset.presentation, ready: globalThis.orvelUIReady }));
  `;
  return JSON.parse(execFileSync(process.execPath, ["--input-type=module", "-e", script], { encoding: "utf8" }));
}

async function settle() {
  await delay(5);
}

describe("the serial request queue", () => {
  test("requests go one at a time; a failure reaches only its own caller", async () => {
    const { requests, host } = await page();
    const { requestRuntime } = requests;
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
    assert.equal(second.error.message, OrvelI18n.t("The account request could not finish. Check your connection, then try again. If a sign-in link has expired, request a new one on the account website."));
    assert.equal(second.error.helpTopic, "account");
    assert.equal(second.error.cause.message, "The account server said no.");
    assert.equal(requests.runtimePending, 0);
  });

  test("a command built when its turn comes sees what the previous acknowledgement did", async () => {
    const host = { request: async (command) => command };
    const { requests } = await page({ host });
    let marker = "before";
    const first = requests.requestRuntime({ op: "save_draft" }, async () => {
      marker = "acknowledged";
    });
    const second = requests.requestRuntime(() => ({ op: "publish_draft", seen: marker }));
    await first;
    assert.equal((await second).seen, "acknowledged");
  });

  test("a failing acknowledgement fails its request with guidance", async () => {
    const host = { request: async () => ({}) };
    const { requests } = await page({ host });
    const error = await requests
      .requestRuntime({ op: "preferences" }, async () => {
        throw new Error("no");
      })
      .catch((e) => e);
    assert.equal(error.helpTopic, "settings");
    assert.equal(error.orvelRecovery, true);
  });

  test("the page's cursor goes only with ops that answer a patch, and never over the caller's own", async () => {
    const host = { request: async (command) => command };
    const { requests } = await page({ host });
    const send = (command) => requests.requestRuntime(command);
    assert.equal(Object.hasOwn(await send({ op: "undo" }), "cursor"), false, "no cursor before the first snapshot");
    workspace.applySnapshot({ cursor: { revision: 4, heads: {} } }, false, false);
    assert.equal(JSON.stringify((await send({ op: "undo" })).cursor), '{"revision":4,"heads":{}}');
    assert.equal(JSON.stringify((await send({ op: "entry", text: "x" })).cursor), '{"revision":4,"heads":{}}');
    assert.equal(Object.hasOwn(await send({ op: "search", query: "x" }), "cursor"), false);
    assert.equal(Object.hasOwn(await send({ op: "notifications" }), "cursor"), false);
    assert.equal((await send({ op: "snapshot", cursor: null })).cursor, null);
    assert.equal((await send({ op: "redo", cursor: null })).cursor, null);
  });

  test("a snapshot held back while two requests run is loaded once, after both", async () => {
    const { requests, host } = await page();
    const { requestRuntime } = requests;
    const first = requestRuntime({ op: "set_pinned" });
    const second = requestRuntime({ op: "set_alarm" });
    workspace.deferSnapshot({ revision: 7 });
    await settle();
    host.calls[0].resolve({});
    await first;
    await settle();
    assert.equal(received.length, 0);
    host.calls[1].resolve({});
    await second;
    await settle();
    assert.deepEqual(received.map((snapshot) => snapshot.revision), [7]);
    assert.equal(workspace.deferredSnapshot, null);
  });

  test("a held snapshot waits for a running save and for text composition", async () => {
    const { requests } = await page();
    workspace.deferSnapshot({ revision: 9 });
    workspace.savingStarted();
    requests.applyDeferredSnapshot();
    workspace.savingEnded();
    dock.compositionStarted();
    requests.applyDeferredSnapshot();
    assert.equal(received.length, 0);
    dock.compositionFinished();
    requests.applyDeferredSnapshot();
    requests.applyDeferredSnapshot();
    assert.equal(received.length, 1);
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

  test("each operation maps to its topic's sentence and help page", async () => {
    const { userError } = (await page()).requests;
    for (const [operation, topic, helpTopic] of TOPICS) {
      const error = userError(new Error("native sentence"), operation);
      assert.equal(error.message, SENTENCES[topic], operation);
      assert.equal(error.translationKey, SENTENCES[topic], operation);
      assert.equal(error.helpTopic, helpTopic, operation);
      assert.equal(error.orvelRecovery, true);
      assert.equal(error.cause.message, "native sentence");
    }
  });

  test("a failed restart has its own sentence; guidance is never wrapped twice", async () => {
    const { userError } = (await page()).requests;
    const error = userError("busy", "updates_restart");
    assert.match(error.message, /^Orvel could not restart yet\./);
    assert.equal(error.helpTopic, "updates");
    assert.equal(userError(error, "sync"), error);
  });

  test("the log names the operation and the error's kind, never its text", async () => {
    const { userError } = (await page()).requests;
    userError(new TypeError("secret task title"), "update_task");
    userError("secret sentence", "sync");
    assert.deepEqual(globals.warnings, [
      ["Orvel action failed", "update_task", "TypeError"],
      ["Orvel action failed", "sync", "string"],
    ]);
  });

  test("callRuntime turns a host refusal into guidance of its op", async () => {
    const host = { request: async () => Promise.reject(new Error("The list is gone.")) };
    const { requests } = await page({ host });
    const error = await requests.callRuntime({ op: "search", query: "a" }).catch((e) => e);
    assert.equal(error.message, SENTENCES.search);
    assert.equal(error.cause.message, "The list is gone.");
  });

  test("a shown error follows a language change; a plain one stays", async () => {
    const { userError, errorText, visibleErrors } = (await page()).requests;
    const element = { textContent: "" };
    const error = userError(new Error("x"), "set_pinned");
    errorText(element, error);
    assert.equal(element.textContent, SAVING);
    assert.equal(visibleErrors.get(element).error, error);
    OrvelI18n.setLocale("de", false);
    assert.equal(error.message, "Diese Änderung konnte nicht gespeichert werden.");
    errorText(element, new Error("Plain text."));
    assert.equal(element.textContent, "Plain text.");
    assert.equal(visibleErrors.has(element), false);
    errorText(element, "not an error");
    assert.equal(element.textContent, "Diese Änderung konnte nicht gespeichert werden.");
  });

  test("localisedError carries its key and values", async () => {
    const { localisedError } = (await page()).requests;
    const error = localisedError("Edit {0}", undefined, ["Milk"]);
    assert.equal(error.message, "Edit Milk");
    assert.deepEqual([...error.translationValues], ["Milk"]);
  });

  test("help topic and repeat labels", async () => {
    const { helpTopicLabel, repeatLabel } = (await page()).requests;
    const topics = { saving: "Saving", shortcut: "Shortcuts", panel: "Settings", camera: "Camera", assistants: "Assistants", other: "Help" };
    for (const [topic, label] of Object.entries(topics)) assert.equal(helpTopicLabel(topic), label);
    const repeats = { none: "Don't repeat", hourly: "Hourly", yearly: "Yearly", fortnightly: "Don't repeat", undefined: "Don't repeat" };
    for (const [value, label] of Object.entries(repeats)) assert.equal(repeatLabel(value === "undefined" ? undefined : value), label);
  });
});

describe("messages", () => {
  function elements() {
    const make = (id) => {
      const element = { id, textContent: "", closest: () => null };
      globals.elements.set(id, element);
      return element;
    };
    return { notice: make("notice"), entryNotice: make("entry-notice") };
  }

  test("a dismissed message stays dismissed until the line is cleared once", async () => {
    const { messageText, dismissMessage } = (await page()).requests;
    const { notice, entryNotice } = elements();
    messageText(notice, "Saved elsewhere.");
    messageText(entryNotice, "Saved elsewhere.");
    dismissMessage(notice);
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
  test("native commands carry the task's own id", async () => {
    const { nativeTask, taskTarget, updateTaskCommand } = (await page()).requests;
    const row = { id: "list-a:t1", taskId: "t1", listId: "list-a", title: "Milk" };
    const before = { ...row, title: "Mil" };
    assert.deepEqual({ ...nativeTask(row) }, { id: "t1", listId: "list-a", title: "Milk" });
    assert.deepEqual({ ...taskTarget(row) }, { list_id: "list-a", task_id: "t1" });
    const command = updateTaskCommand(row, { title: "Milk" }, before);
    assert.equal(command.op, "update_task");
    assert.equal(command.task_id, "t1");
    assert.equal(command.original.title, "Mil");
    assert.equal(command.original.id, "t1");
  });

  test("usage is counted only when statistics are known and allowed, and its failure is ignored", async () => {
    const sent = [];
    const host = { request: async (command) => (sent.push(command.event), Promise.reject(new Error("offline"))) };
    const { requests } = await page({ host });
    const preferences = [
      { enabled: true, known: false, pending: false },
      { enabled: false, known: true, pending: false },
      { enabled: true, known: true, pending: false },
    ];
    for (const [index, preference] of preferences.entries()) {
      settings.preferTesting({ statisticsPreference: preference });
      requests.trackUsage(`event-${index}`);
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
      const started = startedPage(hostInfo);
      assert.equal(started.nativePresentation, role);
      assert.equal(started.presentation, role);
      assert.equal(started.ready, true);
    }
  });
});
