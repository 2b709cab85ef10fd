// The stub host playing the account commands as the runtime answers them,
// for the stories of the account page and its dialogs.
import { productionOrigin } from "../support.mjs";
import { LIST, stubWorkspace } from "./workspace-stub.mjs";

export const CODE = "Zq8" + "A".repeat(39) + "w";
export const PAIR = "Pq" + "B".repeat(40) + "g";

// A connected device's offer of a pairing link for another device.
export const pairingOffer = () => ({ email: "person@example.com", pairingUrl: `${productionOrigin}/pair#${PAIR}`, qrSvg: "<svg/>", approvalCode: CODE, expiresAt: Math.floor(Date.now() / 1000) + 600 });

// An account that the person approves in the browser when the test says so,
// over the tasks of `workspace`.
export function accountHost({ approvalUrl = `${productionOrigin}/account#connect=${CODE}`, workspace = stubWorkspace({}) } = {}) {
  const account = { approved: false, connected: false, shares: [], revoked: [] };
  const view = () =>
    account.connected
      ? {
          signedIn: true,
          accountId: "a1",
          email: "person@example.com",
          mcpEnabled: true,
          anonymousStats: true,
          anonymousStatsKnown: true,
          anonymousStatsPending: false,
          lists: [{ id: LIST, name: "Tasks", colour: "#0f936a", owned: true, active: true }],
          devices: [
            { id: "d1", name: "Laptop", lastSeen: 1_700_000_000, createdAt: 1_700_000_000, current: true },
            { id: "d2", name: "Desktop", lastSeen: 0, createdAt: 1_700_000_000, current: false },
          ],
          shares: account.shares.filter((share) => !account.revoked.includes(share.id)),
        }
      : { signedIn: false, anonymousStats: false, anonymousStatsKnown: true, anonymousStatsPending: false };
  const handlers = {
    ...workspace.handlers,
    host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "panel", capabilities: { detachedPanels: true } }),
    open_panel: () => ({}),
    window_action: () => ({}),
    open_url: () => ({}),
    share: () => ({}),
    account_status: view,
    mcp_clients: () => ({ clients: [{ id: "g1", name: "Helper", redirectOrigin: "https://assistant.example", createdAt: 1, lastSeen: 1_700_000_000 }] }),
    account_connect: () => ({ approvalUrl, qrSvg: "<svg/>", expiresAt: Math.floor(Date.now() / 1000) + 600 }),
    account_poll: () => {
      if (!account.approved) return { status: "pending" };
      account.connected = true;
      return { status: "approved" };
    },
    account_share: (command) => {
      account.shares.push({ id: "s1", listId: command.list_id, listName: "Tasks", email: command.email, accepted: true, createdAt: 1, devices: [{ id: "m1", name: "Phone", lastSeen: 1_700_000_000, revoked: false }] });
      return { id: "s1", invitationUrl: `${productionOrigin}/account#share=${CODE}`, qrSvg: "<svg/>" };
    },
    account_revoke_share: (command) => {
      account.revoked.push(command.share_id);
      return {};
    },
  };
  return { account, handlers };
}

// A connected account with an assistant's request waiting, as `preview`
// describes it.
export function assistantHost(preview, options = {}) {
  const { account, handlers } = accountHost(options);
  account.connected = true;
  return { account, handlers: { ...handlers, mcp_inspect: () => ({ clientName: "Helper", expiresAt: Math.floor(Date.now() / 1000) + 600, status: "pending", ...preview }), mcp_approve: () => ({}), mcp_deny: () => ({}), account_open: () => ({ url: `${productionOrigin}/account` }) } };
}
