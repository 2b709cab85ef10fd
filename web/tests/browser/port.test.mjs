// What the test build adds to the page: one port object, and nothing that
// the served build has. Only ui.js differs between the two builds, so the
// served page is this page with the served ui.js.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { productionOrigin, sources } from "../support.mjs";
import { withStartedPage } from "./harness.mjs";
import { stubWorkspace } from "./workspace-stub.mjs";

// The port's own operations and the global that holds them.
const MOST_NAMES = 25;

function servedInterface() {
  const folder = mkdtempSync(join(tmpdir(), "orvel-served-"));
  try {
    execFileSync(process.execPath, [join(sources, "build.mjs"), "--out", folder, "--origin", productionOrigin]);
    return readFileSync(join(folder, "ui.js"), "utf8");
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

async function pageNames(files) {
  let names;
  await withStartedPage({ files, handlers: stubWorkspace({}).handlers }, async ({ page }) => {
    await page.waitForSelector("#task-scroll");
    names = await page.evaluate(() => {
      const port = globalThis.orvelTest;
      return {
        globals: Object.getOwnPropertyNames(globalThis),
        port: port && {
          names: Reflect.ownKeys(port).map(String),
          kinds: [...new Set(Object.values(port).map((value) => typeof value))],
          frozen: Object.isFrozen(port),
          probeFrozen: Object.isFrozen(port.probe()),
        },
      };
    });
  });
  return names;
}

test("the test build adds only its port to the page, with at most 25 names in all; the served build has none of it", async () => {
  const served = await pageNames({ "/ui.js": servedInterface() });
  const tested = await pageNames({});
  assert.equal(served.port, undefined);
  assert.deepEqual(tested.globals.filter((name) => !served.globals.includes(name)), ["orvelTest"]);
  assert.deepEqual(served.globals.filter((name) => !tested.globals.includes(name)), []);
  const { names, kinds, frozen, probeFrozen } = tested.port;
  assert.ok(1 + names.length <= MOST_NAMES, `the port and its ${names.length} operations: ${names.join(", ")}`);
  assert.deepEqual(kinds, ["function"], "the port holds operations only; state is read through the probe");
  assert.equal(frozen, true, "a story cannot add to the port");
  assert.equal(probeFrozen, true, "a story cannot write through the probe");
});

test("what the probe gives is a copy: writing into it changes nothing the page holds or shows", async () => {
  const due = Date.parse("2026-12-20T09:00:00Z");
  const task = { id: "task-1", listId: "list-1", title: "Water the plants", description: "", due, repeat: "none", alarm: "on", timezone: "Europe/London", pinned: false, cancelled: false, completedAt: null, order: 0, notificationSequenceBase: 0 };
  await withStartedPage({ handlers: stubWorkspace({ tasks: [task] }).handlers }, async ({ page }) => {
    await page.waitForFunction(() => document.querySelector("#task-scroll li.task .task-title")?.textContent === "Water the plants");
    const after = await page.evaluate(() => {
      const read = orvelTest.probe();
      const tasks = read.tasks;
      tasks[0].title = "Written by a story";
      tasks.push({ ...tasks[0], id: "list-1:task-2" });
      read.lists[0].name = "Renamed by a story";
      read.composer.title = "Typed by a story";
      read.cursor.revision = 99;
      read.errors.clear();
      orvelTest.render("tasks");
      const again = orvelTest.probe();
      return {
        titles: again.tasks.map((row) => row.title),
        list: again.lists[0].name,
        composer: again.composer.title,
        revision: again.cursor.revision,
        shown: [...document.querySelectorAll("#task-scroll li.task .task-title")].map((title) => title.textContent),
      };
    });
    assert.deepEqual(after, { titles: ["Water the plants"], list: "Tasks", composer: "", revision: 10, shown: ["Water the plants"] });
  });
});
