// Task rows in WebKitGTK, the engine the app runs in, where a row's painting
// can go wrong in ways Chromium never shows: the page runs in the bench's
// WebKitGTK runner with the browser suite's stub workspace as the host, and
// what the view shows is read back as pixels.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { runInWebKit, stubHostSource } from "../../bench/webkit-page.mjs";
import { assets } from "../support.mjs";

// Runs `story` (the body of an async function of the page, once the list is
// up) against the stub host holding `seed`'s tasks; returns its value and
// the path of the view's snapshot taken right after. `extra` adds handlers
// to the stub host.
function inWebKit(work, seed, story, extra = "") {
  const script = `(() => {
if (location.protocol !== "orvel-app:") return;
const now = Date.now();
const DAY = 86400000;
${stubHostSource(`{ host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "main", capabilities: {}, reducedMotion: false }), host_ready: () => ({}), ...workspace.handlers, ${extra} }`)}
const task = (id, title, due) => ({ id, listId: LIST, title, description: "", due, repeat: "none", alarm: "on", timezone: "UTC", pinned: false, cancelled: false, completedAt: null, order: 0, notificationSequenceBase: 0 });
const workspace = stubWorkspace({ tasks: (${seed})(task, now, DAY), now });
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Waits until ready() holds two frames running, or ten seconds pass: the
// story then goes on and its assertions say what is wrong.
const until = async (ready) => {
  const deadline = Date.now() + 10000;
  for (let running = 0; running < 2 && Date.now() < deadline; ) {
    await new Promise(requestAnimationFrame);
    running = ready() ? running + 1 : 0;
  }
};
const row = (text) => [...document.querySelectorAll("#task-scroll li.task")].find((li) => li.querySelector(".task-title")?.textContent === text);
const started = () => {
  if (window.orvelUIReady && document.querySelector("#task-scroll li.task")) (async () => { ${story} })().then(post, (error) => post({ error: String(error) }));
  else setTimeout(started, 50);
};
addEventListener("DOMContentLoaded", started);
})();`;
  const snapshot = join(work, "view.png");
  return { result: runInWebKit(work, assets, script, { snapshot }), snapshot };
}

// How much the pixels of a rectangle of the snapshot vary: a blank card is
// one colour, a card with its circle and title is not.
function variation(snapshot, { left, top, width, height }) {
  const crop = `${Math.round(width)}x${Math.round(height)}+${Math.round(left)}+${Math.round(top)}`;
  return Number(execFileSync("convert", [snapshot, "-crop", crop, "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"], { encoding: "utf8" }));
}

test("an edited row still shows its title after a completion moves it down", () => {
  const work = mkdtempSync(join(tmpdir(), "orvel-webkit-rows-"));
  try {
    const seed = (task, now, DAY) => [
      task("w1", "Click the circle to complete a task", now - 60000),
      task("w2", "Double-click a task to edit it", now - 50000),
      task("w3", "Drag a task to reorder it", now + 2 * DAY),
      task("b1", "Buy milk", now + DAY),
      task("b2", "Call mum", now + 1.5 * DAY),
      task("b3", "Pay rent", now + 12 * DAY),
    ];
    // Edit "Buy milk" in its row, end the edit with Escape, then complete
    // the first task: "Completed today" appears above and the row moves.
    const story = `
      await wait(500);
      row("Buy milk").querySelector(".task-title").dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 2 }));
      await wait(500);
      document.querySelector("#task-form [contenteditable]").focus();
      document.execCommand("selectAll");
      document.execCommand("insertText", false, "Buy oat milk");
      await wait(400);
      document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
      await wait(800);
      if (!row("Buy oat milk") || document.querySelector("li.task.is-editing")) throw new Error("the edit did not end with the new title");
      row("Click the circle to complete a task").querySelector(".completion input").click();
      await wait(1500);
      const card = row("Buy oat milk").querySelector(".task-row").getBoundingClientRect();
      const other = row("Call mum").querySelector(".task-row").getBoundingClientRect();
      const inside = (rect) => ({ left: rect.left + 4, top: rect.top + 4, width: rect.width - 8, height: rect.height - 8 });
      return { edited: inside(card), other: inside(other), completed: Boolean(document.querySelector("#completed-today-tasks li.task")) };`;
    const { result, snapshot } = inWebKit(work, seed, story);
    assert.equal(result.completed, true, "the completed task reached Completed today");
    const other = variation(snapshot, result.other);
    assert.ok(other > 0.02, `an untouched row shows its contents (${other})`);
    const edited = variation(snapshot, result.edited);
    assert.ok(edited > 0.02, `the edited row shows its contents, not an empty card (${edited})`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test("a row whose notes hold subtasks still shows its contents after an edit, a search and the filter menu", () => {
  const work = mkdtempSync(join(tmpdir(), "orvel-webkit-rows-"));
  try {
    const seed = (task, now, DAY) => [
      { ...task("c1", "Camping trip", now + DAY), description: "- [ ] pack the tent\n- [x] buy gas\n- [ ] check the lamp" },
      task("b1", "Buy milk", now + 2 * DAY),
      task("b2", "Call mum", now + 3 * DAY),
    ];
    const search = `search: ({ query }) => ({ results: workspace.snapshot().tasks.filter((t) => \`\${t.title} \${t.description}\`.includes(query)).map((t) => ({ listId: t.listId, taskId: t.id })) }),`;
    // Edit the task and leave with Escape; "/" and a word of its notes,
    // Escape; then open the filter menu.
    const story = `
      const key = (target, key) => target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
      await wait(500);
      row("Camping trip").querySelector(".task-title").dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 2 }));
      await wait(600);
      if (!document.querySelector("li.task.is-editing")) throw new Error("the edit did not open");
      key(document.activeElement, "Escape");
      await wait(800);
      key(document.body, "/");
      await wait(400);
      const field = document.getElementById("task-search");
      field.value = "tent";
      field.dispatchEvent(new InputEvent("input", { bubbles: true }));
      await wait(800);
      if (!document.querySelector("#search-results li.task")) throw new Error("the search found nothing");
      key(field, "Escape");
      await wait(800);
      document.getElementById("open-filters").click();
      await wait(800);
      const inside = (rect) => ({ left: rect.left + 4, top: rect.top + 4, width: rect.width - 8, height: rect.height - 8 });
      return { edited: inside(row("Camping trip").querySelector(".task-row").getBoundingClientRect()), other: inside(row("Call mum").querySelector(".task-row").getBoundingClientRect()), menu: document.getElementById("workspace-navigation").matches(":popover-open") };`;
    const { result, snapshot } = inWebKit(work, seed, story, search);
    assert.equal(result.menu, true, "the filter menu is open");
    const other = variation(snapshot, result.other);
    assert.ok(other > 0.02, `an untouched row shows its contents (${other})`);
    const edited = variation(snapshot, result.edited);
    assert.ok(edited > 0.02, `the task with subtasks shows its contents, not an empty card (${edited})`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

// The edit ends with Escape and the focus stays on the row's title; the
// filter menu then takes the focus away from the row. WebKit used to stop
// painting such a row from that moment, with or without subtasks in its
// notes.
for (const [kind, title] of [
  ["a row whose notes hold subtasks", "Camping trip"],
  ["a row without notes", "Buy milk"],
]) {
  test(`${kind} still shows its contents when the focus leaves it after an edit ended with Escape`, () => {
    const work = mkdtempSync(join(tmpdir(), "orvel-webkit-rows-"));
    try {
      // The two rows above keep the edited rows clear of the filter menu,
      // which opens over the top of the list.
      const seed = (task, now, DAY) => [
        task("w1", "Water the plants", now + 0.2 * DAY),
        task("p1", "Pay rent", now + 0.4 * DAY),
        { ...task("c1", "Camping trip", now + DAY), description: "- [ ] pack the tent\n- [x] buy gas\n- [ ] check the lamp" },
        task("b1", "Buy milk", now + 2 * DAY),
        task("b2", "Call mum", now + 3 * DAY),
      ];
      const story = `
        const title = ${JSON.stringify(title)};
        await wait(500);
        row(title).querySelector(".task-title").dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 2 }));
        await until(() => document.querySelector("li.task.is-editing #task-form")?.contains(document.activeElement));
        document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
        await until(() => !document.querySelector("li.task.is-editing") && row(title)?.contains(document.activeElement));
        const focusedAfterEdit = row(title).contains(document.activeElement);
        await wait(300);
        document.getElementById("open-filters").click();
        await until(() => document.getElementById("workspace-navigation").matches(":popover-open") && !row(title).contains(document.activeElement));
        await wait(500);
        const inside = (rect) => ({ left: rect.left + 4, top: rect.top + 4, width: rect.width - 8, height: rect.height - 8 });
        const menu = document.getElementById("workspace-navigation").getBoundingClientRect();
        const card = row(title).getBoundingClientRect();
        return {
          focusedAfterEdit,
          menu: document.getElementById("workspace-navigation").matches(":popover-open"),
          clear: menu.bottom <= card.top || menu.top >= card.bottom || menu.right <= card.left || menu.left >= card.right,
          edited: inside(row(title).getBoundingClientRect()),
          other: inside(row("Call mum").getBoundingClientRect()),
        };`;
      const { result, snapshot } = inWebKit(work, seed, story);
      assert.equal(result.focusedAfterEdit, true, "Escape leaves the focus on the row");
      assert.equal(result.menu, true, "the filter menu is open");
      assert.equal(result.clear, true, "the filter menu does not cover the row");
      const other = variation(snapshot, result.other);
      assert.ok(other > 0.02, `an untouched row shows its contents (${other})`);
      const edited = variation(snapshot, result.edited);
      assert.ok(edited > 0.02, `the row left with Escape shows its contents, not an empty card (${edited})`);
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  });
}

test("a jump into a list of 3,000 tasks paints the rows of that place, not empty cards", () => {
  const work = mkdtempSync(join(tmpdir(), "orvel-webkit-rows-"));
  try {
    const seed = (task, now) => Array.from({ length: 3000 }, (_, i) => task(`t${i}`, `Task ${i}`, now + (i + 1) * 3600000));
    // Jump most of the way down, as a drag of the scrollbar does, and let
    // the rows there fill in.
    const story = `
      const shownRows = () => [...document.querySelectorAll("#task-scroll li.task")].filter((li) => {
        const box = li.getBoundingClientRect();
        return box.height > 0 && box.top >= 0 && box.bottom <= innerHeight;
      });
      await until(() => document.querySelectorAll("#task-scroll li.task").length === 3000);
      const scroller = document.scrollingElement;
      scroller.scrollTop = 0.6 * (scroller.scrollHeight - innerHeight);
      await until(() => {
        const shown = shownRows();
        return shown.length > 3 && shown.every((li) => li.querySelector(".task-title"));
      });
      const shown = shownRows();
      const inside = (rect) => ({ left: rect.left + 4, top: rect.top + 4, width: rect.width - 8, height: rect.height - 8 });
      return {
        titles: shown.map((li) => li.querySelector(".task-title")?.textContent ?? null),
        first: inside(shown[0].getBoundingClientRect()),
        last: inside(shown.at(-1).getBoundingClientRect()),
      };`;
    const { result, snapshot } = inWebKit(work, seed, story);
    assert.ok(result.titles.length > 3, `rows are on screen (${result.titles.length})`);
    assert.ok(!result.titles.includes(null), "every row on screen is built");
    const at = Number(result.titles[0].slice("Task ".length));
    assert.ok(Math.abs(at - 1800) < 60, `the screen shows the rows of that place (${result.titles[0]})`);
    for (const rect of [result.first, result.last]) {
      const shown = variation(snapshot, rect);
      assert.ok(shown > 0.02, `a row on screen shows its contents (${shown})`);
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
