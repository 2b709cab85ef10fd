// The consent dialog for an assistant's request to reach the person's
// lists: the request as the account server holds it, allow or refuse, and
// the way back to the account website to finish.
import { appAccount, refreshAppAccount, renderAppAccount } from "./account.js";
import { accountURL } from "./accountlinks.js";
import { accountDate } from "../format.js";
import { openSettingsAt } from "../hooks.js";
import { callRuntime, errorText, messageText, nativePresentation, requestRuntime } from "../host/requests.js";
import { accountEpoch, accountIdentity, endMcpReview, mcpRequest, reviewMcpRequest } from "../state/account.js";

const CODE = /^[A-Za-z0-9_-]{43}$/;
const SCOPE = "lists:manage";
const LOOPBACK_HOST = /^127(\.\d{1,3}){3}$/;

let mcpConsentGeneration = 0;
let mcpBusy = false;
let mcpExpiryTimer = 0;
let mcpNotice = "";

const byId = (id) => document.getElementById(id);
const dialog = () => byId("mcp-consent-dialog");

function mcpError(error) {
  const line = byId("mcp-error");
  if (!error) messageText(line, "");
  else if (typeof error === "string") messageText(line, OrvelI18n.t(error));
  else errorText(line, error);
}

function accountId() {
  return appAccount?.accountId ?? accountIdentity?.id ?? null;
}

export async function openMcpRequest(code) {
  if (typeof code !== "string" || !CODE.test(code)) {
    mcpConsentGeneration += 1;
    endMcpReview();
    renderMcpConsent();
    const sentence = "This assistant link is incomplete. Start a new connection from the assistant.";
    if (dialog().open) mcpError(sentence);
    else messageText(byId("app-account-error"), OrvelI18n.t(sentence));
    return;
  }
  const generation = ++mcpConsentGeneration;
  clearTimeout(mcpExpiryTimer);
  reviewMcpRequest({ code, preview: null, accountId: null, accountEpoch: null });
  mcpNotice = "";
  mcpError(null);
  byId("mcp-local-warning").hidden = true;
  renderMcpConsent();
  dialog().inert = false;
  if (!dialog().open) dialog().showModal();
  const stale = () => generation !== mcpConsentGeneration || mcpRequest?.code !== code;
  try {
    await refreshAppAccount();
    if (stale()) return;
    if (appAccount?.mcpEnabled === false) throw new Error(OrvelI18n.t("Assistant connections are turned off on this service. Open Help, or contact the person who runs this service."));
    const preview = await requestRuntime({ op: "mcp_inspect", code });
    if (stale()) return;
    if (preview?.scope !== SCOPE || !Number.isFinite(preview?.expiresAt)) throw new Error(OrvelI18n.t("This assistant request is not supported. Start a new connection from the assistant."));
    const origin = new URL(preview.redirectOrigin);
    reviewMcpRequest({ code, preview, accountId: accountId(), accountEpoch });
    byId("mcp-local-warning").hidden = !(LOOPBACK_HOST.test(origin.hostname) || origin.hostname === "[::1]");
    renderMcpConsent();
    mcpExpiryTimer = setTimeout(renderMcpConsent, Math.max(0, preview.expiresAt * 1000 - Date.now()));
  } catch (error) {
    if (!stale()) mcpError(error);
  } finally {
    if (generation === mcpConsentGeneration) renderMcpConsent();
  }
}

function state() {
  const preview = mcpRequest?.preview ?? null;
  const pending = preview?.status === "pending" && appAccount?.mcpEnabled !== false;
  const current = Boolean(mcpRequest) && mcpRequest.accountId === accountId() && mcpRequest.accountEpoch === accountEpoch;
  const expired = Boolean(preview) && preview.expiresAt * 1000 <= Date.now();
  const connected = Boolean(accountIdentity) || Boolean(appAccount?.accountId);
  return { preview, pending, current, expired, connected };
}

export function renderMcpConsent() {
  const { preview, pending, current, expired, connected } = state();
  byId("mcp-client").textContent = preview ? OrvelI18n.t("Assistant: {0}", [preview.clientName]) : mcpRequest ? OrvelI18n.t("Loading assistant…") : "";
  byId("mcp-return").textContent = preview ? OrvelI18n.t("Returns to: {0}", [preview.redirectOrigin]) : "";
  byId("mcp-account").textContent = preview ? (appAccount?.email ? OrvelI18n.t("Account: {0}", [appAccount.email]) : OrvelI18n.t("No account connected on this device.")) : "";
  byId("mcp-expiry").textContent = preview ? OrvelI18n.t("Request expires: {0}.", [accountDate(preview.expiresAt)]) : "";
  messageText(byId("mcp-notice"), mcpNotice ? OrvelI18n.t(mcpNotice) : "");
  byId("mcp-approve").disabled = !(pending && !expired && current && connected && !mcpBusy);
  byId("mcp-deny").disabled = !(pending && !expired && !mcpBusy);
  byId("mcp-review").disabled = !mcpRequest || mcpBusy;
  byId("mcp-finish").hidden = preview?.status !== "approved";
  byId("mcp-finish").disabled = mcpBusy;
  byId("mcp-requirement").textContent = OrvelI18n.t(
    !preview
      ? byId("mcp-error").textContent
        ? "Choose Review request again to retry."
        : "Loading the real assistant request…"
      : expired
        ? "This request expired. Start a new connection from the assistant."
        : !current
          ? "Your account changed. Choose Review request again before approving."
          : !connected
            ? "Connect this device to your own account first. The request will stay here until it expires."
            : "You can stop this connection in Account settings.",
  );
}

async function decideMcp(approve) {
  const { preview, pending, current, expired, connected } = state();
  if (!preview || !pending || expired || mcpBusy) return;
  if (approve && !(current && connected)) {
    mcpError("Review this request again and check the account name before approving.");
    return;
  }
  const generation = mcpConsentGeneration;
  const held = mcpRequest;
  mcpBusy = true;
  mcpError(null);
  renderMcpConsent();
  try {
    await requestRuntime({ op: approve ? "mcp_approve" : "mcp_deny", code: held.code });
    if (generation !== mcpConsentGeneration || mcpRequest !== held) return;
    held.preview = { ...held.preview, status: approve ? "approved" : "denied" };
    mcpNotice = approve ? "Assistant approved. Continue in your browser to finish the connection." : "Assistant not allowed. No connection was made.";
    if (approve) await returnMcpToBrowser();
  } catch (error) {
    mcpError(error);
  } finally {
    mcpBusy = false;
    renderMcpConsent();
  }
}

async function returnMcpToBrowser() {
  const generation = mcpConsentGeneration;
  const held = mcpRequest;
  const answer = await requestRuntime({ op: "account_open" });
  if (generation !== mcpConsentGeneration || mcpRequest !== held || !dialog().open) return;
  const page = new URL(accountURL(answer.url));
  page.hash = `mcp=${held.code}`;
  await callRuntime({ op: "open_url", url: accountURL(page.href, "mcp") });
}

export function installMcpConsent() {
  addEventListener("orvel:mcp-request", (event) => openMcpRequest(event.detail?.code));
  byId("mcp-approve").addEventListener("click", () => decideMcp(true));
  byId("mcp-deny").addEventListener("click", () => decideMcp(false));
  byId("mcp-review").addEventListener("click", () => mcpRequest && openMcpRequest(mcpRequest.code));
  byId("mcp-finish").addEventListener("click", () => returnMcpToBrowser().catch(mcpError));
  byId("mcp-settings").addEventListener("click", () => {
    if (nativePresentation !== "main") dialog().close();
    openSettingsAt("account");
  });
  byId("account-mcp-review").addEventListener("click", () => mcpRequest && openMcpRequest(mcpRequest.code));
  dialog().addEventListener("close", () => {
    mcpConsentGeneration += 1;
    clearTimeout(mcpExpiryTimer);
    renderAppAccount();
  });
}
