// The lists views and Settings on the real runtime: list commands change the
// workspace file, and the preferences form saves what it validated.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { hostProgram, nativeWorkspace } from "./native-host.mjs";

const COLOURS = { Green: "#0f936a", Blue: "#3874ed", Gold: "#e6a51a", Purple: "#a549e1", Coral: "#ef7557", Indigo: "#6556e8", Olive: "#8fad23", Teal: "#169caf" };

async function withNativePage(body, { handlers = {}, hasTouch = false } = {}) {
  const workspace = nativeWorkspace();
  const worker = { stop_listening: () => ({}), start_listening: () => ({}), notifications: (command) => ({ enabled: command.enabled === true }) };
  const options = { native: workspace, timezoneId: "Europe/London", hasTouch, handlers: { ...worker, ...handlers } };
  try {
    await withStartedPage(options, (host) => body({ ...host, workspace }));
  } finally {
    workspace.close();
  }
}

async function openLists(page) {
  await page.evaluate(() => orvelTest.openSettings("lists"));
  await page.locator("#list-manager .managed-list").first().waitFor();
}

// The lists as the runtime now holds them in the workspace file.
async function savedLists(workspace) {
  const snapshot = await workspace.request({ op: "snapshot" });
  return snapshot.lists.map((list) => ({ id: list.id, name: list.name, colour: list.colour }));
}

describe("the lists views on the real runtime", { skip: hostProgram ? false : "the native test host is not built" }, () => {
  test("new lists take the eight colours in turn: the ninth list is Green again", async () => {
    await withNativePage(async ({ page, requests, workspace }) => {
      await openLists(page);
      for (let made = 1; made <= 8; made += 1) {
        await page.click("#create-list");
        await page.waitForFunction((n) => document.querySelectorAll("#list-manager .managed-list").length === n, made + 1);
      }
      const sent = requests.filter((r) => r.op === "create_list").map((r) => r.colour);
      const { Green, Blue, Gold, Purple, Coral, Indigo, Olive, Teal } = COLOURS;
      assert.deepEqual(sent, [Blue, Gold, Purple, Coral, Indigo, Olive, Teal, Green]);
      assert.ok(requests.filter((r) => r.op === "create_list").every((r) => r.name === "New list"));
      // The workspace puts each new list first; the newest is the ninth list.
      const saved = (await savedLists(workspace));
      assert.equal(saved.length, 9);
      assert.equal(saved[0].colour, Green);
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains("managed-name")), true, "the new list's name is ready to type over");
    });
  });

  test("deleting a list asks first, and Undo list deletion restores it with its tasks, or sends nothing once the history changed", async () => {
    await withNativePage(async ({ page, requests, workspace }) => {
      await openLists(page);
      const first = (await savedLists(workspace))[0];
      const tasksBefore = await page.evaluate((id) => orvelTest.probe().tasks.filter((task) => task.listId === id).length, first.id);
      await page.click("#create-list");
      await page.waitForFunction(() => orvelTest.probe().lists.length === 2);
      const card = page.locator(`#list-manager .managed-list[data-list="${first.id}"]`);
      await card.locator(".list-swipe-delete").click();
      await page.waitForSelector("#delete-list-dialog[open]");
      const details = await page.textContent("#delete-list-details");
      assert.match(details, new RegExp(`Number of tasks: ${tasksBefore}\\.`));
      assert.doesNotMatch(details, /An empty private list will replace it\./);
      assert.match(details, /Undo restores local tasks and drafts\.$/);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Keep list");
      await page.click("#delete-list-action");
      await page.waitForSelector("#delete-list-dialog:not([open])", { state: "attached" });
      assert.deepEqual((await savedLists(workspace)).map((list) => list.id).includes(first.id), false);
      assert.match(await page.textContent("#sheet-notice"), /was removed from this device/);
      const undo = page.locator("#undo-list-deletion");
      assert.equal(await undo.isVisible(), true);
      assert.equal(await undo.getAttribute("data-list"), first.id);
      await undo.click();
      await page.waitForFunction((id) => orvelTest.probe().lists.some((list) => list.id === id), first.id);
      assert.ok((await savedLists(workspace)).some((list) => list.id === first.id && list.name === first.name));
      assert.equal(await page.evaluate((id) => orvelTest.probe().tasks.filter((task) => task.listId === id).length, first.id), tasksBefore);
      assert.equal(await page.textContent("#sheet-notice"), "The list and its tasks and unfinished drafts were restored on this device.");
      assert.equal(await undo.isHidden(), true);

      // Deleted again; then another window adds a task before this page has
      // heard of it: the button's list is no longer the latest change.
      await card.locator(".list-swipe-delete").click();
      await page.waitForSelector("#delete-list-dialog[open]");
      await page.click("#delete-list-action");
      await page.waitForSelector("#delete-list-dialog:not([open])", { state: "attached" });
      assert.equal(await undo.getAttribute("data-list"), first.id);
      await workspace.request({ op: "entry", text: "Added in another window", list_id: null, request_id: randomUUID() });
      const undos = requests.filter((r) => r.op === "undo_list_deletion").length;
      await undo.click();
      await page.waitForFunction(() => !/was removed/.test(document.getElementById("sheet-notice").textContent) && orvelTest.probe().pending === 0);
      assert.equal(await page.textContent("#sheet-notice"), "The undo history has changed. No action was undone.");
      assert.equal(requests.filter((r) => r.op === "undo_list_deletion").length, undos, "nothing was sent");
      assert.equal(await undo.isHidden(), true);
      assert.equal((await savedLists(workspace)).some((list) => list.id === first.id), false);
    });
  });

  test("the only list: no picker, no reordering, and its deletion explains the empty replacement", async () => {
    await withNativePage(async ({ page }) => {
      await openLists(page);
      assert.equal(await page.locator("#reorder-lists").isHidden(), true);
      assert.equal(await page.locator("#entry-list-picker").isHidden(), true);
      await page.locator("#list-manager .list-swipe-delete").click();
      await page.waitForSelector("#delete-list-dialog[open]");
      assert.match(await page.textContent("#delete-list-details"), /An empty private list will replace it\. Undo restores local tasks and drafts\.$/);
      await page.keyboard.press("Escape");
      await page.waitForSelector("#delete-list-dialog:not([open])", { state: "attached" });
    });
  });

  test("list names: bad names are refused in the field, a good one is saved trimmed, Escape puts the saved name back", async () => {
    await withNativePage(async ({ page, requests, workspace }) => {
      await openLists(page);
      const input = page.locator("#list-manager .managed-name").first();
      const original = await input.inputValue();
      const refused = [
        ["blanks only", "   "],
        ["129 bytes in fewer than 128 characters", "é".repeat(64) + "a"],
        ["a control character", "Shop\u0007ping"],
      ];
      for (const [why, name] of refused) {
        await input.fill(name);
        await input.dispatchEvent("change");
        const state = await input.evaluate((element) => ({ message: element.validationMessage, invalid: element.getAttribute("aria-invalid") }));
        assert.deepEqual(state, { message: "Choose a short list name without control characters.", invalid: "true" }, why);
      }
      assert.equal(requests.filter((r) => r.op === "update_list").length, 0, "nothing bad was sent");
      assert.equal(await page.evaluate(() => orvelTest.lists("flush")), false, "leaving with an unsaved name is refused");
      await input.fill("  Groceries  ");
      await input.press("Enter");
      await page.waitForFunction(() => orvelTest.probe().lists[0].name === "Groceries");
      assert.deepEqual(requests.filter((r) => r.op === "update_list").map((r) => r.name), ["Groceries"]);
      assert.equal((await savedLists(workspace))[0].name, "Groceries");
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains("list-share")), true);
      await input.fill("Something else");
      await input.press("Escape");
      assert.equal(await input.inputValue(), "Groceries");
      assert.equal(await page.evaluate(() => orvelTest.lists("flush")), true);
      assert.notEqual(original, "Groceries");
    });
  });

  test("reordering moves a list by its arrows and says where it went; the ends send nothing", async () => {
    await withNativePage(async ({ page, requests, workspace }) => {
      await openLists(page);
      await page.click("#create-list");
      await page.waitForFunction(() => orvelTest.probe().lists.length === 2);
      const [top, bottom] = (await savedLists(workspace));
      await page.click("#reorder-lists");
      assert.equal(await page.getAttribute("#reorder-lists", "aria-pressed"), "true");
      assert.equal(await page.locator("#list-order-hint").isVisible(), true);
      const topCard = page.locator(`#list-manager .managed-list[data-list="${top.id}"]`);
      assert.equal(await topCard.locator(".list-move-up").isDisabled(), true);
      const cardsAt = () => page.evaluate(() => document.getElementById("list-manager").getBoundingClientRect().top);
      await page.evaluate(() => (document.getElementById("sheet-notice").textContent = ""));
      const before = await cardsAt();
      await topCard.locator(".list-move-down").click();
      await page.waitForFunction((id) => orvelTest.probe().lists[1].id === id, top.id);
      await page.waitForFunction(() => document.getElementById("sheet-notice").textContent !== "");
      assert.equal(await cardsAt(), before, "the status line did not push the cards down");
      assert.deepEqual(requests.filter((r) => r.op === "reorder_lists").map((r) => r.list_ids), [[bottom.id, top.id]]);
      assert.deepEqual((await savedLists(workspace)).map((list) => list.id), [bottom.id, top.id]);
      assert.equal(await page.textContent("#sheet-notice"), `${top.name} is now in position 2.`);
      await page.evaluate((id) => orvelTest.lists("move", id, 1), top.id);
      assert.equal(requests.filter((r) => r.op === "reorder_lists").length, 1);
    });
  });

  test("choosing another list for an edited task moves it with move_tasks", async () => {
    await withNativePage(async ({ page, requests, workspace }) => {
      await openLists(page);
      await page.click("#create-list");
      await page.waitForFunction(() => orvelTest.probe().lists.length === 2);
      await page.evaluate(() => orvelTest.closeSettings());
      const [destination, source] = (await savedLists(workspace));
      const row = await page.evaluate((id) => orvelTest.probe().tasks.find((task) => task.listId === id), source.id);
      await page.evaluate((id) => orvelTest.edit(id), row.id);
      await page.waitForFunction(() => orvelTest.probe().editing !== null);
      await page.click("#entry-list");
      await page.locator(`#entry-list-options [data-value="${destination.id}"]`).click();
      await page.waitForFunction((id) => orvelTest.probe().tasks.some((task) => task.taskId === id && task.listId !== undefined && task.listId === orvelTest.probe().lists[0].id), row.taskId);
      const move = requests.find((r) => r.op === "move_tasks");
      assert.deepEqual(move.targets, [{ list_id: source.id, task_id: row.taskId }]);
      assert.equal(move.destination_list_id, destination.id);
    });
  });

  test("Settings: the quiet interval of 1.25 s is saved as 1250 ms; out-of-range values are refused on their page", async () => {
    await withNativePage(async ({ page, requests, workspace }) => {
      await page.evaluate(() => orvelTest.openSettings("speech"));
      await page.waitForSelector("#settings-menu[open]");
      assert.equal(await page.locator("#settings-form").isVisible(), true);
      await page.locator("#settings-form details summary").click();
      const refused = [
        ["#voice-pause", "0.45", "#voice-pause", "1.8"],
        ["#voice-pause", "5.1", "#voice-pause", "1.8"],
        ["#voice-threshold", "0.0009", "#voice-threshold", "0.01"],
        ["#voice-threshold", "0.21", "#voice-threshold", "0.01"],
        ["#voice-trigger", " ?! ", "#voice-trigger", "Remind me to"],
      ];
      for (const [field, value, reset, good] of refused) {
        await page.fill(field, value);
        await page.click("#settings-form [type=submit]");
        assert.equal(await page.textContent("#settings-error"), "Use a trigger containing words, a pause from 0.5 to 5 seconds, and a speech threshold from 0.001 to 0.2.", `${field} ${value}`);
        await page.fill(reset, good);
      }
      assert.equal(requests.filter((r) => r.op === "preferences").length, 0);
      await page.evaluate(() => orvelTest.openSettings("reminders", "section"));
      await page.selectOption("#week-start", "0");
      await page.evaluate(() => orvelTest.openSettings("speech", "section"));
      await page.fill("#voice-trigger", "Напомни мне");
      await page.fill("#voice-pause", "1.25");
      await page.click("#settings-form [type=submit]");
      await page.waitForSelector("#settings-menu:not([open])", { state: "attached" });
      const sent = requests.filter((r) => r.op === "preferences").at(-1);
      assert.deepEqual(sent.voice, { enabled: false, trigger: "Напомни мне", pause_ms: 1250, voice_threshold: 0.01 });
      assert.equal(sent.week_start, 0);
      const order = requests.map((r) => r.op).filter((op) => ["stop_listening", "preferences", "start_listening"].includes(op));
      assert.deepEqual(order, ["stop_listening", "preferences"]);
      const saved = JSON.stringify(workspace.saved());
      assert.match(saved, /"pause_ms":1250/);
      assert.equal(await page.evaluate(() => ({ pause: orvelTest.probe().voice.pause_ms, week: orvelTest.probe().weekStart })).then((v) => `${v.pause} ${v.week}`), "1250 0");
    });
  });
  test("opening Settings asks for what its later pages show: the update state, the shortcut and the account", async () => {
    let updatesFail = false;
    const updates = () => {
      if (updatesFail) throw new Error("The update service is not running.");
      return { enabled: true, currentVersion: "0.2.1", latestVersion: null, state: "idle", downloadedBytes: 0, totalBytes: 0, automaticChecks: true, automaticDownloads: false, error: null };
    };
    const shortcut = () => ({ shortcut: "Control+Alt+KeyT", available: true, registered: true, backend: "x11", physicalKeys: true });
    await withNativePage(
      async ({ page, requests }) => {
        // Readiness asks for the shortcut at start; count what the opening asks.
        await page.waitForFunction(() => orvelTest.probe().quickAddShortcut.shortcut !== null && !orvelTest.probe().shortcutPending);
        const from = requests.length;
        const asked = () => requests.slice(from).filter((r) => ["updates_get", "quick_add_shortcut", "account_status"].includes(r.op)).map((r) => r.op).sort();
        await page.evaluate(() => orvelTest.openSettings("updates"));
        await page.waitForSelector("#settings-menu[open]");
        await page.waitForFunction(() => orvelTest.probe().desktopUpdate !== null && orvelTest.probe().quickAddShortcut.shortcut !== null && !orvelTest.probe().accountRefreshing);
        assert.deepEqual(asked(), ["account_status", "quick_add_shortcut", "updates_get"]);
        const kept = await page.evaluate(() => ({ version: orvelTest.probe().desktopUpdate.currentVersion, shortcut: orvelTest.probe().quickAddShortcut.shortcut, account: orvelTest.probe().account }));
        // The runtime answers for a device that is not connected.
        assert.deepEqual(kept, { version: "0.2.1", shortcut: "Control+Alt+KeyT", account: null });
        assert.equal(await page.textContent("#updates-error"), "");
        // Each opening asks again; a refusal shows the update guidance, not the shell's sentence.
        await page.evaluate(() => orvelTest.closeSettings());
        updatesFail = true;
        await page.evaluate(() => orvelTest.openSettings("updates"));
        await page.waitForFunction(() => document.getElementById("updates-error").textContent !== "");
        assert.doesNotMatch(await page.textContent("#updates-error"), /not running/);
        assert.equal(requests.filter((r) => r.op === "updates_get").length, 2);
      },
      { handlers: { updates_get: updates, quick_add_shortcut: shortcut } },
    );
  });
  test("on a touch screen a card swiped left far enough asks to delete its list; short and steep swipes do not", async () => {
    await withNativePage(
      async ({ page }) => {
        await openLists(page);
        await page.click("#create-list");
        await page.waitForFunction(() => orvelTest.probe().lists.length === 2);
        const cards = page.locator("#list-manager .managed-list");
        const touch = await page.context().newCDPSession(page);
        const swipe = async (card, dx, dy) => {
          await card.scrollIntoViewIfNeeded();
          // Measured at rest: a new card slides the others along.
          await card.hover({ trial: true });
          const box = await card.boundingBox();
          const [x, y] = [box.x + box.width - 30, box.y + box.height / 2];
          await touch.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x, y }] });
          for (let step = 1; step <= 10; step += 1) await touch.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: [{ x: x + (dx * step) / 10, y: y + (dy * step) / 10 }] });
          await touch.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
        };
        // Open shows the whole 88 px button; closed is back at the start.
        const offsets = () => page.evaluate(() => [...document.querySelectorAll("#list-manager .list-swipe")].map((swipe) => (swipe.scrollLeft >= 88 ? "open" : swipe.scrollLeft === 0 ? "closed" : swipe.scrollLeft)));
        const second = cards.nth(1);
        for (const [why, dx, dy] of [
          ["short", -60, 0],
          ["steep", -120, 110],
        ]) {
          await swipe(second, dx, dy);
          assert.equal(await page.evaluate(() => document.getElementById("delete-list-dialog").open), false, why);
          assert.equal(await second.getAttribute("data-ready"), null, why);
        }
        await swipe(second, -260, 10);
        await page.waitForSelector("#delete-list-dialog[open]");
        const name = await page.evaluate(() => orvelTest.probe().lists[1].name);
        assert.equal(await page.textContent("#delete-list-heading"), `Delete “${name}”?`);
        await page.keyboard.press("Escape");
        await page.waitForSelector("#delete-list-dialog:not([open])", { state: "attached" });
        assert.equal(await page.evaluate(() => document.activeElement === document.querySelectorAll("#list-manager .managed-name")[1]), true, "focus returns to the card's name");
        assert.deepEqual(await offsets(), ["closed", "closed"], "every card is closed again");
        // Focus shows the Delete button whole and closes the other cards.
        await cards.nth(0).locator(".list-swipe-delete").focus();
        assert.deepEqual(await offsets(), ["open", "closed"]);
        await second.locator(".list-swipe-delete").focus();
        assert.deepEqual(await offsets(), ["closed", "open"]);
        await second.locator(".managed-name").focus();
        assert.deepEqual(await offsets(), ["closed", "closed"]);
      },
      { hasTouch: true },
    );
  });

  test("a sideways swipe across the entry's list picker moves the draft to the next or previous list", async () => {
    await withNativePage(async ({ page, requests }) => {
      await openLists(page);
      await page.click("#create-list");
      await page.waitForFunction(() => orvelTest.probe().lists.length === 2);
      await page.evaluate(() => orvelTest.closeSettings());
      await page.click("#open-entry");
      await page.keyboard.type("Post");
      const drag = async (dx, dy) => {
        // Measured at rest: the dock is still opening after the click.
        await page.locator("#entry-list").hover({ trial: true });
        const box = await page.locator("#entry-list").boundingBox();
        const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
        await page.mouse.move(x, y);
        await page.mouse.down();
        for (let step = 1; step <= 6; step += 1) await page.mouse.move(x + (dx * step) / 6, y + (dy * step) / 6);
        await page.mouse.up();
      };
      const [first, second] = await page.evaluate(() => orvelTest.probe().lists.map((list) => list.id));
      assert.equal(await page.evaluate(() => orvelTest.probe().composer.listId), first);
      await drag(-60, 5);
      await page.waitForFunction((id) => orvelTest.probe().composer.listId === id && orvelTest.probe().draftOriginal?.listId === id, second);
      assert.equal(await page.evaluate(() => document.getElementById("entry-list-options").matches(":popover-open")), false, "the swipe's click does not open the choices");
      assert.equal(await page.evaluate(() => orvelTest.probe().composer.title), "Post");
      await drag(60, -5);
      await page.waitForFunction((id) => orvelTest.probe().composer.listId === id, first);
      const chosen = () => requests.filter((r) => r.op === "preferences").map((r) => r.active_list_id);
      for (let waited = 0; chosen().length < 2 && waited < 20_000; waited += 20) await new Promise((resolve) => setTimeout(resolve, 20));
      assert.deepEqual(chosen(), [second, first]);
      // Too short or too steep is a click: the choices open.
      await drag(30, 0);
      await page.waitForFunction(() => document.getElementById("entry-list-options").matches(":popover-open"));
      assert.equal(await page.evaluate(() => orvelTest.probe().composer.listId), first);
    });
  });

  test("a file's tasks are previewed, then imported; an export names where it was saved", async () => {
    const desktop = { host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "main", capabilities: {} }) };
    const saved = { transfer_export: (command) => ({ file: `/home/sam/Downloads/Orvel lists.${command.format}`, lists: 1, tasks: 1234 }) };
    await withNativePage(async ({ page, requests, workspace }) => {
      await openLists(page);
      assert.equal(await page.isVisible("#transfer-tools"), true);
      const calendar = ["BEGIN:VCALENDAR", "VERSION:2.0", "X-WR-CALNAME:Garden", "BEGIN:VTODO", "SUMMARY:Sow beans", "DUE;TZID=Europe/London:20270301T090000", "END:VTODO",
        "BEGIN:VTODO", "SUMMARY:Mow", "RRULE:FREQ=WEEKLY;BYDAY=SA", "DUE:20270306T100000Z", "END:VTODO", "END:VCALENDAR", ""].join("\r\n");
      await page.setInputFiles("#import-file", { name: "garden.ics", mimeType: "text/calendar", buffer: Buffer.from(calendar) });
      await page.locator("#import-preview").waitFor();
      assert.equal(await page.textContent("#import-summary"), "2 tasks for 1 lists in this file:");
      assert.deepEqual(await page.locator("#import-targets li").allTextContents(), ["Garden: 2 tasks, in a new list"]);
      assert.deepEqual(await page.locator("#import-notes li").allTextContents(), ["1 repeat rules were simplified: Orvel repeats every hour, day, week, month or year."]);
      assert.equal((await savedLists(workspace)).some((list) => list.name === "Garden"), false, "a preview changes nothing");

      await page.click("#confirm-import");
      await page.waitForFunction(() => orvelTest.probe().lists.some((list) => list.name === "Garden"));
      assert.equal(await page.textContent("#sheet-notice"), "Imported 2 tasks.");
      assert.equal(await page.isHidden("#import-preview"), true);
      assert.equal((await savedLists(workspace)).some((list) => list.name === "Garden"), true);

      await page.selectOption("#export-format", "csv");
      await page.click("#export-lists");
      await page.waitForFunction(() => document.getElementById("sheet-notice").textContent.startsWith("Saved"));
      assert.equal(await page.textContent("#sheet-notice"), "Saved 1,234 tasks of 1 lists in /home/sam/Downloads/Orvel lists.csv.");
      assert.deepEqual(requests.filter((r) => r.op === "transfer_export"), [{ op: "transfer_export", format: "csv" }]);
    }, { handlers: { ...desktop, ...saved } });
  });
});
