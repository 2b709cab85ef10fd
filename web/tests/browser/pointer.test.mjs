// Leaving the editor by pointer, on the real runtime through the native test
// host: which clicks put the edited task or the open dock away, which are
// spent on it, and which keep it.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { hostProgram, nativeWorkspace } from "./native-host.mjs";

async function withNativePage(body) {
  const workspace = nativeWorkspace();
  const options = {
    native: workspace,
    timezoneId: "Europe/London",
    handlers: { host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "main", capabilities: {} }) },
  };
  try {
    await withStartedPage(options, (host) => body({ ...host, workspace }));
  } finally {
    workspace.close();
  }
}

// A click that lands on another row's body beside its title. The rows glide
// while the editor opens, so the click is placed on the row once it is at
// rest, not at where it was when measured.
async function clickBesideTitle(page, row, modifiers = []) {
  const body = page.locator("#task-scroll li.task[data-task]").nth(row).locator(".task-body");
  const { width, height } = await body.boundingBox();
  await body.click({ position: { x: width - 3, y: height / 2 }, modifiers });
}

const heading = (page) => page.locator('#task-scroll [data-section]:not([hidden]) h2.section-heading').first();

// `left`: the editor (or dock) is put away; `reached`: the page saw the click.
const EDITING_CLICKS = [
  { name: "a section heading", click: (page) => heading(page).click(), left: true, reached: false },
  { name: "another row beside its title", click: (page) => clickBesideTitle(page, 1), left: true, reached: false, selected: false },
  { name: "a Ctrl click on another row", click: (page) => clickBesideTitle(page, 1, ["Control"]), left: false, reached: true, selected: true },
  { name: "the form's Today chip", click: (page) => page.click("#schedule-today"), left: false, reached: true },
  { name: "the sort button already chosen", click: (page) => page.click('[data-task-sort="due"]'), left: true, reached: true },
  {
    name: "a keyboard click on a section heading",
    click: (page) => heading(page).evaluate((element) => element.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 0 }))),
    left: true,
    reached: true,
  },
];

const DOCK_CLICKS = [
  { name: "a section heading", click: (page) => heading(page).click(), left: true },
  { name: "the sort button already chosen", click: (page) => page.click('[data-task-sort="due"]'), left: true },
  { name: "the form's Today chip", click: (page) => page.click("#schedule-today"), left: false },
];

async function settle(page) {
  await page.evaluate(() => orvelTest.dismiss());
  await page.waitForFunction(() => !orvelTest.probe().saving && !orvelTest.probe().editing && !orvelTest.probe().entryOpen);
  await page.evaluate(() => {
    orvelTest.select([]);
  });
}

// Counted from here on: the editor or dock is open and settled.
const startCounting = (page) =>
  page.evaluate(() => {
    clicksSeen = 0;
    dismissals = 0;
  });

// Dismissal starts within the click itself, so the count is read at once;
// a dismissal must then also finish.
async function outcome(page) {
  const seen = await page.evaluate(() => ({
    left: dismissals > 0,
    reached: clicksSeen > 0,
    selected: orvelTest.probe().selected.includes(document.querySelectorAll("#task-scroll li.task[data-task]")[1].dataset.task),
  }));
  await page.waitForFunction((left) => !orvelTest.probe().saving && (left ? !orvelTest.probe().editing && !orvelTest.probe().entryOpen : Boolean(orvelTest.probe().editing) || orvelTest.probe().entryOpen), seen.left);
  return seen;
}

describe("leaving the editor by pointer", { skip: hostProgram ? false : "the native test host is not built" }, () => {
  test("clicks outside the edited task or the open dock put it away unless they land on its own controls", async () => {
    await withNativePage(async ({ page }) => {
      await page.waitForFunction(() => document.querySelectorAll("#task-scroll li.task[data-task]").length >= 2);
      await page.evaluate(() => {
        globalThis.clicksSeen = 0;
        globalThis.dismissals = 0;
        document.addEventListener("click", () => clicksSeen++, true);
        orvelTest.observe("dismiss", () => dismissals++);
      });
      for (const { name, click, selected, ...wanted } of EDITING_CLICKS) {
        await settle(page);
        await page.evaluate(() => orvelTest.edit(document.querySelector("#task-scroll li.task[data-task]").dataset.task));
        await page.waitForFunction(() => orvelTest.probe().editing && document.querySelector("#task-scroll li.task.is-editing #task-form"));
        await startCounting(page);
        await click(page);
        const seen = await outcome(page);
        assert.deepEqual({ left: seen.left, reached: seen.reached }, wanted, `editing, ${name}`);
        if (selected !== undefined) assert.equal(seen.selected, selected, `editing, ${name}: the other row's selection`);
      }
      for (const { name, click, left } of DOCK_CLICKS) {
        await settle(page);
        await page.click("#open-entry");
        await page.waitForFunction(() => orvelTest.probe().entryOpen && document.getElementById("task-form").getBoundingClientRect().height > 0);
        await startCounting(page);
        await click(page);
        assert.equal((await outcome(page)).left, left, `dock open, ${name}`);
      }
      await settle(page);
    });
  });

  test("\"Show all\" keeps the editor only while it would fold the edited completed task", async () => {
    await withNativePage(async ({ page }) => {
      for (const title of ["Done 1", "Done 2", "Done 3", "Done 4", "Still open"]) {
        if (!(await page.evaluate(() => orvelTest.probe().entryOpen))) await page.click("#open-entry");
        await page.waitForFunction(() => orvelTest.probe().entryOpen && document.activeElement?.closest("#task-title"));
        await page.keyboard.type(title);
        await page.keyboard.press("Enter");
        await page.locator("#task-scroll li.task[data-task]", { hasText: title }).waitFor();
        await page.waitForFunction(() => !orvelTest.probe().saving);
      }
      await page.evaluate(() => orvelTest.dismiss());
      await page.waitForFunction(() => !orvelTest.probe().saving && !orvelTest.probe().entryOpen);
      const done = await page.evaluate(() => orvelTest.probe().tasks.filter((task) => task.title.startsWith("Done ")).map((task) => task.id));
      assert.equal(await page.evaluate((ids) => orvelTest.changeTasks(ids, "completed"), done), true);
      await page.locator("#show-all-completed").waitFor();
      const editingShowAll = async (title) => {
        await page.evaluate((wanted) => orvelTest.edit(orvelTest.probe().tasks.find((task) => task.title === wanted).id), title);
        await page.waitForFunction(() => orvelTest.probe().editing && !orvelTest.probe().saving);
        await page.click("#show-all-completed");
        await page.waitForFunction(() => !orvelTest.probe().saving);
        return page.evaluate(() => ({ editing: Boolean(orvelTest.probe().editing), all: orvelTest.probe().showAllCompleted }));
      };
      // Unfolding for an open task leaves that task.
      assert.deepEqual(await editingShowAll("Still open"), { editing: false, all: true });
      // With every row shown, folding keeps the completed task in hand.
      assert.deepEqual(await editingShowAll("Done 4"), { editing: true, all: false });
    });
  });

  test("a press closes the form's open tool menus around it, not the one it lands in", async () => {
    await withNativePage(async ({ page }) => {
      await page.click("#open-entry");
      await page.waitForFunction(() => orvelTest.probe().entryOpen);
      await page.evaluate(() => {
        const tools = document.querySelector("#task-form .entry-tools");
        for (const name of ["first", "second"]) {
          const menu = Object.assign(document.createElement("details"), { className: "tool-menu", id: `${name}-menu`, open: true });
          menu.innerHTML = `<summary>${name}</summary><p>inside</p>`;
          tools.append(menu);
        }
      });
      await page.locator("#second-menu summary").waitFor();
      await page.locator("#second-menu p").dispatchEvent("pointerdown", { bubbles: true });
      assert.deepEqual(await page.evaluate(() => [document.getElementById("first-menu").open, document.getElementById("second-menu").open]), [false, true]);
    });
  });
});
