// The account pages through the real runtime against the loopback account
// server, each workspace run as in development so that the page trusts the
// server's links: connecting, sharing with a second account, pairing a
// second device and an assistant's approval.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { LOCAL_ORIGIN, accountChanged, connectWorkspace, loopbackServer, serverProgram } from "./loopback.mjs";
import { hostProgram, nativeWorkspace } from "./native-host.mjs";

const SVG_DATA = "data:image/svg+xml;charset=utf-8,";

// The window operations the shell and the worker answer.
const windowHost = () => ({
  host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "panel", capabilities: { detachedPanels: true } }),
  open_panel: () => ({}),
  window_action: () => ({}),
  open_url: () => ({}),
  share: () => ({}),
  usage_event: () => ({}),
});

async function until(check, what) {
  for (let waited = 0; waited < 30_000; waited += 20) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.fail(`timed out waiting for ${what}`);
}

async function openAccount({ page, dispatch }) {
  await dispatch("orvel:open-panel", { panel: "account" });
  await page.waitForSelector("#app-account:not([hidden])");
}

const recordNames = (page, list) => page.locator(`#${list} .account-record-copy strong`).allTextContents();

describe("the account pages against the loopback server", { skip: serverProgram && hostProgram ? false : "the native test host or the account server is not built" }, () => {
  let server;
  const workspaces = [];
  // A workspace of its own on the local server, connected as `email` unless
  // null; each story has an account of its own on the one server.
  const device = async (name, email) => {
    const workspace = nativeWorkspace({ development: true });
    workspaces.push(workspace);
    if (email === null) await workspace.request({ op: "set_environment", environment: "local" });
    else await connectWorkspace(workspace, server, name, email);
    return workspace;
  };
  before(async () => {
    server = await loopbackServer();
  });
  after(async () => {
    for (const workspace of workspaces) workspace.close();
    await server.close();
  });

  test("connects through the server's link and QR code, polls until approved and lists the account", async () => {
    const laptop = await device("Laptop", null);
    await withStartedPage({ native: laptop, handlers: windowHost() }, async (host) => {
      const { page, requests } = host;
      const fresh = await page.evaluate(() => orvelTest.probe().statistics);
      await openAccount(host);
      await page.fill("#account-device-name", "Laptop");
      await page.click("#account-connect-form button[type=submit]");
      await page.waitForSelector("#account-connect-pending:not([hidden])");
      const link = await page.getAttribute("#account-connect-link", "href");
      assert.match(link, new RegExp(`^${LOCAL_ORIGIN}/account#connect=[A-Za-z0-9_-]{43}$`));
      assert.ok((await page.getAttribute("#account-connect-code img", "src")).startsWith(SVG_DATA));
      await page.click("#account-connect-link");
      await until(() => requests.some((r) => r.op === "open_url"), "open_url");
      assert.equal(requests.find((r) => r.op === "open_url").url, link);

      await page.click("#account-check");
      await page.waitForFunction(() => document.getElementById("app-account-notice").textContent.startsWith("Not approved yet"));
      await server.control("POST", "/test/approve", { email: "person@example.com" });
      // The next timed poll finds the approval.
      await page.waitForSelector("#app-account-connected:not([hidden])", { timeout: 10_000 });
      assert.equal(await page.textContent("#app-account-summary"), "Connected as person@example.com.");
      assert.equal(await page.textContent("#app-account-notice"), "Device connected. Your account lists will appear as they download.");
      assert.deepEqual(await recordNames(page, "app-account-devices"), ["Laptop (this device)"]);
      assert.match(await page.textContent("#app-account-shares"), /No external shares/);
      await page.waitForFunction(() => document.getElementById("app-account-assistants").textContent.includes("No connected assistants"));

      // Usage statistics were off on this new device and stay off on the new
      // account until the person turns them on.
      assert.equal(fresh.enabled, false, "a new workspace sends no statistics");
      await host.dispatch("orvel:open-panel", { panel: "privacy" });
      await page.waitForSelector("#settings-privacy:not([hidden])");
      await page.waitForFunction(() => orvelTest.probe().statistics.known);
      assert.equal(await page.isChecked("#app-anonymous-stats"), false, "the account's own choice holds");
      await page.click("#app-anonymous-stats");
      await page.waitForFunction(() => orvelTest.probe().statistics.enabled && !orvelTest.probe().statistics.pending);
      assert.deepEqual(requests.filter((r) => r.op === "account_preferences").map((r) => r.anonymous_stats), [true]);
    });
  });

  test("a list shared with a second account shows on both; stopping the member's device pauses it there, stopping the share removes it", async () => {
    const owner = await device("Laptop", "owner@example.com");
    const created = await owner.request({ op: "create_list", name: "Groceries", colour: "#336699" });
    const id = created.lists.find((list) => list.name === "Groceries").id;
    await owner.request({ op: "sync" });
    const member = await device("Phone", "friend@example.com");
    await withStartedPage({ native: owner, handlers: windowHost() }, async (ownerHost) => {
      await withStartedPage({ native: member, handlers: windowHost() }, async (memberHost) => {
        const status = (host) => host.page.textContent(`.managed-list[data-list="${id}"] .list-status`);
        await openAccount(ownerHost);
        await ownerHost.page.waitForSelector("#app-account-connected:not([hidden])");
        await ownerHost.page.evaluate((list) => openListSharing(list), id);
        await ownerHost.page.waitForFunction(() => !document.getElementById("external-share-email").disabled);
        await ownerHost.page.fill("#external-share-email", "friend@example.com");
        await ownerHost.page.click("#external-share-send");
        await ownerHost.page.waitForSelector("#pairing-card[open]");
        const invitation = await ownerHost.page.inputValue("#pairing-link");
        assert.match(invitation, new RegExp(`^${LOCAL_ORIGIN}/account#share=[A-Za-z0-9_-]{43}$`));
        await ownerHost.page.click("#pairing-card [data-close]");
        await ownerHost.page.waitForFunction(() => document.getElementById("app-account-shares").textContent.includes("Waiting for acceptance"));

        // The invited person accepts on the website; both workspaces hear of it.
        assert.notEqual(await server.control("POST", "/test/accept", { url: invitation, email: "friend@example.com" }), null);
        await accountChanged(member, memberHost);
        await memberHost.dispatch("orvel:open-panel", { panel: "lists" });
        await until(async () => (await status(memberHost)) === "Incoming", "the list shared with the member");
        await ownerHost.page.click("#account-refresh");
        await ownerHost.page.waitForFunction(() => document.getElementById("app-account-shares").textContent.includes("Groceries · Accepted"));
        assert.deepEqual(await recordNames(ownerHost.page, "app-account-shares"), ["friend@example.com", "Phone"]);

        // Stopping the member's one device pauses the list there; the share stays.
        await ownerHost.page.click("#app-account-shares button[data-device-id]");
        await ownerHost.page.waitForSelector("#account-confirm[open]");
        assert.equal(await ownerHost.page.textContent("#account-confirm-heading"), "Stop Phone for this list?");
        await ownerHost.page.click("#account-confirm-action");
        await ownerHost.page.waitForFunction(() => document.getElementById("app-account-shares").textContent.includes("Access stopped"));
        assert.equal(await ownerHost.page.locator("#app-account-shares button[data-device-id]").count(), 0, "a stopped device cannot be stopped again");
        await accountChanged(member, memberHost);
        await until(async () => (await status(memberHost)) === "Paused", "the member's list paused on its stopped device");

        // The owner stops the share from the account page.
        await ownerHost.page.click('#app-account-shares button[data-share-id]:not([data-device-id])');
        await ownerHost.page.waitForSelector("#account-confirm[open]");
        assert.equal(await ownerHost.page.textContent("#account-confirm-heading"), "Stop sharing Groceries?");
        await ownerHost.page.click("#account-confirm-action");
        await ownerHost.page.waitForFunction(() => document.getElementById("app-account-shares").textContent.includes("No external shares"));
        await ownerHost.dispatch("orvel:open-panel", { panel: "lists" });
        assert.equal(await status(ownerHost), "Account", "the owner keeps the list in the account");
        await accountChanged(member, memberHost);
        await until(async () => (await status(memberHost)) === "Removed", "the member's list removed from the account");
        assert.equal(await memberHost.page.inputValue(`.managed-list[data-list="${id}"] .managed-name`), "Groceries", "the member keeps its copy");
      });
    });
  });

  test("a second device pairs by the offered link: both screens show one matching code, and approval connects it", async () => {
    const laptop = await device("Laptop", "pair@example.com");
    const phone = await device("Phone", null);
    await withStartedPage({ native: laptop, handlers: windowHost() }, async (ownerHost) => {
      await withStartedPage({ native: phone, handlers: windowHost() }, async (newHost) => {
        await openAccount(ownerHost);
        await ownerHost.page.waitForSelector("#account-pair-add:not([hidden])");
        await ownerHost.page.click("#account-pair-add");
        await ownerHost.page.waitForSelector("#account-pair-offer:not([hidden])");
        const link = await ownerHost.page.inputValue("#account-pair-link");
        assert.match(link, new RegExp(`^${LOCAL_ORIGIN}/pair#[A-Za-z0-9_-]{43}$`));

        await openAccount(newHost);
        await newHost.page.click("#account-pair-source summary");
        await newHost.page.fill("#account-pair-input", link);
        await newHost.page.click("#account-pair-form button[type=submit]");
        await newHost.page.waitForSelector("#account-pair-claim:not([hidden])");
        assert.equal(await newHost.page.textContent("#account-pair-status"), "Connect to pair@example.com?");
        await newHost.page.fill("#account-pair-name", "Phone");
        await newHost.page.click("#account-pair-claim button[type=submit]");
        await newHost.page.waitForSelector("#account-pair-waiting:not([hidden])");
        const waiting = await newHost.page.textContent("#account-pair-wait-code");
        assert.match(waiting, /^Matching code: \u2066[0-9A-F]{6}\u2069$/);

        // The owner's next inspection finds the claim.
        await ownerHost.page.waitForSelector("#account-pair-match:not([hidden])", { timeout: 10_000 });
        assert.equal(await ownerHost.page.textContent("#account-pair-device"), "Device asking to connect: Phone");
        assert.equal(await ownerHost.page.textContent("#account-pair-match-code"), waiting, "both screens show the same code");
        await ownerHost.page.click("#account-pair-approve");
        await ownerHost.page.waitForFunction(() => document.getElementById("app-account-notice").textContent === "Device approved. It can now connect.");

        // The new device's next poll finds the approval.
        await newHost.page.waitForSelector("#app-account-connected:not([hidden])", { timeout: 10_000 });
        assert.equal(await newHost.page.textContent("#app-account-summary"), "Connected as pair@example.com.");
        assert.deepEqual((await recordNames(newHost.page, "app-account-devices")).sort(), ["Laptop", "Phone (this device)"]);
        await ownerHost.page.click("#account-refresh");
        await until(async () => (await recordNames(ownerHost.page, "app-account-devices")).includes("Phone"), "the paired device on the owner");
      });
    });
  });

  test("an assistant request is approved, returns to the account website, and is then disconnected", async () => {
    const laptop = await device("Laptop", "helped@example.com");
    const { code } = await server.control("POST", "/test/assistant", { clientName: "Helper", redirectOrigin: "http://127.0.0.1:9000" });
    await withStartedPage({ native: laptop, handlers: windowHost() }, async (host) => {
      const { page, requests, dispatch } = host;
      await dispatch("orvel:mcp-request", { code });
      await page.waitForSelector("#mcp-consent-dialog[open]");
      await page.waitForFunction(() => !document.getElementById("mcp-approve").disabled);
      assert.equal(await page.textContent("#mcp-client"), "Assistant: Helper");
      assert.equal(await page.textContent("#mcp-account"), "Account: helped@example.com");
      assert.equal(await page.locator("#mcp-local-warning").isVisible(), true);
      await page.click("#mcp-approve");
      await until(() => requests.some((r) => r.op === "open_url"), "open_url");
      assert.equal(requests.find((r) => r.op === "open_url").url, `${LOCAL_ORIGIN}/account#mcp=${code}`);
      await page.click('#mcp-consent-dialog [data-close="mcp-consent-dialog"]');
      // The browser finishes on the website and the assistant takes its tokens.
      await server.control("POST", "/test/assistant/grant", { code });

      await openAccount(host);
      await page.click("#account-refresh");
      await page.waitForFunction(() => document.getElementById("app-account-assistants").textContent.includes("Helper"));
      await page.click("#app-account-assistants-block summary");
      await page.click("#app-account-assistants button[data-grant-id]");
      await page.waitForSelector("#account-confirm[open]");
      assert.equal(await page.textContent("#account-confirm-heading"), "Disconnect Helper?");
      await page.click("#account-confirm-action");
      await page.waitForFunction(() => document.getElementById("app-account-notice").textContent === "Assistant disconnected. Its saved copies were not erased.");
      assert.match(await page.textContent("#app-account-assistants"), /No connected assistants/);
    });
  });
});
