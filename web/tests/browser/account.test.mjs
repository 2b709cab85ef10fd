// The account page, sharing one list and the feedback report, against the
// stub host playing the account commands as the runtime answers them.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { productionOrigin } from "../support.mjs";
import { countSent, holdClock, withStartedPage } from "./harness.mjs";
import { loopbackServer, serverProgram } from "./loopback.mjs";
import { hostProgram, nativeWorkspace } from "./native-host.mjs";
import { CODE, PAIR, accountHost, assistantHost, pairingOffer } from "./account-host.mjs";
import { LIST, stubWorkspace } from "./workspace-stub.mjs";

const UNSUPPORTED = "This account link is not supported. Request a new link, or open Help.";
const SVG_DATA = "data:image/svg+xml;charset=utf-8,";
// An offered pairing asks this often whether a device has come.
const INSPECT_MS = 1700;

async function until(check, what) {
  for (let waited = 0; waited < 30_000; waited += 20) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.fail(`timed out waiting for ${what}`);
}

async function openAccount(page, dispatch) {
  await dispatch("orvel:open-panel", { panel: "account" });
  await page.waitForSelector("#app-account:not([hidden])");
}

describe("the account page", () => {
  test("connects through the website link and QR code, polls until approved, then lists the account", async () => {
    const { account, handlers } = accountHost();
    await withStartedPage({ handlers }, async ({ page, requests, dispatch }) => {
      await openAccount(page, dispatch);
      assert.equal(await page.textContent("#app-account-summary"), "Your lists stay on this device until you choose to connect it.");
      await page.fill("#account-device-name", "  Laptop ");
      await page.click("#account-connect-form button[type=submit]");
      await page.waitForSelector("#account-connect-pending:not([hidden])");
      assert.deepEqual(requests.find((r) => r.op === "account_connect"), { op: "account_connect", device_name: "Laptop" });
      const link = `${productionOrigin}/account#connect=${CODE}`;
      assert.equal(await page.getAttribute("#account-connect-link", "href"), link);
      const image = page.locator("#account-connect-code img");
      assert.equal(await image.getAttribute("width"), "240");
      assert.ok((await image.getAttribute("src")).startsWith(SVG_DATA));
      assert.ok(await image.evaluate((img) => img.decode().then(() => img.naturalWidth > 0)), "the QR code is a drawable image");

      await page.click("#account-connect-link");
      await until(() => requests.some((r) => r.op === "open_url"), "open_url");
      assert.equal(requests.find((r) => r.op === "open_url").url, link, "the link leaves only through the system browser");

      await page.click("#account-check");
      await page.waitForFunction(() => document.getElementById("app-account-notice").textContent.startsWith("Not approved yet"));
      account.approved = true;
      // The next timed poll finds the approval.
      await page.waitForSelector("#app-account-connected:not([hidden])", { timeout: 10_000 });
      assert.equal(await page.textContent("#app-account-summary"), "Connected as person@example.com.");
      const devices = await page.locator("#app-account-devices .account-record-copy strong").allTextContents();
      assert.deepEqual(devices, ["Laptop (this device)", "Desktop"]);
      const details = await page.locator("#app-account-devices .account-record-copy small").allTextContents();
      assert.match(details[0], /^Last access: \S/);
      assert.equal(details[1], "", "a device never seen has no access line");
      await page.waitForFunction(() => document.getElementById("app-account-assistants").textContent.includes("Helper"));
      assert.equal(await page.locator("#app-account-assistants-block").isVisible(), true);

      // Disconnecting this device from its own record is a disconnect, not a revocation.
      await page.click('#app-account-devices button[data-device-id="d1"]');
      await page.waitForSelector("#account-confirm[open]");
      assert.equal(await page.textContent("#account-confirm-heading"), "Disconnect Laptop?");
      await page.click("#account-confirm-action");
      await until(() => requests.some((r) => r.op === "account_disconnect"), "account_disconnect");
      assert.equal(requests.some((r) => r.op === "account_revoke_device"), false);
    });
  });

  test("a connection link the page cannot vouch for is refused and never shown", async () => {
    const cases = [
      [`${productionOrigin}/account?next=1#connect=${CODE}`, "a query"],
      [`${productionOrigin}/account#connect=${CODE.slice(1)}`, "a 42-character code"],
      [`https://elsewhere.example/account#connect=${CODE}`, "another origin"],
      [`http://127.0.0.1:8787/account#connect=${CODE}`, "the local development server outside development"],
    ];
    for (const [approvalUrl, what] of cases) {
      const { handlers } = accountHost({ approvalUrl });
      await withStartedPage({ handlers }, async ({ page, requests, dispatch }) => {
        await openAccount(page, dispatch);
        await page.fill("#account-device-name", "Laptop");
        await page.click("#account-connect-form button[type=submit]");
        await page.waitForFunction(() => document.getElementById("app-account-error").textContent !== "");
        assert.equal(await page.textContent("#app-account-error"), UNSUPPORTED, what);
        assert.equal(await page.locator("#account-connect-pending").isHidden(), true, what);
        assert.equal(requests.some((r) => r.op === "open_url"), false, what);
      });
    }
  });

  test("the local development server's links are trusted only in development on the local service", async () => {
    const LOCAL = "http://127.0.0.1:8787";
    const { handlers } = accountHost();
    const base = handlers.snapshot();
    const cases = [
      // environment, development flag, link, what the page makes of it
      ["production", false, `${LOCAL}/account#connect=${CODE}`, null],
      ["local", false, `${LOCAL}/account#connect=${CODE}`, null],
      ["production", true, `${LOCAL}/account#connect=${CODE}`, null],
      ["local", true, `${LOCAL}/account#connect=${CODE}`, `${LOCAL}/account#connect=${CODE}`],
      ["local", true, `${productionOrigin}/account#connect=${CODE}`, `${productionOrigin}/account#connect=${CODE}`],
      ["local", true, `http://127.0.0.1:8788/account#connect=${CODE}`, null],
      ["local", true, `http://localhost:8787/account#connect=${CODE}`, null],
      ["local", true, `${LOCAL}/account?next=1#connect=${CODE}`, null],
      ["local", false, `${LOCAL}/pair#${PAIR}`, null],
      ["production", true, `${LOCAL}/pair#${PAIR}`, null],
      ["local", true, `${LOCAL}/pair#${PAIR}`, "local"],
      ["local", true, `${productionOrigin}/pair#${PAIR}`, null],
      ["production", true, `${productionOrigin}/pair#${PAIR}`, "production"],
      ["local", true, `${LOCAL}/pair/#${PAIR}`, null],
    ];
    await withStartedPage({ handlers }, async ({ page }) => {
      for (const [index, [environment, development, link, expected]] of cases.entries()) {
        const read = await page.evaluate(
          ([snapshot, text]) => {
            orvelTest.snapshot(snapshot, "load");
            try {
              return orvelTest.readLink(text, text.includes("/pair") ? "pair" : "connect");
            } catch (error) {
              return { refused: error.message };
            }
          },
          [{ ...base, revision: base.revision + index + 1, environment, development }, link],
        );
        const what = `${link} with ${environment}${development ? " in development" : ""}`;
        if (expected === null) assert.deepEqual(read, { refused: link.includes("/pair") ? "This device pairing link is not supported. Ask for a new link." : UNSUPPORTED }, what);
        else assert.equal(read, expected, what);
      }
      // A snapshot still waiting to be applied that moves to another service.
      const waiting = await page.evaluate((text) => {
        orvelTest.snapshot({ revision: 1_000, environment: "production" }, "defer");
        try {
          return orvelTest.readLink(text, "pair");
        } catch (error) {
          return { refused: error.message };
        } finally {
          orvelTest.snapshot(null, "defer");
        }
      }, `${LOCAL}/pair#${PAIR}`);
      assert.deepEqual(waiting, { refused: "This device pairing link is not supported. Ask for a new link." });
    });
  });

  test("an owned list is shared with an invitation card, and the share is stopped after confirming", async () => {
    const { account, handlers } = accountHost();
    account.connected = true;
    await withStartedPage({ handlers }, async ({ page, requests, dispatch }) => {
      await openAccount(page, dispatch);
      await page.waitForSelector("#app-account-connected:not([hidden])");
      await page.evaluate((id) => openListSharing(id), LIST);
      await page.waitForSelector("#external-share-dialog[open]");
      await page.waitForFunction(() => !document.getElementById("external-share-email").disabled);
      assert.equal(await page.textContent("#external-share-description"), "Invite somebody to Tasks.");
      await page.fill("#external-share-email", "friend@example.com");
      await page.click("#external-share-send");
      await page.waitForSelector("#pairing-card[open]");
      assert.deepEqual(requests.find((r) => r.op === "account_share"), { op: "account_share", list_id: LIST, email: "friend@example.com" });
      assert.equal(await page.inputValue("#pairing-link"), `${productionOrigin}/account#share=${CODE}`);
      const qr = page.locator("#pairing-content img");
      assert.equal(await qr.getAttribute("alt"), "Private invitation QR code for Tasks");
      assert.equal(await qr.getAttribute("width"), "560");
      assert.ok((await qr.getAttribute("src")).startsWith(SVG_DATA));
      await page.click("#pairing-card [data-close]");

      await page.waitForFunction(() => document.getElementById("app-account-shares").textContent.includes("friend@example.com"));
      assert.match(await page.textContent("#app-account-shares"), /Tasks · Accepted/);
      await page.click('#app-account-shares button[data-share-id="s1"]:not([data-device-id])');
      await page.waitForSelector("#account-confirm[open]");
      assert.equal(await page.textContent("#account-confirm-heading"), "Stop sharing Tasks?");
      await page.click("#account-confirm-action");
      await page.waitForFunction(() => document.getElementById("app-account-shares").textContent.includes("No external shares"));
      assert.deepEqual(requests.find((r) => r.op === "account_revoke_share"), { op: "account_revoke_share", share_id: "s1" });
      assert.equal(await page.textContent("#app-account-notice"), "Access updated. Saved offline copies cannot be erased.");
    });
  });

  test("without an account the share dialog keeps its field disabled with the connection sentence", async () => {
    const { handlers } = accountHost();
    await withStartedPage({ handlers }, async ({ page }) => {
      await page.evaluate((id) => openListSharing(id), LIST);
      await page.waitForSelector("#external-share-dialog[open]");
      await page.waitForFunction(() => document.getElementById("external-share-requirement").textContent !== "");
      assert.equal(await page.textContent("#external-share-requirement"), "Connect your own device to your account first. Your local lists will stay here.");
      assert.equal(await page.locator("#external-share-email").isDisabled(), true);
      assert.equal(await page.locator("#external-share-send").isDisabled(), true);
    });
  });
});

describe("the invitation panel of the Lists page", () => {
  test("a pasted invitation is checked and continues only on the account website", async () => {
    const { handlers } = accountHost();
    await withStartedPage({ handlers }, async ({ page, requests, dispatch }) => {
      await dispatch("orvel:open-panel", { panel: "lists" });
      await page.click("#open-join-list");
      assert.equal(await page.locator("#join-list").isVisible(), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), "join-link");
      for (const [link, what] of [
        [`${productionOrigin}/account#connect=${CODE}`, "a fragment of another kind"],
        [`${productionOrigin}/account#share=${CODE}44`, "a 45-character code"],
      ]) {
        await page.fill("#join-link", link);
        await page.click("#connect-list");
        assert.equal(await page.textContent("#sheet-notice"), UNSUPPORTED, what);
        assert.equal(await page.locator("#invitation-continue a").count(), 0, what);
      }
      const link = `${productionOrigin}/account#share=${CODE}`;
      await page.fill("#join-link", link);
      await page.click("#connect-list");
      const anchor = page.locator("#invitation-continue a");
      assert.equal(await anchor.textContent(), "Review this invitation in this window");
      assert.equal(await page.inputValue("#join-link"), "");
      await anchor.click();
      await until(() => requests.some((r) => r.op === "open_url"), "open_url");
      assert.equal(requests.find((r) => r.op === "open_url").url, link);
      await page.click("#close-join-list");
      assert.equal(await page.locator("#join-list").isHidden(), true);
    });
  });
});

describe("pairing a second device", () => {
  const MATCH = "A1B2C3";

  test("the connected device offers a link, shows the same matching code once claimed, and approves", async () => {
    const { account, handlers } = accountHost();
    account.connected = true;
    let inspections = 0;
    const host = {
      handlers: {
        ...handlers,
        account_pair_create: pairingOffer,
        account_pair_inspect: () => (++inspections < 2 ? { deviceName: "", matchCode: null } : { deviceName: "Phone", matchCode: MATCH }),
        account_pair_approve: () => approved.then(() => ({})),
      },
    };
    let approve;
    const approved = new Promise((resolve) => (approve = resolve));
    await withStartedPage(host, async ({ page, requests, dispatch }) => {
      await openAccount(page, dispatch);
      await page.waitForSelector("#account-pair-add:not([hidden])");
      await page.click("#account-pair-add");
      await page.waitForSelector("#account-pair-offer:not([hidden])");
      assert.equal(await page.inputValue("#account-pair-link"), `${productionOrigin}/pair#${PAIR}`);
      assert.ok((await page.getAttribute("#account-pair-code img", "src")).startsWith(SVG_DATA));
      assert.equal(await page.locator("#account-pair-approve").isDisabled(), true, "nothing to approve before the claim");
      // Inspected again about every 1700 ms until the new device claims it.
      await page.waitForFunction(() => !document.getElementById("account-pair-match").hidden, null, { timeout: 10_000 });
      assert.equal(await page.textContent("#account-pair-device"), "Device asking to connect: Phone");
      assert.match(await page.textContent("#account-pair-match-code"), new RegExp(MATCH));
      assert.ok(requests.filter((r) => r.op === "account_pair_inspect").every((r) => r.code === CODE));
      await page.click("#account-pair-approve");
      await until(() => requests.some((r) => r.op === "account_pair_approve"), "account_pair_approve");
      // The account drawn again while the approval runs (a snapshot meanwhile)
      // waits with every control; once the approval ends they work again.
      await page.evaluate(() => orvelTest.render("account"));
      assert.equal(await page.locator("#account-refresh").isDisabled(), true);
      approve();
      await page.waitForFunction(() => document.getElementById("app-account-notice").textContent !== "");
      assert.equal(await page.textContent("#app-account-notice"), "Device approved. It can now connect.");
      assert.equal(await page.locator("#account-refresh").isDisabled(), false, "the account can be refreshed after the approval");
      assert.deepEqual(requests.find((r) => r.op === "account_pair_approve"), { op: "account_pair_approve", code: CODE });
    });
  });

  test("a panel window hidden by the close handshake inspects nothing until it shows the account page again", async () => {
    const { account, handlers } = accountHost();
    account.connected = true;
    let inspections = 0;
    let closing = true;
    const START = Date.now();
    const host = {
      handlers: {
        ...handlers,
        account_pair_create: pairingOffer,
        account_pair_inspect: () => ((inspections += 1), { deviceName: "", matchCode: null }),
        host_close: () => ({ closing }),
        host_close_failed: () => ({}),
      },
    };
    await withStartedPage({ ...host, fixedTime: START }, async ({ page, dispatch, requests }) => {
      await openAccount(page, dispatch);
      await page.waitForSelector("#account-pair-add:not([hidden])");
      await page.click("#account-pair-add");
      await page.waitForSelector("#account-pair-offer:not([hidden])");
      const sent = await countSent(page);
      await holdClock(page, START);
      // Each answer arms the next inspection, so one is let through at a time.
      const inspectOnce = async (what) => {
        const before = inspections;
        await page.clock.runFor(INSPECT_MS);
        await until(() => inspections > before, what);
      };
      // The close request reaches the host, and its answer the page.
      const close = async () => {
        const before = requests.filter((r) => r.op === "host_close").length;
        await dispatch("orvel:closing", {});
        await until(() => requests.filter((r) => r.op === "host_close").length > before, "the close request");
      };
      await inspectOnce("the offer inspected on its timer");
      await inspectOnce("the offer inspected on its timer");

      // The shell refuses the close: the page keeps inspecting.
      closing = false;
      await close();
      await inspectOnce("a refused close leaves the pairing views acting");

      closing = true;
      await close();
      let before = await sent("account_pair_inspect");
      await page.clock.runFor(3 * INSPECT_MS);
      assert.equal(await sent("account_pair_inspect"), before, "nothing is inspected while the window is hidden");
      before = inspections;
      await page.clock.resume();
      await dispatch("orvel:open-panel", { panel: "account" });
      await until(() => inspections > before, "inspection again once the account page shows");
    });
  });

  test("the new device previews a pasted link, claims it, and waits with the same code", async () => {
    const { handlers } = accountHost();
    const host = {
      handlers: {
        ...handlers,
        account_pair_preview: () => ({ email: "person@example.com", expiresAt: Math.floor(Date.now() / 1000) + 600 }),
        account_pair_claim: () => ({ expiresAt: Math.floor(Date.now() / 1000) + 600, matchCode: MATCH }),
      },
    };
    await withStartedPage(host, async ({ page, requests, dispatch }) => {
      await openAccount(page, dispatch);
      await page.click("#account-pair-source summary");
      await page.fill("#account-pair-input", `${productionOrigin}/pair#${PAIR.slice(0, -1)}B`);
      await page.click("#account-pair-form button[type=submit]");
      await page.waitForFunction(() => document.getElementById("app-account-error").textContent !== "");
      assert.equal(await page.textContent("#app-account-error"), "This device pairing link is not supported. Ask for a new link.", "a last character that cannot end 32 bytes");
      await page.fill("#account-pair-input", `${productionOrigin}/pair#${PAIR}`);
      await page.click("#account-pair-form button[type=submit]");
      await page.waitForSelector("#account-pair-claim:not([hidden])");
      assert.equal(await page.textContent("#account-pair-status"), "Connect to person@example.com?");
      await page.fill("#account-pair-name", "Phone");
      await page.click("#account-pair-claim button[type=submit]");
      await page.waitForSelector("#account-pair-waiting:not([hidden])");
      assert.match(await page.textContent("#account-pair-wait-code"), new RegExp(MATCH));
      assert.deepEqual(requests.find((r) => r.op === "account_pair_claim"), { op: "account_pair_claim", code: PAIR, environment: "production", device_name: "Phone" });
      await until(() => requests.some((r) => r.op === "account_poll"), "the claim is polled");
    });
  });
});

describe("the assistant consent dialog", () => {
  test("a request returning to this device warns, is allowed, and sends the person back to the browser", async () => {
    await withStartedPage(assistantHost({ redirectOrigin: "http://127.0.0.1:9000", scope: "lists:manage" }), async ({ page, requests, dispatch }) => {
      await dispatch("orvel:mcp-request", { code: CODE });
      await page.waitForSelector("#mcp-consent-dialog[open]");
      await page.waitForFunction(() => !document.getElementById("mcp-approve").disabled);
      assert.equal(await page.textContent("#mcp-client"), "Assistant: Helper");
      assert.equal(await page.textContent("#mcp-account"), "Account: person@example.com");
      assert.equal(await page.locator("#mcp-local-warning").isVisible(), true);
      await page.click("#mcp-approve");
      await until(() => requests.some((r) => r.op === "open_url"), "open_url");
      assert.deepEqual(requests.find((r) => r.op === "mcp_approve"), { op: "mcp_approve", code: CODE });
      assert.equal(requests.find((r) => r.op === "open_url").url, `${productionOrigin}/account#mcp=${CODE}`);
      await page.waitForFunction(() => document.getElementById("mcp-notice").textContent !== "");
      assert.equal(await page.textContent("#mcp-notice"), "Assistant approved. Continue in your browser to finish the connection.");
      assert.equal(await page.locator("#mcp-finish").isVisible(), true);
      assert.equal(await page.locator("#mcp-approve").isDisabled(), true, "a request is decided once");
    });
  });

  test("another scope is refused as unsupported, an https return shows no warning, and nothing can be allowed", async () => {
    await withStartedPage(assistantHost({ redirectOrigin: "https://assistant.example", scope: "lists:read" }), async ({ page, requests, dispatch }) => {
      await dispatch("orvel:mcp-request", { code: CODE });
      await page.waitForFunction(() => document.getElementById("mcp-error").textContent !== "");
      assert.equal(await page.textContent("#mcp-error"), "This assistant request is not supported. Start a new connection from the assistant.");
      assert.equal(await page.locator("#mcp-approve").isDisabled(), true);
      assert.equal(await page.locator("#mcp-local-warning").isHidden(), true);
      assert.equal(await page.textContent("#mcp-requirement"), "Choose Review request again to retry.");
      assert.equal(requests.some((r) => r.op === "mcp_approve"), false);
      // Closed, the request stays held and can be reviewed from the account page.
      await page.click('#mcp-consent-dialog [data-close="mcp-consent-dialog"]');
      await openAccount(page, dispatch);
      await page.click("#account-mcp-review");
      await page.waitForSelector("#mcp-consent-dialog[open]");
      await until(() => requests.filter((r) => r.op === "mcp_inspect").length === 2, "a second inspection");
    });
  });
});

describe("the feedback report", () => {
  const feedbackHost = (feedback) => {
    const { handlers } = accountHost();
    return { handlers: { ...handlers, feedback } };
  };

  test("is sent with its id and confirmed; a failed send keeps the report and its id", async () => {
    let fail = true;
    const sent = [];
    const host = feedbackHost((command) => {
      sent.push(command.report);
      if (fail) throw new Error("Orvel could not confirm delivery. Keep your report and try again.");
      return { received: true, id: command.report.id };
    });
    await withStartedPage(host, async ({ page, dispatch }) => {
      await dispatch("orvel:open-panel", { panel: "feedback" });
      await page.waitForSelector("#settings-feedback:not([hidden])");
      await page.click("#feedback-send");
      assert.equal(await page.evaluate(() => document.getElementById("feedback-message").validationMessage), "Write a message before sending.");
      await page.fill("#feedback-message", "  The list view is lovely.  ");
      assert.match(await page.textContent("#feedback-size"), /^Report size: 1% of the limit\.$/);
      await page.click("#feedback-send");
      await page.waitForFunction(() => document.getElementById("feedback-error").textContent !== "");
      assert.equal(await page.textContent("#feedback-error"), "Orvel could not confirm delivery. Keep your report and try again.");
      assert.equal(await page.inputValue("#feedback-message"), "  The list view is lovely.  ", "the report stays");
      fail = false;
      await page.click("#feedback-send");
      await page.waitForFunction(() => document.getElementById("feedback-status").textContent === "Feedback sent. Thank you.");
      assert.equal(sent.length, 2);
      assert.equal(sent[0].id, sent[1].id, "a retry sends the same report");
      assert.deepEqual(Object.keys(sent[1]), ["id", "message", "includeLists", "diagnostics"]);
      assert.equal(sent[1].message, "The list view is lovely.");
      assert.equal(sent[1].includeLists, false);
      assert.equal(sent[1].diagnostics.platform, "linux");
      assert.equal(await page.locator("#feedback-new").isVisible(), true);
      assert.equal(await page.locator("#feedback-message").isDisabled(), true);
    });
  });

  test("carries chosen lists last, measures the exact text, and refuses a report over the limit", async () => {
    const sent = [];
    await withStartedPage(feedbackHost((command) => (sent.push(command), { received: true, id: command.report.id })), async ({ page, dispatch }) => {
      await dispatch("orvel:open-panel", { panel: "feedback" });
      await page.waitForSelector("#settings-feedback:not([hidden])");
      await page.fill("#feedback-message", "Lists attached");
      await page.check("#feedback-lists");
      assert.equal(JSON.parse((await page.evaluate(() => orvelTest.probe().feedback)).json).includeLists, false, "consent alone selects nothing");
      await page.check(`#feedback-list-choices input[data-list-id="${LIST}"]`);
      const { json, bytes } = await page.evaluate(() => orvelTest.probe().feedback);
      assert.equal(bytes, new TextEncoder().encode(json).length, "the size is the length of the text sent");
      const report = JSON.parse(json);
      assert.equal(report.includeLists, true);
      assert.equal(Object.keys(report).at(-1), "lists");
      assert.equal(report.lists[0].name, "Tasks");
      await page.uncheck("#feedback-lists");
      await page.check("#feedback-lists");
      assert.equal(await page.isChecked(`#feedback-list-choices input[data-list-id="${LIST}"]`), false, "unchecking consent unchecks every list");

      // Fill the report to the byte: at the limit it goes, one byte more it does not.
      await page.uncheck("#feedback-lists");
      await page.uncheck("#feedback-diagnostics");
      const base = await page.evaluate(() => orvelTest.probe().feedback.bytes);
      const room = 262144 - base + "Lists attached".length;
      await page.evaluate((n) => {
        const field = document.getElementById("feedback-message");
        field.removeAttribute("maxlength");
        field.value = "x".repeat(n);
        field.dispatchEvent(new Event("input"));
      }, room);
      assert.equal(await page.evaluate(() => orvelTest.probe().feedback.bytes), 262144);
      assert.equal(await page.locator("#feedback-send").isDisabled(), false);
      await page.evaluate((n) => {
        const field = document.getElementById("feedback-message");
        field.value = "x".repeat(n + 1);
        field.dispatchEvent(new Event("input"));
      }, room);
      assert.equal(await page.locator("#feedback-send").isDisabled(), true);
      assert.equal(await page.textContent("#feedback-size"), "The report is too large. Shorten your message or select fewer lists.");
      assert.equal(await page.getAttribute("#feedback-size", "data-too-large"), "");
      assert.equal(sent.length, 0);
    });
  });
});

describe("feedback through the real runtime to the loopback server", { skip: serverProgram && hostProgram ? false : "the native test host or the account server is not built" }, () => {
  test("a failed delivery keeps the report; the retry arrives with the same id and is confirmed", async () => {
    const server = await loopbackServer();
    const workspace = nativeWorkspace();
    try {
      await workspace.request({ op: "set_environment", environment: "local" });
      await server.control("POST", "/test/fail", { path: "/api/feedback", mode: "status", status: 500, reply: "<html>down</html>", times: 1 });
      const options = {
        native: workspace,
        handlers: { host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "panel", capabilities: { detachedPanels: true } }), open_panel: () => ({}), window_action: () => ({}) },
      };
      await withStartedPage(options, async ({ page, dispatch }) => {
        await dispatch("orvel:open-panel", { panel: "feedback" });
        await page.waitForSelector("#settings-feedback:not([hidden])");
        await page.fill("#feedback-message", "Sent through the runtime.");
        await page.click("#feedback-send");
        await page.waitForFunction(() => document.getElementById("feedback-error").textContent !== "");
        assert.equal(await page.textContent("#feedback-error"), "Orvel could not confirm delivery. Keep your report and try again.");
        await page.click("#feedback-send");
        await page.waitForFunction(() => document.getElementById("feedback-status").textContent === "Feedback sent. Thank you.");
        const id = await page.evaluate(() => orvelTest.probe().feedbackId);
        const received = await server.control("GET", "/test/feedback");
        assert.equal(received.length, 1);
        assert.equal(received[0].id, id);
        assert.equal(received[0].message, "Sent through the runtime.");
      });
    } finally {
      workspace.close();
      await server.close();
    }
  });
});

describe("a list the account let go", () => {
  test("its card says why, and a list of one's own connects again", async () => {
    const why = "This account no longer has access to the list. Its local contents are safe.";
    const lists = [
      { id: LIST, name: "Tasks", colour: "#0f936a", visible: true, sharing: { owned: true, status: "removed" } },
      { id: "list-2", name: "Family", colour: "#336699", visible: true, sharing: { owned: false, status: "removed" } },
    ];
    const workspace = stubWorkspace({ lists });
    const snapshot = () => ({ ...workspace.snapshot(), account: { id: "a1", deviceId: "d1" } });
    const handlers = {
      ...workspace.handlers,
      snapshot,
      timezone: snapshot,
      account_reconnect_list: (command) => {
        workspace.state.revision += 1;
        lists[0] = { ...lists[0], sharing: { owned: true, status: "active" } };
        workspace.state.lists = [...lists];
        return { signedIn: true, lists: [] };
      },
    };
    await withStartedPage({ handlers }, async ({ page, requests, dispatch }) => {
      await page.evaluate(() => orvelTest.openSettings("lists"));
      const card = (id) => page.locator(`.managed-list[data-list="${id}"]`);
      const detached = (id) =>
        card(id).evaluate((node) => {
          const line = node.querySelector(".list-detached");
          const button = node.querySelector(".list-reconnect");
          return line.hidden ? null : { why: node.querySelector(".list-detached-why").textContent, button: button.hidden ? null : button.getAttribute("aria-label") };
        });
      // After a restart the reason of the refusal is gone; the state stays.
      assert.deepEqual(await detached(LIST), { why: "Removed from the account. This local copy is kept and does not sync.", button: "Connect Tasks to your account again" });
      await dispatch("orvel:sync", { lists: [{ listId: LIST, status: "removed", error: why }, { listId: "list-2", status: "removed", error: why }] });
      assert.deepEqual(await detached(LIST), { why, button: "Connect Tasks to your account again" });
      assert.deepEqual(await detached("list-2"), { why, button: null }, "a list shared with this account comes back by itself");
      await card(LIST).locator(".list-reconnect").click();
      await until(() => requests.some((r) => r.op === "account_reconnect_list"), "account_reconnect_list");
      assert.deepEqual(requests.find((r) => r.op === "account_reconnect_list"), { op: "account_reconnect_list", list_id: LIST });
      await page.waitForFunction(() => document.querySelector('.managed-list[data-list="list-1"] .list-detached').hidden);
      assert.equal(await card(LIST).locator(".list-status").textContent(), "Account");
    });
  });
});
