// The task views in Chromium against a small stand-in workspace: the dock
// and autosave, publishing and undo, rows and subtasks, sections on a
// daylight-saving day, the editors' typing rules, conflicts and window roles.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { countSent, holdClock, screenshot, withStartedPage } from "./harness.mjs";
import { LIST, stubWorkspace } from "./workspace-stub.mjs";

// Sunday 29 March 2026, 12:00 in London: the clocks went forward at 01:00.
const SPRING_FORWARD = Date.parse("2026-03-29T11:00:00Z");
// The dock saves a draft once typing has paused this long.
const AUTOSAVE_DELAY = 300;

function task(id, fields = {}) {
  return { id, listId: LIST, title: id, description: "", due: SPRING_FORWARD, repeat: "none", alarm: "on", timezone: "Europe/London", pinned: false, cancelled: false, completedAt: null, order: 0, notificationSequenceBase: 0, ...fields };
}

function withWorkspace(seed, body, { presentation = "main", handlers = {}, locale = "en-GB", capabilities = { contentFit: true } } = {}) {
  const workspace = stubWorkspace({ now: SPRING_FORWARD, ...seed });
  const options = {
    locale,
    timezoneId: "Europe/London",
    fixedTime: SPRING_FORWARD,
    handlers: {
      ...workspace.handlers,
      host_info: () => ({ platform: "linux", locale, presentation, capabilities }),
      ...handlers,
    },
  };
  return withStartedPage(options, (host) => body({ ...host, workspace }));
}

const ops = (requests) => requests.map((request) => request.op);

// Waits until `ready()` holds, checking every 10 ms, for at most 10 s.
async function until(ready, what) {
  for (let waited = 0; !ready(); waited += 10) {
    if (waited > 10000) throw new Error(`Still waiting for ${what}.`);
    await delay(10);
  }
}
const rows = (page, group) => page.locator(`[data-task-group="${group}"] > li.task .task-title`).allTextContents();

describe("the entry dock", () => {
  test("a typed task is saved 300 ms later, published with Enter, and Ctrl+Z takes it back", async () => {
    await withWorkspace({}, async ({ page, requests, workspace }) => {
      await page.click("#open-entry");
      const placeholder = () => page.evaluate(() => getComputedStyle(document.querySelector("#task-title .TinyMDE"), "::before").content);
      assert.equal(await placeholder(), '"Write a task…"', "the empty title shows its placeholder");
      const sent = await countSent(page);
      await holdClock(page, SPRING_FORWARD);
      // A pause shorter than the delay restarts it.
      await page.keyboard.type("Buy");
      await page.clock.runFor(AUTOSAVE_DELAY - 1);
      await page.keyboard.type(" milk");
      assert.equal(await placeholder(), "none", "and hides it once there is text");
      await page.clock.runFor(AUTOSAVE_DELAY - 1);
      assert.equal(await sent("save_draft"), 0, "nothing is saved while typing, nor within 300 ms of the last key");
      await page.clock.runFor(1);
      assert.equal(await sent("save_draft"), 1, "saved 300 ms after the last key");
      await page.clock.runFor(10 * AUTOSAVE_DELAY);
      assert.equal(await sent("save_draft"), 1, "one save for one pause");
      await page.clock.resume();
      await until(() => requests.some((r) => r.op === "save_draft"), "the autosave");
      const saves = requests.filter((r) => r.op === "save_draft");
      assert.equal(saves.length, 1, "one save for one pause");
      assert.equal(saves[0].draft.title, "Buy milk");
      assert.equal(saves[0].original, null);
      assert.deepEqual(saves[0].cursor?.revision, 10, "the save carries the page's cursor");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.querySelectorAll('[data-task-group="today"] li.task').length === 1);
      assert.deepEqual(await rows(page, "today"), ["Buy milk"]);
      assert.equal(workspace.state.tasks[0].title, "Buy milk");
      const publish = requests.find((r) => r.op === "publish_draft");
      assert.equal(publish.draft.id, saves[0].draft.id);
      assert.equal(await page.evaluate(() => document.getElementById("entry-dock").classList.contains("open")), false);

      await page.locator("body").click({ position: { x: 5, y: 5 } });
      await page.keyboard.press("Control+z");
      await page.waitForFunction(() => document.querySelectorAll('[data-task-group="today"] li.task').length === 0);
      assert.equal(requests.at(-1).op, "undo");
      assert.deepEqual(workspace.state.tasks, []);
    });
  });

  test("a second save while the first runs compares against the first one's acknowledged draft", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let first = true;
    const workspace = stubWorkspace({});
    await withWorkspace({}, async ({ page, requests }) => {
      await page.click("#open-entry");
      await holdClock(page, SPRING_FORWARD);
      await page.keyboard.type("a");
      await page.clock.runFor(AUTOSAVE_DELAY);
      await until(() => requests.some((r) => r.op === "save_draft"), "the first save");
      await page.keyboard.type("b");
      await page.clock.runFor(AUTOSAVE_DELAY);
      await page.clock.resume();
      release();
      await until(() => requests.filter((r) => r.op === "save_draft").length === 2, "the second save");
      const saves = requests.filter((r) => r.op === "save_draft");
      assert.equal(saves[0].draft.title, "a");
      assert.equal(saves[1].draft.title, "ab");
      assert.equal(saves[1].original?.title, "a", "the second save's original is what the first save stored");
    }, {
      handlers: {
        save_draft: async (command) => {
          if (first) {
            first = false;
            await held;
          }
          return workspace.handlers.save_draft(command);
        },
      },
    });
  });

  test("on a touch screen an empty entry's button closes it, and becomes the send button once there is text", async () => {
    await withWorkspace({}, async ({ page, context, requests }) => {
      const session = await context.newCDPSession(page);
      await session.send("Emulation.setTouchEmulationEnabled", { enabled: true, maxTouchPoints: 5 });
      await page.waitForFunction(() => matchMedia("(pointer: coarse)").matches);
      await page.click("#open-entry");
      const button = () => page.evaluate(() => {
        const node = document.getElementById("submit-entry");
        return [node.type, node.getAttribute("aria-label")];
      });
      assert.deepEqual(await button(), ["button", "Dismiss empty task"]);
      await page.keyboard.type("x");
      assert.deepEqual(await button(), ["submit", "Add task"]);
      await page.keyboard.press("Backspace");
      await page.click("#submit-entry");
      await page.waitForFunction(() => !document.getElementById("entry-dock").classList.contains("open"));
      assert.ok(!requests.some((r) => r.op === "publish_draft"));
    });
  });

  test("titles over 512 bytes and skipped local times are refused before any request", async () => {
    await withWorkspace({}, async ({ page, requests }) => {
      await page.click("#open-entry");
      await page.keyboard.type("é".repeat(256));
      await page.keyboard.type("x");
      const before = requests.length;
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.getElementById("notice").textContent.includes("too long"));
      assert.ok(!requests.slice(before).some((r) => r.op === "publish_draft"));
      await page.keyboard.press("Backspace");
      await page.click("#schedule-other");
      await page.fill("#due-time", "01:30");
      await page.dispatchEvent("#due-time", "change");
      await page.locator("#task-title [contenteditable]").first().focus().catch(() => page.focus("#task-title > div"));
      await page.evaluate(() => orvelTest.focusTitle());
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.getElementById("notice").textContent === "Choose a valid date and time.");
      assert.equal(await page.getAttribute("#due-time", "aria-invalid"), "true");
      assert.ok(!requests.some((r) => r.op === "publish_draft"));
      await page.fill("#due-time", "02:30");
      await page.dispatchEvent("#due-time", "input");
      await page.evaluate(() => orvelTest.focusTitle());
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.querySelectorAll('[data-task-group="today"] li.task').length === 1);
      const published = requests.find((r) => r.op === "publish_draft");
      assert.equal(published.draft.due, "2026-03-29T02:30");
      assert.equal(Buffer.byteLength(published.draft.title.trim()), 512);
    });
  });
});

describe("the draft pill", () => {
  // An English title and list name under an Arabic page: the pill's caption
  // holds one line inside the button, and the title reads from its own start.
  for (const locale of ["en-GB", "ar"]) {
    test(`shows "Draft · Work" on one line and the title from its first letter (${locale})`, async () => {
      const lists = [
        { id: LIST, name: "Work", colour: "#0f936a", visible: true },
        { id: "list-2", name: "Home", colour: "#3874ed", visible: true },
      ];
      const draft = { id: "d1", listId: LIST, title: "Email the quarterly report", description: "", transcript: "", due: "2026-03-29T12:00", repeat: "none", alarm: "on", manualDue: false, manualDescription: false, manualRepeat: false, manualAlarm: false };
      await withWorkspace({ lists, drafts: [draft] }, async ({ page }) => {
        await page.waitForSelector("#resume-entry:not([hidden])");
        const pill = await page.evaluate(() => {
          const box = (id) => document.getElementById(id).getBoundingClientRect();
          const caption = document.getElementById("draft-caption");
          const preview = document.getElementById("draft-preview");
          const first = document.createRange();
          first.setStart(preview.firstChild, 0);
          first.setEnd(preview.firstChild, 1);
          return {
            caption: caption.textContent.replace(/[\u2068\u2069]/g, ""),
            captionBox: box("draft-caption").toJSON(),
            captionCut: caption.scrollWidth > caption.clientWidth,
            button: box("resume-entry").toJSON(),
            previewDirection: getComputedStyle(preview).direction,
            firstLetter: first.getBoundingClientRect().toJSON(),
            preview: box("draft-preview").toJSON(),
          };
        });
        if (locale === "en-GB") assert.equal(pill.caption, "Draft · Work");
        else assert.match(pill.caption, /^\S+ · Work$/);
        assert.ok(pill.captionBox.height <= 30, `the caption is one line, not ${pill.captionBox.height} px tall`);
        assert.equal(pill.captionCut, false, "the caption shows whole");
        assert.ok(pill.captionBox.top >= pill.button.top && pill.captionBox.bottom <= pill.button.bottom, "the caption fits inside its button");
        assert.equal(pill.previewDirection, "ltr", "an English title reads left to right");
        assert.ok(pill.firstLetter.left >= pill.preview.left, `the title's first letter (${pill.firstLetter.left}) is inside the pill (${pill.preview.left})`);
      }, { locale });
    });
  }
});

describe("the task list", () => {
  test("seeded tasks fall into their sections on the spring-forward day", async () => {
    const seed = {
      tasks: [
        task("Overdue", { due: Date.parse("2026-03-20T09:00:00Z") }),
        task("Tonight", { due: Date.parse("2026-03-29T22:30:00Z") }),
        task("Monday", { due: Date.parse("2026-03-30T08:00:00Z") }),
        task("Next Monday", { due: Date.parse("2026-04-06T08:00:00Z") }),
        task("Pinned", { due: Date.parse("2026-05-01T08:00:00Z"), pinned: true }),
        task("Done", { completedAt: SPRING_FORWARD - 60000, order: 1 }),
        task("Long done", { completedAt: Date.parse("2026-03-28T23:30:00Z"), order: 2 }),
      ],
    };
    await withWorkspace(seed, async ({ page }) => {
      assert.deepEqual(await rows(page, "pinned"), ["Pinned"]);
      // 23:30 is still today; with weeks starting on Monday, the week ends tonight.
      assert.deepEqual(await rows(page, "today"), ["Overdue", "Tonight"]);
      assert.deepEqual(await rows(page, "week"), []);
      assert.equal(await page.isHidden('[data-section="week"]'), true);
      assert.deepEqual(await rows(page, "later"), ["Monday", "Next Monday"]);
      assert.deepEqual(await rows(page, "completedToday"), ["Done"]);
      assert.equal(await page.isHidden("#completed-tasks"), true);
      assert.equal(await page.isVisible("#previous-tasks"), true);
      await page.click("#previous-tasks");
      assert.deepEqual(await page.locator("#completed-tasks > li.task .task-title").allTextContents(), ["Long done"]);
    });
  });

  // An open task due today keeps the day from being cleared, so no artwork covers the rows.
  const COMPLETED_CASES = [
    { name: "four completed today", today: 4, earlier: false, rows: 3, truncated: true, showAll: "Show all", previous: null },
    { name: "three completed today", today: 3, earlier: false, rows: 3, truncated: false, showAll: null, previous: null },
    { name: "four completed today and one earlier", today: 4, earlier: true, rows: 3, truncated: true, showAll: null, previous: "Show all completed tasks" },
  ];
  for (const { name, today, earlier, ...wanted } of COMPLETED_CASES) {
    test(`with ${name}, the completed list is cut short and disclosed as the day asks`, async () => {
      const done = Array.from({ length: today }, (_, index) => task(`Done ${index + 1}`, { completedAt: SPRING_FORWARD - 60000 * (index + 1), order: index + 1 }));
      const seed = { tasks: [task("Open"), ...done, ...(earlier ? [task("Yesterday", { completedAt: Date.parse("2026-03-28T12:00:00Z") })] : [])] };
      await withWorkspace(seed, async ({ page }) => {
        const state = () =>
          page.evaluate(() => {
            const visible = (element) => (element.hidden ? null : element.textContent);
            return {
              rows: document.querySelectorAll("#completed-today-tasks > li.task[data-task]").length,
              truncated: document.getElementById("completed-today-tasks").hasAttribute("data-truncated"),
              showAll: visible(document.getElementById("show-all-completed")),
              previous: visible(document.getElementById("previous-tasks")),
            };
          });
        assert.deepEqual(await state(), wanted);
        const button = wanted.showAll ? "#show-all-completed" : wanted.previous ? "#previous-tasks" : null;
        if (!button) return;
        // Shown whole, then cut short again by the same button.
        await page.click(button);
        const whole = { rows: today, truncated: false, showAll: wanted.showAll && "Show less", previous: wanted.previous && "Show fewer completed tasks" };
        assert.deepEqual(await state(), whole);
        assert.equal(await page.getAttribute(button, "aria-expanded"), "true");
        await page.click(button);
        assert.deepEqual(await state(), wanted);
      });
    });
  }

  test("a cut-short completed list clips its third row and fades until one of its rows is edited", async () => {
    const done = Array.from({ length: 4 }, (_, index) => task(`Done ${index + 1}`, { completedAt: SPRING_FORWARD - 60000 * (index + 1), order: index + 1 }));
    await withWorkspace({ tasks: [task("Open"), ...done] }, async ({ page }) => {
      const clip = () =>
        page.evaluate(() => {
          const list = document.getElementById("completed-today-tasks");
          const third = list.querySelector(":scope > li.task:nth-child(3)");
          return { faded: getComputedStyle(list).maskImage !== "none", thirdClipped: getComputedStyle(third).maxHeight !== "none" };
        });
      assert.deepEqual(await clip(), { faded: true, thirdClipped: true });
      await page.locator("#completed-today-tasks > li.task .task-title").first().dblclick();
      await page.waitForSelector("#completed-today-tasks > li.task.is-editing form#task-form");
      assert.deepEqual(await clip(), { faded: false, thirdClipped: false });
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !document.querySelector("#completed-today-tasks > li.task.is-editing"));
      assert.deepEqual(await clip(), { faded: true, thirdClipped: true });
    });
  });

  test("rows keep their elements across snapshots, and a changed row is patched in place", async () => {
    await withWorkspace({ tasks: [task("One"), task("Two", { due: SPRING_FORWARD + 1000 })] }, async ({ page, dispatch, workspace }) => {
      await page.evaluate(() => {
        window.__rows = [...document.querySelectorAll("li.task")];
      });
      workspace.state.tasks[1] = { ...workspace.state.tasks[1], title: "Two **bold**", due: SPRING_FORWARD - 1000 };
      workspace.state.revision += 1;
      await dispatch("orvel:snapshot", workspace.snapshot());
      const result = await page.evaluate(() => {
        const now = [...document.querySelectorAll("li.task")];
        return { same: now.every((row) => window.__rows.includes(row)), order: now.map((row) => row.querySelector(".task-title").innerHTML) };
      });
      assert.deepEqual(result, { same: true, order: ["Two <strong>bold</strong>", "One"] });
    });
  });

  test("a subtask circle sends update_task with the marker ticked, and the ring follows", async () => {
    const seed = { tasks: [task("Shop", { description: "- [ ] milk\n- [x] eggs\n- [ ] bread" })] };
    await withWorkspace(seed, async ({ page, requests }) => {
      const ring = page.locator("li.task .completion");
      assert.equal(await ring.getAttribute("title"), "1 of 3 subtasks complete. Alt/Option-click to cancel.");
      await page.locator("li.task .subtasks .subtask-toggle").first().click();
      await page.waitForFunction(() => document.querySelector("li.task .completion").dataset.progress === String(2 / 3));
      const update = requests.find((r) => r.op === "update_task");
      assert.equal(update.draft.description, "- [x] milk\n- [x] eggs\n- [ ] bread");
      assert.deepEqual([update.list_id, update.task_id, update.original.id], [LIST, "Shop", "Shop"]);
    });
  });

  test("a crafted reference-link label and a script link in a row render as text", async () => {
    const description = '- [ ] see [x][<img src=x onerror="window.__bad=1">]\n\n[<img src=x onerror="window.__bad=1">]: https://a.example\n\n[run](javascript:window.__bad=1)';
    await withWorkspace({ tasks: [task("Links", { description })] }, async ({ page }) => {
      const row = page.locator("li.task");
      assert.equal(await row.locator("img").count(), 0);
      assert.equal(await row.locator('a[href^="javascript"]').count(), 0);
      await row.locator(".task-title").dblclick();
      await page.waitForSelector("li.task form#task-form");
      assert.equal(await page.locator("#description-editor img").count(), 0);
      assert.equal(await page.evaluate(() => window.__bad), undefined);
    });
  });

  test("completing a task sends one status command, and Ctrl+Z reopens it", async () => {
    await withWorkspace({ tasks: [task("Water plants")] }, async ({ page, requests }) => {
      await page.locator("li.task .completion").click();
      await page.waitForFunction(() => document.querySelectorAll('[data-task-group="completedToday"] li.task').length === 1);
      const status = requests.find((r) => r.op === "set_task_status");
      assert.deepEqual(status.targets, [{ list_id: LIST, task_id: "Water plants" }]);
      assert.equal(status.status, "completed");
      await page.keyboard.press("Control+z");
      await page.waitForFunction(() => document.querySelectorAll('[data-task-group="today"] li.task').length === 1);
    });
  });
});

describe("the editors", () => {
  test('"->" becomes "→" in the title, one undo brings the typed text back, and code stays literal', async () => {
    await withWorkspace({}, async ({ page }) => {
      await page.click("#open-entry");
      await page.keyboard.type("a -> b");
      const title = () => page.evaluate(() => orvelTest.probe().title);
      assert.equal(await title(), "a → b");
      await page.keyboard.type(" <-- c...");
      assert.equal(await title(), "a → b ← c…");
      await page.keyboard.type(" `x->y`");
      assert.equal(await title(), "a → b ← c… `x->y`");
      await page.evaluate(() => {
        orvelTest.write({ title: "" });
        orvelTest.focusTitle();
      });
      await page.keyboard.type("go->");
      assert.equal(await title(), "go→");
      await page.keyboard.press("Control+z");
      assert.equal(await title(), "go->");
    });
  });

  test("Enter continues a subtask list; a subtask circle in the description ticks it and undo unticks it", async () => {
    await withWorkspace({}, async ({ page }) => {
      await page.click("#open-entry");
      await page.keyboard.type("Trip");
      await page.click("#description-editor");
      await page.keyboard.type("- [ ] tickets");
      await page.keyboard.press("Enter");
      await page.keyboard.type("passport");
      const description = () => page.evaluate(() => orvelTest.probe().description);
      assert.equal(await description(), "- [ ] tickets\n- [ ] passport");
      await page.locator("#description-editor .task-source-check").first().click();
      assert.equal(await description(), "- [x] tickets\n- [ ] passport");
      assert.equal(await page.locator("#description-editor .task-source-check").first().getAttribute("aria-checked"), "true");
      await page.click("#description-editor");
      await page.keyboard.press("Control+z");
      assert.equal(await description(), "- [ ] tickets\n- [ ] passport");
    });
  });
});

describe("the inline editor", () => {
  test("growing past the bottom of the window, it scrolls along with the caret", async () => {
    const tasks = Array.from({ length: 8 }, (_, i) => task(`Task ${i + 1}`, { due: SPRING_FORWARD + (i + 1) * 3600000 }));
    await withWorkspace({ tasks }, async ({ page }) => {
      const last = page.locator("#task-scroll li.task", { hasText: "Task 8" });
      await last.scrollIntoViewIfNeeded();
      await last.locator(".task-title").dblclick();
      await page.waitForFunction(() => document.querySelector("li.task.is-editing #description-editor"));
      await page.click("#description-editor");
      for (let line = 0; line < 24; line += 1) {
        await page.keyboard.type(`line ${line}`);
        await page.keyboard.press("Enter");
      }
      // The line the caret is on comes into the window once the scroll has
      // followed it; one that never does fails at the limit.
      const caretLine = () => {
        const node = getSelection().anchorNode;
        const bottom = (node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement).getBoundingClientRect().bottom;
        return bottom > 0 && bottom <= innerHeight;
      };
      await page.waitForFunction(caretLine, null, { timeout: 20000 });
    });
  });
});

describe("the schedule tools", () => {
  test("Today keeps the time to the minute; next week is hidden on the day before the week starts; an edited task saves at once", async () => {
    await withWorkspace({ tasks: [task("Call", { due: Date.parse("2026-04-02T08:00:00Z") })] }, async ({ page, requests }) => {
      await page.click("#open-entry");
      await page.click("#schedule-tomorrow");
      assert.equal(await page.evaluate(() => orvelTest.probe().composer.due), "2026-03-30T09:00");
      await page.click("#schedule-today");
      assert.equal(await page.evaluate(() => orvelTest.probe().composer.due), "2026-03-29T12:00");
      assert.equal(await page.isHidden("#schedule-week"), true, "Sunday: next week is tomorrow");
      assert.equal(await page.getAttribute("#schedule-today", "aria-pressed"), "true");
      await page.keyboard.press("Escape");
      await page.locator("li.task .task-title").dblclick();
      await page.waitForSelector("li.task form#task-form");
      await page.click("#schedule-tomorrow");
      await page.waitForFunction(() => document.getElementById("task-form").getAttribute("aria-busy") === null);
      const update = requests.findLast((r) => r.op === "update_task");
      assert.equal(update.draft.due, "2026-03-30T09:00");
      assert.equal(await page.locator("li.task form#task-form").count(), 1, "the editor stays open");
    });
  });
});

describe("tags in the editors", () => {
  test("tags become chips of one tone per key, and code keeps none", async () => {
    await withWorkspace({}, async ({ page }) => {
      await page.click("#open-entry");
      await page.keyboard.type("Call #Home and #home-office");
      const chips = await page.locator("#task-title .task-tag").evaluateAll((nodes) => nodes.map((n) => [n.textContent, n.dataset.tag]));
      assert.deepEqual(chips, [
        ["#Home", "home"],
        ["#home-office", "home-office"],
      ]);
      assert.equal(await page.evaluate(() => orvelTest.probe().title), "Call #Home and #home-office");
      await page.click("#description-editor");
      await page.keyboard.type("#HOME `#code`");
      const tones = await page.evaluate(() => [...document.querySelectorAll(".task-tag")].map((n) => n.className));
      assert.equal(tones.length, 3);
      assert.equal(tones[0], tones[2], "one tone for one key");
    });
  });
});

describe("a language change", () => {
  test("relabels rows and editors without rebuilding them or losing typed text", async () => {
    await withWorkspace({ tasks: [task("Plants", { description: "- [ ] water", repeat: "daily" })] }, async ({ page }) => {
      await page.click("#open-entry");
      await page.keyboard.type("Half typed");
      const before = await page.evaluate(() => {
        window.__row = document.querySelector("li.task");
        return document.querySelector("li.task .task-pin").getAttribute("aria-label");
      });
      await page.evaluate(() => OrvelI18n.setLocale("de", false));
      const after = await page.evaluate(() => ({
        same: document.querySelector("li.task") === window.__row,
        pin: document.querySelector("li.task .task-pin").getAttribute("aria-label"),
        pinKey: OrvelI18n.t("Pin {0}", ["Plants"]),
        repeat: document.querySelector("li.task .task-meta [role=img]").getAttribute("aria-label"),
        repeatKey: OrvelI18n.t("Repeats {0}", [OrvelI18n.t("Daily")]),
        placeholder: document.getElementById("description-editor").getAttribute("data-placeholder"),
        placeholderKey: OrvelI18n.t("Add a note or a subtask…"),
        title: orvelTest.probe().title,
      }));
      assert.notEqual(after.pin, before);
      assert.deepEqual(
        [after.same, after.pin, after.repeat, after.placeholder, after.title],
        [true, after.pinKey, after.repeatKey, after.placeholderKey, "Half typed"],
      );
    });
  });
});

describe("tag suggestions", () => {
  test("known tags are offered by prefix, an exact key offers nothing, Escape hides them and Enter inserts one", async () => {
    const seed = { tasks: [task("A #work"), task("B #workshop"), task("C #home")] };
    await withWorkspace(seed, async ({ page }) => {
      await page.click("#open-entry");
      const options = () => page.locator("#tag-suggestions:popover-open [role=option]").allTextContents();
      await page.keyboard.type("Plan #wor");
      await page.waitForFunction(() => document.querySelectorAll("#tag-suggestions [role=option]").length === 2);
      assert.deepEqual(await options(), ["#work", "#workshop"]);
      await page.keyboard.type("k");
      await page.waitForFunction(() => !document.getElementById("tag-suggestions").matches(":popover-open"));
      await page.keyboard.press("Backspace");
      await page.waitForFunction(() => document.getElementById("tag-suggestions").matches(":popover-open"));
      await page.keyboard.press("Escape");
      assert.deepEqual(await options(), []);
      await page.keyboard.type("k");
      await page.keyboard.press("Backspace");
      await page.waitForFunction(() => document.getElementById("tag-suggestions").matches(":popover-open"));
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      assert.equal(await page.evaluate(() => orvelTest.probe().title), "Plan #workshop ");
      assert.equal(await page.evaluate(() => orvelTest.probe().entryOpen), true, "Enter took the suggestion, not the save");
    });
  });
});

describe("drafts shared between windows", () => {
  test("a conflict on the open draft opens the review, and its choice is sent back", async () => {
    const draft = { id: "d1", listId: LIST, title: "Mine", description: "", transcript: "", due: "2026-03-29T12:00", repeat: "none", alarm: "on", manualDue: false, manualDescription: false, manualRepeat: false, manualAlarm: false };
    const seed = { drafts: [draft], conflicts: [{ id: "d1", listId: LIST, fields: { title: ["Mine", "Theirs"] } }] };
    await withWorkspace(seed, async ({ page, requests }) => {
      await page.click("#resume-entry");
      await page.keyboard.press("Enter");
      await page.waitForSelector("#draft-conflict-review[open]");
      const choices = await page.locator("#draft-conflict-fields label").allTextContents();
      assert.deepEqual(choices, ["Mine", "Theirs"]);
      await page.locator("#draft-conflict-fields input").nth(1).check();
      await page.click('#draft-conflict-form button[type="submit"]');
      await page.waitForFunction(() => !document.getElementById("draft-conflict-review").open);
      const resolve = requests.find((r) => r.op === "save_draft" && r.resolve_conflicts);
      assert.equal(resolve.draft.title, "Theirs");
      assert.deepEqual(resolve.expected_conflicts, { title: ["Mine", "Theirs"] });
      assert.equal(await page.evaluate(() => orvelTest.probe().title), "Theirs");
    });
  });

  test("a task moved to another list keeps its open editor and selection under its new id", async () => {
    const lists = [
      { id: LIST, name: "Home", colour: "#0f936a", visible: true },
      { id: "list-2", name: "Work", colour: "#3874ed", visible: true },
    ];
    await withWorkspace({ lists, tasks: [task("Move me"), task("Stay")] }, async ({ page, dispatch, workspace }) => {
      await page.locator("li.task .task-title", { hasText: "Move me" }).dblclick();
      await page.waitForSelector("li.task form#task-form");
      await page.evaluate(() => {
        orvelTest.select(["list-1:Move me"], "list-1:Move me");
      });
      workspace.state.tasks[0] = { ...workspace.state.tasks[0], listId: "list-2" };
      workspace.state.revision += 1;
      await dispatch("orvel:snapshot", workspace.snapshot());
      const state = await page.evaluate(() => ({
        editing: orvelTest.probe().editing?.id,
        draftList: orvelTest.probe().editing?.draft.listId,
        selected: orvelTest.probe().selected,
        anchor: orvelTest.probe().anchor,
        row: document.getElementById("task-form").closest("li.task")?.dataset.task,
      }));
      assert.deepEqual(state, { editing: "list-2:Move me", draftList: "list-2", selected: ["list-2:Move me"], anchor: "list-2:Move me", row: "list-2:Move me" });
      assert.equal(await page.locator("li.task .task-list-name", { hasText: "Home" }).count(), 1, "the other task still names its list");
    });
  });

  test("discarding an unfinished task sends its saved version and refuses a draft changed since the dialog opened", async () => {
    const draft = { id: "d1", listId: LIST, title: "Maybe", description: "", transcript: "", due: "2026-03-29T12:00", repeat: "none", alarm: "on", manualDue: false, manualDescription: false, manualRepeat: false, manualAlarm: false };
    await withWorkspace({ drafts: [draft] }, async ({ page, requests, workspace }) => {
      assert.equal(await page.textContent("#draft-preview"), "Maybe");
      await page.click("#discard-draft");
      // The dialog is modal, so the draft changes behind it as another
      // device's edit would: in the page's own editor.
      await page.evaluate(() => orvelTest.write({ title: "Maybe not" }));
      await page.waitForFunction(() => orvelTest.probe().composer.title === "Maybe not");
      await page.click("#discard-draft-action");
      await page.waitForFunction(() => document.getElementById("discard-draft-error").textContent !== "");
      assert.match(await page.textContent("#discard-draft-error"), /This draft changed/);
      assert.ok(!requests.some((r) => r.op === "discard_draft"));
      await page.evaluate(() => {
        orvelTest.write({ title: "Maybe" });
        document.getElementById("discard-draft-dialog").close();
      });
      await page.waitForFunction(() => orvelTest.probe().composer.title === "Maybe");
      await page.click("#discard-draft");
      await page.click("#discard-draft-action");
      await page.waitForFunction(() => !document.getElementById("discard-draft-dialog").open);
      const discard = requests.find((r) => r.op === "discard_draft");
      assert.deepEqual(discard.original, draft);
      assert.deepEqual(workspace.state.drafts, []);
      assert.equal(await page.isHidden("#discard-draft"), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), "open-entry");
    });
  });

  test("a stale whole snapshot is refused, and a patch on another cursor asks for a whole one", async () => {
    await withWorkspace({ tasks: [task("Kept")] }, async ({ page, requests, workspace }) => {
      const stale = { ...workspace.snapshot(), revision: 2, tasks: [] };
      assert.equal(await page.evaluate((s) => orvelTest.snapshot(s, "load"), stale), false);
      assert.deepEqual(await rows(page, "today"), ["Kept"]);
      const before = requests.length;
      const patch = { ...workspace.snapshot(), revision: 12, cursor: { revision: 12, heads: {} }, baseCursor: { revision: 9, heads: {} }, changedTasks: [], removedTasks: [{ listId: LIST, id: "Kept" }] };
      assert.equal(await page.evaluate((s) => orvelTest.snapshot(s, "load"), patch), false);
      await until(() => requests.length > before, "the whole snapshot's request");
      assert.deepEqual(requests.slice(before), [{ op: "snapshot", cursor: null }]);
      const reset = { ...workspace.snapshot(), revision: 3, resetFrom: workspace.snapshot().cursor, tasks: [] };
      assert.equal(await page.evaluate((s) => orvelTest.snapshot(s, "load"), reset), true);
    });
  });
});

describe("window roles", () => {
  test("quick entry saves on Enter, hides its window, and reports its height", async () => {
    await withWorkspace({}, async ({ page, requests, workspace }) => {
      await page.waitForFunction(() => document.body.classList.contains("native-composer"));
      await page.keyboard.type("From anywhere");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => !document.body.classList.contains("native-composer"));
      assert.equal(workspace.state.tasks[0]?.title, "From anywhere");
      // The window hides once the save queue has settled, a moment after the composer closes.
      await until(() => requests.some((r) => r.op === "hide_window"), "the window hidden");
      const order = ops(requests).filter((op) => ["publish_draft", "hide_window"].includes(op));
      assert.deepEqual(order, ["publish_draft", "hide_window"]);
      await until(() => requests.some((r) => r.op === "fit_content" && r.height >= 1), "the height report");
    }, { presentation: "quick-add", handlers: { hide_window: () => ({ hidden: true }), fit_content: () => ({}) } });
  });

  test("the main window reports its Settings button to the shell and dismisses the open panel on a press elsewhere", async () => {
    await withWorkspace({}, async ({ page, requests, dispatch }) => {
      await until(() => requests.some((r) => r.op === "panel_anchor"), "the anchor report");
      const rect = await page.evaluate(() => {
        const { x, y, width, height } = document.getElementById("open-settings").getBoundingClientRect();
        return { x, y, width, height };
      });
      assert.deepEqual(requests.find((r) => r.op === "panel_anchor").anchor, rect);
      await dispatch("orvel:panel-opened", {});
      assert.equal(await page.getAttribute("#open-settings", "aria-expanded"), "true");
      await page.mouse.click(300, 300);
      await until(() => requests.some((r) => r.op === "dismiss_panel"), "the dismissal");
      await dispatch("orvel:panel-closed", { returnFocus: true });
      assert.equal(await page.getAttribute("#open-settings", "aria-expanded"), "false");
      assert.equal(await page.evaluate(() => document.activeElement.id), "open-settings");
      await page.setViewportSize({ width: 880, height: 600 });
      await until(() => requests.filter((r) => r.op === "panel_anchor").length === 2, "the moved button's report");
    }, { capabilities: { ownedPanel: true, detachedPanels: true }, handlers: { panel_anchor: () => ({}), dismiss_panel: () => ({}) } });
  });

  test("closing with an unsaved draft saves it first, then answers host_close", async () => {
    await withWorkspace({}, async ({ page, requests, dispatch, workspace }) => {
      await page.click("#open-entry");
      await page.keyboard.type("Unsaved");
      await dispatch("orvel:closing", {});
      await until(() => requests.some((r) => r.op.startsWith("host_close")), "the close answer");
      const tail = ops(requests).filter((op) => ["save_draft", "host_close", "host_close_failed"].includes(op));
      assert.deepEqual(tail, ["save_draft", "host_close"]);
      assert.equal(workspace.state.drafts[0].title, "Unsaved");
    }, { handlers: { host_close: () => ({ closing: true }) } });
  });
});

describe("the main window with twenty tasks", () => {
  const titles = ["Call the plumber", "Pay rent #home", "Book dentist", "Water plants", "Renew passport", "Buy birthday card", "Back up photos", "Email Sam about **Friday**", "Pick up parcel", "Plan trip #travel"];
  const seed = {
    tasks: Array.from({ length: 20 }, (_, i) =>
      task(`t${i}`, {
        title: titles[i % 10] + (i >= 10 ? " again" : ""),
        description: i % 4 === 0 ? "- [x] first\n- [ ] second\n- [ ] third" : i % 3 === 0 ? "A note" : "",
        due: SPRING_FORWARD + (i - 4) * 9 * 3600000,
        repeat: i % 5 === 0 ? "weekly" : "none",
        alarm: i % 6 === 0 ? "off" : "on",
        pinned: i === 7,
        completedAt: i % 7 === 3 ? SPRING_FORWARD - i * 60000 : null,
      }),
    ),
  };
  for (const [locale, name, direction] of [["en-GB", "tasks-en.png", "ltr"], ["ar", "tasks-ar.png", "rtl"]]) {
    test(`in ${locale} every task is drawn once, in its section, and saved as ${name}`, async () => {
      await withWorkspace(seed, async (host) => {
        const { page } = host;
        assert.equal(await page.locator("#task-scroll li.task").count(), 20);
        assert.equal(await page.evaluate(() => document.documentElement.dir || "ltr"), direction);
        assert.equal(await page.locator("li.task .subtasks").count(), 5, "open tasks with subtasks show them");
        await screenshot(host, name);
      }, { locale });
    });
  }
});
