// The App updates page and the header's Update button, against scripted
// update records as the worker sends them.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { screenshot, withStartedPage } from "./harness.mjs";

const RECORD = {
  enabled: true,
  currentVersion: "0.2.1",
  latestVersion: null,
  state: "idle",
  downloadedBytes: 0,
  totalBytes: 0,
  automaticChecks: true,
  automaticDownloads: true,
  error: null,
};
const UPDATE_GUIDANCE = "Orvel could not prepare or install the update. Keep using this version, or get the latest download from orvel.app.";
const RESTART_GUIDANCE =
  "Orvel could not restart yet. Finish dictation and turn off Always listen, then try Update again. If it still fails, get the latest download from orvel.app.";

function options(presentation = "main", handlers = {}) {
  return {
    handlers: {
      host_info: () => ({ platform: "linux", locale: "en-GB", presentation, capabilities: { desktopUpdates: true }, updates: RECORD }),
      updates_get: () => RECORD,
      ...handlers,
    },
  };
}

async function until(check, what) {
  for (let waited = 0; waited < 30_000; waited += 20) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// What the page shows of the update record, read in one go.
function shown(page) {
  return page.evaluate(() => {
    const visible = (id) => !document.getElementById(id).hidden;
    const progress = document.getElementById("updates-progress");
    const header = document.getElementById("app-update");
    return {
      section: visible("desktop-updates"),
      status: document.getElementById("updates-state").textContent,
      error: document.getElementById("updates-error").textContent,
      check: !document.getElementById("updates-check").disabled,
      prepare: visible("updates-download"),
      restart: visible("updates-restart"),
      progress: progress.hidden ? null : progress.hasAttribute("value") ? `${progress.value}/${progress.max}` : "indeterminate",
      boxes: [document.getElementById("updates-automatic-checks").checked, document.getElementById("updates-automatic-downloads").checked],
      header: header.hidden ? null : header.getAttribute("aria-label"),
      announced: document.getElementById("app-update-status").textContent,
    };
  });
}

async function openUpdates(page) {
  await page.evaluate(() => orvelTest.openSettings("updates"));
  await page.waitForSelector("#settings-menu[open]");
}

describe("the App updates page", () => {
  test("renders each state the worker sends, and only what it sends", async () => {
    const base = { section: true, error: "", check: true, prepare: false, restart: false, progress: null, boxes: [true, true], header: null, announced: "" };
    const cases = [
      [{}, { status: "Orvel 0.2.1." }],
      [{ state: "checking" }, { status: "Checking the update…", check: false }],
      [{ state: "current" }, { status: "Orvel 0.2.1 is up to date." }],
      [{ state: "unavailable" }, { status: "No download is available for this platform yet." }],
      [
        { state: "available", latestVersion: "0.3.0", automaticDownloads: false },
        { status: "Orvel 0.3.0 is available.", prepare: true, boxes: [true, false], header: "Prepare update", announced: "An update is available." },
      ],
      [{ state: "downloading", latestVersion: "0.3.0", downloadedBytes: 250, totalBytes: 1000 }, { status: "Downloading Orvel 0.3.0…", check: false, progress: "250/1000" }],
      [{ state: "downloading", latestVersion: "0.3.0" }, { status: "Downloading Orvel 0.3.0…", check: false, progress: "indeterminate" }],
      [
        { state: "ready", latestVersion: "0.3.0" },
        { status: "Orvel 0.3.0 is ready to install.", restart: true, header: "Restart to update Orvel", announced: "An update is available." },
      ],
      // A failure shows the worker's own sentence, never one text for all.
      [
        {
          state: "error",
          latestVersion: "0.3.0",
          error: "Automatic installation is available only in a writable macOS application bundle. Install this platform's release manually.",
        },
        {
          status: "Installed version: 0.2.1.",
          error: "Automatic installation is available only in a writable macOS application bundle. Install this platform's release manually.",
          prepare: true,
        },
      ],
      [
        { state: "error", latestVersion: "0.2.1", error: "The update signature could not be verified." },
        { status: "Installed version: 0.2.1.", error: "The update signature could not be verified." },
      ],
      [
        { state: "error", latestVersion: "0.3.0", error: "There is not enough free disk space for the update. Free some space, then choose Prepare update again." },
        { status: "Installed version: 0.2.1.", error: "There is not enough free disk space for the update. Free some space, then choose Prepare update again.", prepare: true },
      ],
      [
        { state: "error", error: "Orvel could not reach the update server. Check your internet connection, then try again." },
        { status: "Installed version: 0.2.1.", error: "Orvel could not reach the update server. Check your internet connection, then try again." },
      ],
      [{ state: "surprising" }, { status: "" }],
    ];
    await withStartedPage(options(), async (host) => {
      await openUpdates(host.page);
      for (const [change, expected] of cases) {
        await host.dispatch("orvel:update", { ...RECORD, ...change });
        assert.deepEqual(await shown(host.page), { ...base, ...expected }, JSON.stringify(change));
      }
      await host.dispatch("orvel:update", { ...RECORD, state: "available", latestVersion: "0.3.0" });
      await screenshot(host, "updates-available.png");
      await host.dispatch("orvel:update", { ...RECORD, enabled: false, state: "ready", latestVersion: "0.3.0" });
      const off = await shown(host.page);
      assert.equal(off.section, false, "a disabled updater hides the section");
      assert.equal(off.header, null, "and the header button");
    });
  });

  test("the status line and the header's announcement change only when their text does", async () => {
    await withStartedPage(options(), async (host) => {
      await openUpdates(host.page);
      await host.page.evaluate(() => {
        window.__changes = [];
        for (const id of ["updates-state", "app-update-status"]) {
          new MutationObserver(() => window.__changes.push(id)).observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
        }
      });
      const available = { ...RECORD, state: "available", latestVersion: "0.3.0" };
      await host.dispatch("orvel:update", available);
      await host.dispatch("orvel:update", { ...available, automaticChecks: false });
      await host.dispatch("orvel:update", available);
      // Drawn at once; a frame later nothing more has changed.
      await host.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.deepEqual(await host.page.evaluate(() => window.__changes), ["updates-state", "app-update-status"]);
    });
  });

  test("the header button shows in the main window only", async () => {
    for (const presentation of ["quick-add", "panel"]) {
      await withStartedPage(options(presentation), async (host) => {
        await host.dispatch("orvel:update", { ...RECORD, state: "ready", latestVersion: "0.3.0" });
        assert.equal(await host.page.locator("#app-update").isHidden(), true, presentation);
      });
    }
  });
});

describe("the person's update commands", () => {
  test("Check for updates shows the answer, and a refusal the update guidance", async () => {
    let refuse = false;
    const handlers = {
      updates_check: () => {
        if (refuse) throw new Error("The update worker is not running.");
        return { ...RECORD, state: "checking" };
      },
    };
    await withStartedPage(options("main", handlers), async ({ page, requests }) => {
      await openUpdates(page);
      await page.click("#updates-check");
      await until(async () => (await shown(page)).status === "Checking the update…", "the checking state");
      assert.deepEqual(requests.filter((r) => r.op === "updates_check"), [{ op: "updates_check" }]);
      refuse = true;
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("orvel:update", { detail: { enabled: true, currentVersion: "0.2.1", latestVersion: null, state: "current", downloadedBytes: 0, totalBytes: 0, automaticChecks: true, automaticDownloads: true, error: null } })));
      await page.click("#updates-check");
      await until(async () => (await shown(page)).error === UPDATE_GUIDANCE, "the update guidance");
    });
  });

  test("the header button prepares or restarts, and a failed restart shows the restart guidance", async () => {
    const answers = {
      updates_download: () => ({ ...RECORD, state: "downloading", latestVersion: "0.3.0" }),
      updates_restart: () => {
        throw new Error("There is no staged update to install.");
      },
    };
    await withStartedPage(options("main", answers), async ({ page, requests, dispatch }) => {
      await dispatch("orvel:update", { ...RECORD, state: "available", latestVersion: "0.3.0" });
      await page.click("#app-update");
      await until(async () => (await shown(page)).header === null, "the downloading state");
      await dispatch("orvel:update", { ...RECORD, state: "ready", latestVersion: "0.3.0" });
      await page.click("#app-update");
      await until(() => requests.some((r) => r.op === "updates_restart"), "updates_restart");
      await until(async () => (await shown(page)).error === RESTART_GUIDANCE, "the restart guidance");
      assert.match(await page.textContent("#notice"), /could not restart yet/);
      assert.deepEqual(
        requests.filter((r) => r.op.startsWith("updates_") && r.op !== "updates_get").map((r) => r.op),
        ["updates_download", "updates_restart"],
      );
      assert.equal(await page.locator("#app-update").isDisabled(), false, "the button is free again");
    });
  });

  test("either automatic box sends both, and the boxes wait for the answer", async () => {
    let answer;
    const held = new Promise((resolve) => (answer = resolve));
    const handlers = { updates_configure: async (command) => (await held, { ...RECORD, automaticChecks: command.automatic_checks, automaticDownloads: command.automatic_downloads }) };
    await withStartedPage(options("main", handlers), async ({ page, requests }) => {
      await openUpdates(page);
      await page.click("#updates-automatic-downloads");
      await until(() => requests.some((r) => r.op === "updates_configure"), "updates_configure");
      assert.deepEqual(requests.find((r) => r.op === "updates_configure"), { op: "updates_configure", automatic_checks: true, automatic_downloads: false });
      assert.equal(await page.locator("#updates-automatic-checks").isDisabled(), true);
      answer();
      await until(async () => !(await page.locator("#updates-automatic-checks").isDisabled()), "the answer");
      assert.deepEqual((await shown(page)).boxes, [true, false]);
    });
  });
});
