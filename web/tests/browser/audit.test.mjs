// The page's accessibility audit: axe checks every view and dialog of the
// main, quick-entry and Settings windows in the light, dark and high-contrast
// appearances, colour contrast included. One page load per window and
// appearance walks its views and dialogs in turn.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { CODE, assistantHost, pairingOffer } from "./account-host.mjs";
import { LIST, stubWorkspace } from "./workspace-stub.mjs";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// Saturday 19 December 2026, 10:00 in London.
const NOW = Date.parse("2026-12-19T10:00:00Z");
const HOUR = 3600000;
const DAY = 24 * HOUR;

function task(id, title, fields = {}) {
  return { id, listId: LIST, title, description: "", due: NOW + HOUR, repeat: "none", alarm: "on", timezone: "Europe/London", pinned: false, cancelled: false, completedAt: null, order: 0, notificationSequenceBase: 0, ...fields };
}

// A day's worth of tasks that fills every group and every kind of row.
const TASKS = [
  task("t1", "Call the plumber #home", { pinned: true }),
  task("t2", "Send the **invoice** #work", { due: NOW + 2 * HOUR, description: "- [ ] Print it\n- [x] Sign it\n\nSee [the portal](https://example.com)." }),
  task("t3", "Water the plants", { due: NOW - 2 * HOUR, repeat: "daily" }),
  task("t4", "Book the dentist #health", { due: NOW + 3 * DAY, alarm: "off" }),
  task("t5", "Renew the passport", { due: NOW + 40 * DAY, repeat: "yearly" }),
  task("t6", "Buy bread", { due: NOW - HOUR, completedAt: NOW - 30 * 60000 }),
  task("t8", "Fix the gate", { listId: "list-2", due: NOW + 5 * HOUR }),
  task("t9", "Post the letters", { due: NOW - 2 * DAY, completedAt: NOW - 2 * DAY }),
  task("t7", "Cancel the gym", { due: NOW - HOUR, completedAt: NOW - 20 * 60000, cancelled: true }),
];

const APPEARANCES = [
  { name: "light", media: { colorScheme: "light", contrast: "no-preference" } },
  { name: "dark", media: { colorScheme: "dark", contrast: "no-preference" } },
  { name: "high contrast", media: { colorScheme: "light", contrast: "more" } },
];

// axe orders what overlaps by z-index and does not know the top layer, where
// dialogs and popovers are drawn above everything in the order they opened;
// without this it finds their text covered and leaves its contrast unread.
// A z-index changes nothing on screen for an element in the top layer.
const TOP_LAYER = `(() => {
  let layer = 2147483000;
  const raise = (element) => element.style.setProperty("z-index", String((layer += 1)), "important");
  for (const [type, name] of [[HTMLDialogElement, "showModal"], [HTMLElement, "showPopover"], [HTMLElement, "togglePopover"]]) {
    const open = type.prototype[name];
    type.prototype[name] = function (...args) {
      raise(this);
      return open.apply(this, args);
    };
  }
})()`;

// What axe could not decide and that is still ours to decide: all but the
// contrast of text it found covered (read below for the top layer) and
// whether a label's words stand in a name when the text is a symbol.
const UNDECIDED_ELSEWHERE = new Set(["color-contrast", "label-content-name-mismatch"]);

// Serious and critical findings in what the page shows now, one line each,
// undecided ones included, and whether the contrast of the text in the top
// dialog or popover was read.
async function findings(page, where, decided = []) {
  await page.evaluate(() => document.fonts.ready);
  const { results, contrastRead } = await page.evaluate(async (skipped) => {
    const result = await axe.run(document, { elementRef: true });
    const layers = [...document.querySelectorAll("dialog[open], :popover-open")];
    const top = layers.sort((a, b) => Number(a.style.zIndex) - Number(b.style.zIndex)).at(-1);
    const read = [...result.passes, ...result.violations].filter((rule) => rule.id === "color-contrast").flatMap((rule) => rule.nodes);
    const clean = (kind) => (v) => ({ kind, id: v.id, impact: v.impact, nodes: v.nodes.map((node) => ({ target: node.target, summary: node.failureSummary ?? "" })) });
    const undecided = result.incomplete.filter((v) => !skipped.includes(v.id));
    return { results: [...result.violations.map(clean("fails")), ...undecided.map(clean("undecided"))], contrastRead: !top || read.some((node) => top.contains(node.element)) };
  }, [...UNDECIDED_ELSEWHERE, ...decided]);
  const found = results
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) => v.nodes.map((node) => `${where}: ${v.id} ${v.kind} (${v.impact}) at ${node.target.join(" ")}: ${node.summary.replace(/\s+/g, " ")}`));
  if (!contrastRead) found.push(`${where}: the contrast of the text on top was not read`);
  return found;
}

const LISTS = [
  { id: LIST, name: "Tasks", colour: "#0f936a", visible: true },
  { id: "list-2", name: "Home", colour: "#b8428c", visible: true },
];

// The desktop main window's host: what it says it can do, and its answers for
// the settings that only the desktop has.
const desktop = (presentation) => ({
  host_info: () => ({
    platform: "linux",
    locale: "en-GB",
    presentation,
    capabilities: { dictation: true, alwaysListening: true, share: true, notifications: true, desktopUpdates: true, globalQuickAdd: true, contentFit: presentation === "quick-add" },
  }),
  notifications: (command) => ({ enabled: command.enabled === true }),
  background: () => ({ remindersOn: true, keepRunning: true, startAtLogin: false }),
  updates_get: () => ({ enabled: true, currentVersion: "0.2.1", latestVersion: "0.3.0", state: "available", downloadedBytes: 0, totalBytes: 0, automaticChecks: true, automaticDownloads: false, error: null }),
  quick_add_shortcut: () => ({ shortcut: "Control+Alt+KeyT", available: true, registered: true, backend: "x11", physicalKeys: true }),
  start_listening: () => ({}),
  stop_listening: () => ({}),
});

// An unfinished task from this window with dictated text to review, and
// another device's edit of its title.
const DRAFT = { id: "d1", listId: LIST, title: "Plan the party", description: "", transcript: "call the caterer on Monday", due: "2026-12-20T12:00", repeat: "none", alarm: "on", manualDue: false, manualDescription: false, manualRepeat: false, manualAlarm: false };
const CONFLICT = { id: "d1", listId: LIST, fields: { title: ["Plan the party", "Plan the picnic"] } };

// Nothing moves: dialogs and popovers have finished opening, so that colours
// are read as they end up. The completion artwork's breeze never ends.
const atRest = (page) =>
  page.waitForFunction(() => !orvelTest.probe().moving && document.getAnimations().every((animation) => animation.playState !== "running" || animation.effect?.getTiming().iterations === Infinity));

const opened = (page, selector) => page.waitForSelector(`${selector}[open]`);
const closed = (page, selector) => page.waitForSelector(`${selector}:not([open])`, { state: "attached" });
const popped = (page, selector) => page.waitForFunction((s) => document.querySelector(s).matches(":popover-open"), selector);

const SETTINGS = ["settings", "account", "lists", "privacy", "language", "reminders", "speech", "shortcuts", "updates", "feedback"];

// Each view and dialog of the main window, in the order a walk reaches them:
// a name, and how to get there from where the one before left the page.
const WALK = [
  ["the list in due order", (page) => page.waitForSelector("#today-tasks li.task")],
  ["the list in custom order", async (page) => {
    await page.click('[data-task-sort="custom"]');
    await page.waitForSelector('[data-section="custom"]:not([hidden]) li.task');
  }],
  ["the lists and filters menu", async (page) => {
    await page.click('[data-task-sort="due"]');
    await page.waitForSelector("#today-group:not([hidden])");
    await page.click("#open-filters");
    await popped(page, "#workspace-navigation");
  }],
  ["no task left by the filters", async (page) => {
    await page.click("#filter-today");
    await page.click('#tag-filters [data-tag="health"]');
    await page.keyboard.press("Escape");
    await page.getByText("No tasks here").waitFor();
  }],
  ["every list hidden", async (page) => {
    await page.click("#open-filters");
    await page.click("#filter-today");
    await page.click('#tag-filters [data-tag="health"]');
    for (const box of await page.locator("#list-filter-options input").all()) await box.uncheck();
    await page.keyboard.press("Escape");
    await page.waitForSelector("#lists-hidden:not([hidden])");
  }],
  ["earlier completed tasks", async (page) => {
    await page.click("#open-filters");
    for (const box of await page.locator("#list-filter-options input").all()) await box.check();
    await page.keyboard.press("Escape");
    await page.click("#previous-tasks");
    await page.waitForSelector("#completed-tasks li.task");
  }],
  ["search without results", async (page) => {
    await page.click("#open-search");
    await page.fill("#task-search", "zebra");
    await page.waitForFunction(() => document.getElementById("search-count").textContent !== "");
  }],
  ["search with results", async (page) => {
    await page.fill("#task-search", "the");
    await page.waitForSelector("#search-results li.task");
  }],
  ["the schedule choices of a selected task", async (page) => {
    await page.click("#close-search");
    await page.evaluate((list) => orvelTest.snooze([`${list}:t2`], `${list}:t2`), LIST);
    await popped(page, "#snooze-options");
  }],
  ["the date and time dialog", async (page) => {
    await page.evaluate(() => orvelTest.snooze("other"));
    await opened(page, "#snooze-date-dialog");
  }],
  ["a task open in the editor", async (page) => {
    await page.click('#snooze-date-dialog [data-close="snooze-date-dialog"]');
    await closed(page, "#snooze-date-dialog");
    await page.evaluate(() => orvelTest.edit(orvelTest.probe().tasks.find((task) => task.title.startsWith("Send")).id));
    await page.waitForFunction(() => orvelTest.probe().editing);
  }],
  ["the discard dialog of an unfinished task", async (page) => {
    await page.evaluate(() => orvelTest.dismiss());
    await page.waitForFunction(() => !orvelTest.probe().entryOpen);
    await page.click("#discard-draft");
    await opened(page, "#discard-draft-dialog");
  }],
  ["the review of conflicting changes", async (page) => {
    await page.click('#discard-draft-dialog [data-close="discard-draft-dialog"]');
    await closed(page, "#discard-draft-dialog");
    await page.click("#resume-entry");
    await page.click("#review-draft-conflicts");
    await opened(page, "#draft-conflict-review");
  }],
  ["the entry card with a draft and its dictated text", async (page) => {
    await page.click('#draft-conflict-review [data-close="draft-conflict-review"]');
    await closed(page, "#draft-conflict-review");
    await page.waitForFunction(() => orvelTest.probe().entryOpen);
    await page.waitForSelector("#transcript-review:not([hidden])");
  }],
  ["the repeat choices", async (page) => {
    await page.click("#repeat-toggle");
    await popped(page, "#repeat-options");
  }],
  ["the date and time fields", async (page) => {
    await page.keyboard.press("Escape");
    await page.click("#schedule-other");
    await popped(page, "#schedule-popover");
  }],
  ["the list choices of the entry", async (page) => {
    await page.click("#schedule-other");
    await page.click("#entry-list");
    await popped(page, "#entry-list-options");
  }],
  ["the undo dialog", async (page) => {
    await page.keyboard.press("Escape");
    await page.evaluate(() => orvelTest.dismiss());
    await page.waitForFunction(() => !orvelTest.probe().entryOpen);
    await page.evaluate(() => document.getElementById("undo-confirm").showModal());
    await opened(page, "#undo-confirm");
  }],
  ...SETTINGS.map((name) => [
    `Settings at ${name}`,
    async (page) => {
      await page.evaluate(() => document.querySelector("dialog[open]:not(#settings-menu)")?.close());
      await page.evaluate((at) => orvelTest.openSettings(at), name);
      await page.waitForSelector(`#settings-menu [data-settings-page="${name}"]:not([hidden])`);
    },
  ]),
  ["the account of a connected device", async (page, host, { account }) => {
    account.connected = true;
    await page.evaluate(() => orvelTest.openSettings("account"));
    await page.click("#account-refresh");
    await page.waitForSelector("#app-account-connected:not([hidden])");
  }],
  ["a device pairing offer with its matching code", async (page) => {
    await page.click("#account-pair-add");
    await page.waitForSelector("#account-pair-match:not([hidden])");
  }],
  ["the preview of an import", async (page) => {
    await page.click("#account-pair-cancel");
    await page.waitForSelector("#account-pair-offer[hidden]", { state: "attached" });
    await page.evaluate(() => orvelTest.openSettings("lists"));
    await page.setInputFiles("#import-file", { name: "groceries.csv", mimeType: "text/csv", buffer: Buffer.from("Title,Due\nMilk,\nEggs,\n") });
    await page.waitForSelector("#import-preview:not([hidden])");
  }],
  ["the keyboard shortcuts", async (page) => {
    await page.click("#cancel-import");
    await page.evaluate(() => orvelTest.openSettings("shortcuts"));
    await page.click("#show-keyboard-shortcuts");
    await opened(page, "#keyboard-shortcuts");
  }],
  ["the delete dialog of a list", async (page) => {
    await page.keyboard.press("Escape");
    await closed(page, "#keyboard-shortcuts");
    await page.evaluate(() => orvelTest.openSettings("lists"));
    await page.click(`#list-manager .managed-list[data-list="${LIST}"] .list-swipe-delete`);
    await opened(page, "#delete-list-dialog");
  }],
  ["the invitation to share a list", async (page) => {
    await page.click('#delete-list-dialog [data-close="delete-list-dialog"]');
    await closed(page, "#delete-list-dialog");
    await page.click(`#list-manager .managed-list[data-list="${LIST}"] .list-share`);
    await opened(page, "#external-share-dialog");
    await page.waitForFunction(() => !document.getElementById("external-share-email").disabled);
  }],
  ["the invitation card", async (page) => {
    await page.fill("#external-share-email", "friend@example.com");
    await page.click("#external-share-send");
    await opened(page, "#pairing-card");
  }],
  ["the confirmation to stop a share", async (page) => {
    await page.click("#pairing-card [data-close]");
    await closed(page, "#pairing-card");
    await page.evaluate(() => orvelTest.openSettings("account"));
    await page.click('#app-account-shares button[data-share-id="s1"]:not([data-device-id])');
    await opened(page, "#account-confirm");
  }],
  ["an assistant's request", async (page, host) => {
    await page.keyboard.press("Escape");
    await closed(page, "#account-confirm");
    await host.dispatch("orvel:mcp-request", { code: CODE });
    await opened(page, "#mcp-consent-dialog");
    await page.waitForFunction(() => !document.getElementById("mcp-approve").disabled);
  }],
];

// The other two windows show a part of the same page, laid out for them; the
// window's role is fixed when the page starts, so each is a load of its own.
const WINDOWS = [
  { presentation: "main", walk: WALK },
  {
    presentation: "quick-add",
    // The window holds one form and nothing before it to skip, so the lack
    // of a way past repeated blocks, which axe leaves to a person, is none.
    decided: ["bypass"],
    walk: [
      ["the quick entry", (page) => page.waitForSelector("#task-form")],
      ["the quick entry's repeat choices", async (page) => {
        await page.click("#repeat-toggle");
        await popped(page, "#repeat-options");
      }],
    ],
  },
  {
    presentation: "panel",
    walk: SETTINGS.map((name) => [
      `the Settings window at ${name}`,
      async (page, host) => {
        await host.dispatch("orvel:open-panel", { panel: name });
        await page.waitForSelector(`#settings-menu [data-settings-page="${name}"]:not([hidden])`);
      },
    ]),
  },
];

// Each walk is a browser of its own, so three run side by side.
describe("the accessibility audit", { concurrency: 3 }, () => {
  for (const { presentation, walk, decided } of WINDOWS) for (const { name, media } of APPEARANCES) {
    test(`every view and dialog of the ${presentation} window has no serious or critical finding in the ${name} appearance`, async () => {
      const workspace = stubWorkspace({ now: NOW, tasks: TASKS, drafts: [DRAFT], conflicts: [CONFLICT], lists: LISTS });
      let sort = { taskSort: "due", customTaskOrder: [] };
      const ordered = (taskSort, customTaskOrder) => {
        sort = { taskSort, customTaskOrder };
        workspace.state.revision += 1;
        return { ...workspace.snapshot(), ...sort };
      };
      const { account, handlers } = assistantHost({ redirectOrigin: "https://assistant.example", scope: "lists:manage" }, { workspace });
      const options = {
        timezoneId: "Europe/London",
        fixedTime: NOW,
        handlers: {
          ...handlers,
          ...desktop(presentation),
          update_list: ({ list_id, ...fields }) => {
            workspace.state.lists = workspace.state.lists.map((list) => (list.id === list_id ? { ...list, ...fields } : list));
            workspace.state.revision += 1;
            return workspace.snapshot();
          },
          // The order of the tasks, kept as the runtime keeps it.
          preferences: ({ task_sort }) => ordered(task_sort ?? sort.taskSort, sort.customTaskOrder),
          reorder_tasks: ({ targets }) => ordered("custom", targets),
          account_pair_create: pairingOffer,
          account_pair_inspect: () => ({ deviceName: "Phone", matchCode: "A1B2C3" }),
          account_pair_cancel: () => ({}),
          transfer_preview: () => ({ tasks: 2, lists: [{ name: "Groceries", tasks: 2, created: true }], notes: ["Due dates without a time zone are read in Europe/London."] }),
          search: ({ query }) => ({ results: TASKS.filter((t) => t.title.toLowerCase().includes(query.toLowerCase())).map((t) => ({ listId: t.listId, taskId: t.id })) }),
        },
      };
      // The device connects to its account only half-way through the walk.
      account.connected = false;
      const world = { account };
      await withStartedPage(options, async (host) => {
        const { page } = host;
        await page.emulateMedia(media);
        const emulated = await page.evaluate(() => ({ dark: matchMedia("(prefers-color-scheme: dark)").matches, more: matchMedia("(prefers-contrast: more)").matches }));
        assert.deepEqual(emulated, { dark: media.colorScheme === "dark", more: media.contrast === "more" }, "the page sees the appearance asked for");
        await page.evaluate(AXE);
        await page.evaluate(TOP_LAYER);
        const found = [];
        for (const [where, reach] of walk) {
          await reach(page, host, world);
          await atRest(page);
          found.push(...(await findings(page, where, decided)));
        }
        assert.deepEqual(found, []);
      });
    });
  }
});
