// Pairing a new device with one already connected: on the connected
// device an offer (link and QR code) inspected until the new device has
// claimed it, then approved when both show the same matching code; on the
// new device the link's preview, the claim and the wait for approval.
import { accountError, appAccount, armAccountWait, clearAccountChallenge, connected, refreshAppAccount, renderAccountControls } from "./account.js";
import { LOCAL_ORIGIN, qrImage } from "./accountlinks.js";
import { accountDate } from "../format.js";
import { flushListFields } from "./lists.js";
import { localisedError, messageText, requestRuntime } from "../host/requests.js";
import { flushDraft } from "../host/save.js";
import { accountEpoch, accountIdentity, awaitPairClaim, development, pairClaim, pairingBusy, pairingEnded, pairingStarted, serviceEnvironment } from "../state/account.js";
import { settingsSection } from "../state/view.js";
import { deferredSnapshot } from "../state/workspace.js";

const PAIR_CODE = /^[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]$/;
const INSPECT_MS = 1700;
const FAILED = "Pairing could not finish. Check your connection and try again. If the link expired or was cancelled, ask for a new one.";
const UNSUPPORTED = "This device pairing link is not supported. Ask for a new link.";

let pairOffer = null;
let pairPreview = null;
let pairInspecting = false;
let pairView = 0;
let pairTimer = 0;
// The settings panel window was hidden after a close request: its pairing
// views stop acting until the window shows a page again.
let pairPanelHidden = false;

const byId = (id) => document.getElementById(id);

function scope() {
  return [accountEpoch, serviceEnvironment, accountIdentity?.id ?? appAccount?.accountId ?? "", accountIdentity?.deviceId ?? ""].join(":");
}

function visible() {
  return byId("settings-menu").open && settingsSection === "account" && !pairPanelHidden && !document.hidden;
}

function pairError(key) {
  messageText(byId("app-account-error"), key ? OrvelI18n.t(key) : "");
}

// Whether a pairing of `environment` may go ahead here: the production
// service, or the local one while in development, and in either case the
// service this workspace uses (one that has named none uses production),
// also after a snapshot still waiting to be applied.
function acceptableEnvironment(environment) {
  if (environment !== "production" && !(environment === "local" && development)) return false;
  if (deferredSnapshot && Object.hasOwn(deferredSnapshot, "environment") && deferredSnapshot.environment !== environment) return false;
  return (serviceEnvironment ?? "production") === environment;
}

// The code and environment of a pairing link, or throws.
export function pairLink(text) {
  const environment = text.startsWith(`${LOCAL_ORIGIN}/`) ? "local" : "production";
  const prefix = `${environment === "local" ? LOCAL_ORIGIN : ORVEL_PRODUCTION_ORIGIN}/pair#`;
  const code = text.startsWith(prefix) ? text.slice(prefix.length) : "";
  if (!PAIR_CODE.test(code) || !acceptableEnvironment(environment)) throw localisedError(UNSUPPORTED);
  return { code, environment };
}

export function resetAccountPairing() {
  pairOffer = null;
  pairPreview = null;
  renderAccountPairing();
}

export function leaveAccountPairing() {
  pairView += 1;
  pairPreview = null;
  clearTimeout(pairTimer);
  pairTimer = 0;
}

// The settings panel window hides (true) or shows a page again (false).
export function hideAccountPairing(hidden) {
  pairPanelHidden = hidden;
  if (hidden) leaveAccountPairing();
  else if (settingsSection === "account") renderAccountPairing();
}

export function renderAccountPairing() {
  renderAccountControls();
  const shown = visible();
  const isConnected = connected();
  const now = Date.now();
  if (shown && pairOffer && pairOffer.expiresAt * 1000 <= now) {
    pairOffer = null;
    pairError("This pairing request expired. Choose Add a device to create a new one.");
  }
  if (shown && pairPreview?.owner && !pairPreview.expired && pairPreview.owner.expiresAt * 1000 <= now) {
    pairPreview.expired = true;
    pairError("This pairing request expired. Ask the other device for a new link.");
  }
  const offer = shown && isConnected && pairOffer?.scope === scope() ? pairOffer : null;
  const preview = shown && !isConnected && !pairClaim ? pairPreview : null;
  const waiting = shown && !isConnected && pairClaim && pairClaim.expiresAt * 1000 > now ? pairClaim : null;
  const verified = Boolean(preview?.owner) && !preview.expired;
  const matched = Boolean(offer?.matchCode);

  byId("account-connect-form").hidden = Boolean(preview || waiting);
  byId("account-check").hidden = Boolean(preview);
  byId("account-pair-source").hidden = isConnected || Boolean(preview || waiting);
  byId("account-pair-review").hidden = !preview;
  const status = byId("account-pair-status");
  status.textContent = verified ? OrvelI18n.t("Connect to {0}?", [preview.owner.email]) : OrvelI18n.t("Checking who owns this pairing link…");
  status.hidden = !verified && Boolean(preview?.failed || preview?.expired);
  byId("account-pair-claim").hidden = !verified;
  byId("account-pair-retry").hidden = !(preview?.failed && !preview.expired);

  byId("account-pair-waiting").hidden = !waiting;
  if (waiting) {
    byId("account-pair-wait-code").textContent = `${OrvelI18n.t("Matching code")}: \u2066${waiting.matchCode}\u2069`;
    byId("account-pair-wait-expiry").textContent = OrvelI18n.t("Request expires: {0}.", [accountDate(waiting.expiresAt)]);
  }

  byId("account-pair-add").hidden = !isConnected || Boolean(offer);
  byId("account-pair-offer").hidden = !offer;
  if (offer) {
    byId("account-pair-invite").hidden = matched;
    const field = byId("account-pair-link");
    if (field.value !== offer.pairingUrl) {
      field.value = offer.pairingUrl;
      byId("account-pair-code").replaceChildren(qrImage(offer.pairingUrl, 240, OrvelI18n.t("QR code to connect a new device")));
    }
    byId("account-pair-expiry").textContent = OrvelI18n.t("Request expires: {0}.", [accountDate(offer.expiresAt)]);
    byId("account-pair-device").textContent = matched ? OrvelI18n.t("Device asking to connect: {0}", [offer.deviceName]) : OrvelI18n.t("Waiting for the new device to ask to connect.");
    byId("account-pair-match").hidden = !matched;
    byId("account-pair-match-code").textContent = matched ? `${OrvelI18n.t("Matching code")}: \u2066${offer.matchCode}\u2069` : "";
    byId("account-pair-approve").disabled = !matched || pairingBusy;
    byId("account-pair-cancel").disabled = pairingBusy;
  }
  if (!pairTimer && (offer || (preview?.owner && !preview.expired))) {
    const until = (offer ? offer.expiresAt : preview.owner.expiresAt) * 1000 - now;
    pairTimer = setTimeout(pairTick, Math.max(0, offer && !matched ? Math.min(INSPECT_MS, until) : until));
  }
}

function pairTick() {
  pairTimer = 0;
  if (visible() && pairOffer?.scope === scope() && !pairOffer.matchCode && pairOffer.expiresAt * 1000 > Date.now() && !pairingBusy && !pairInspecting) inspectAccountPairing();
  else renderAccountPairing();
}

async function inspectAccountPairing() {
  const offer = pairOffer;
  const view = pairView;
  const current = () => pairOffer === offer && pairView === view && visible() && offer.scope === scope() && offer.expiresAt * 1000 > Date.now();
  pairInspecting = true;
  try {
    const answer = await requestRuntime(() => {
      if (!current()) throw new Error("stale");
      return { op: "account_pair_inspect", code: offer.approvalCode };
    });
    if (!current()) return;
    offer.deviceName = answer.deviceName ?? "";
    offer.matchCode = answer.matchCode ?? null;
    if (offer.inspectError && byId("app-account-error").textContent === OrvelI18n.t(FAILED)) pairError("");
    offer.inspectError = false;
  } catch {
    if (current() && !pairingBusy && !offer.inspectError) {
      offer.deviceName = "";
      offer.matchCode = null;
      offer.inspectError = true;
      pairError(FAILED);
    }
  } finally {
    pairInspecting = false;
    if (current() || pairOffer === offer) renderAccountPairing();
  }
}

async function addDevice() {
  if (!connected() || pairOffer || pairingBusy || !visible()) return;
  const made = scope();
  const view = pairView;
  pairingStarted();
  pairError("");
  messageText(byId("app-account-notice"), "");
  renderAccountPairing();
  try {
    const created = await requestRuntime({ op: "account_pair_create" });
    if (made !== scope() || view !== pairView || !visible()) return;
    pairLink(created.pairingUrl);
    if (created.email !== (appAccount?.email ?? accountIdentity?.email)) throw new Error("another account");
    pairOffer = { ...created, scope: made, deviceName: "", matchCode: null, inspectError: false };
  } catch {
    if (made === scope() && visible()) pairError(FAILED);
  } finally {
    pairingEnded();
    renderAccountPairing();
  }
  if (pairOffer) {
    byId("account-pair-invite").focus?.();
    inspectAccountPairing();
  }
}

async function decideAccountPairing(approve) {
  const offer = pairOffer;
  if (!offer || offer.scope !== scope() || offer.expiresAt * 1000 <= Date.now() || (approve && !offer.matchCode) || pairingBusy || !visible()) return;
  pairingStarted();
  pairError("");
  renderAccountPairing();
  try {
    await requestRuntime(() => {
      if (pairOffer !== offer || offer.expiresAt * 1000 <= Date.now()) throw new Error("stale");
      return { op: approve ? "account_pair_approve" : "account_pair_cancel", code: offer.approvalCode };
    });
    if (pairOffer === offer) {
      pairOffer = null;
      pairError("");
      messageText(byId("app-account-notice"), approve ? OrvelI18n.t("Device approved. It can now connect.") : "");
    }
  } catch {
    pairError(FAILED);
  } finally {
    pairingEnded();
    renderAccountPairing();
    if (!pairOffer) byId("account-pair-add").focus();
  }
}

export async function previewAccountPairing(code, environment, retry = false) {
  if (!visible()) return;
  if (!acceptableEnvironment(environment)) return pairError(UNSUPPORTED);
  if (connected()) return pairError("This device is already connected. A pairing link cannot change its account.");
  if (pairClaim) return pairError("Finish the existing device connection before using another pairing link.");
  if (pairingBusy) return;
  if (pairPreview && pairPreview.code !== code && !pairPreview.failed && !pairPreview.expired) return pairError("Finish the existing device connection before using another pairing link.");
  if (pairPreview?.code === code && !retry) return;
  const preview = { code, environment, scope: scope(), owner: null, failed: false, expired: false };
  const view = pairView;
  pairPreview = preview;
  pairError("");
  messageText(byId("app-account-notice"), "");
  renderAccountPairing();
  const current = () => pairPreview === preview && pairView === view && visible() && preview.scope === scope();
  try {
    await refreshAppAccount();
    if (!current() || connected() || pairClaim) return;
    const owner = await requestRuntime({ op: "account_pair_preview", code, environment });
    if (!current()) return;
    preview.owner = owner;
    renderAccountPairing();
    byId("account-pair-name").focus();
  } catch {
    preview.failed = true;
    if (current()) {
      pairError(FAILED);
      renderAccountPairing();
    }
  }
}

async function claimDevice(event) {
  event.preventDefault();
  const preview = pairPreview;
  const name = byId("account-pair-name").value.trim();
  const live = () => pairPreview === preview && preview?.owner && !preview.expired && preview.owner.expiresAt * 1000 > Date.now() && !pairClaim && preview.scope === scope() && acceptableEnvironment(preview.environment);
  if (!live() || pairingBusy || accountIdentity || !byId("account-pair-claim").checkValidity() || !name) return;
  pairingStarted();
  pairError("");
  renderAccountPairing();
  try {
    if (!(await flushListFields()) || !(await flushDraft())) {
      pairError("Save your unfinished task before connecting this device.");
      return;
    }
    if (!live()) return;
    const made = scope();
    const claim = await requestRuntime({ op: "account_pair_claim", code: preview.code, environment: preview.environment, device_name: name });
    if (made !== scope() || accountIdentity) return;
    showAccountPairWaiting(claim);
    byId("account-pair-name").value = "";
  } catch {
    if (pairPreview === preview) pairError(FAILED);
  } finally {
    pairingEnded();
    renderAccountPairing();
    if (pairClaim && visible()) byId("account-pair-waiting").focus();
  }
}

export function showAccountPairWaiting(claim) {
  if (pairClaim?.expiresAt === claim.expiresAt && pairClaim?.matchCode === claim.matchCode) return;
  pairPreview = null;
  clearTimeout(pairTimer);
  pairTimer = 0;
  clearAccountChallenge();
  awaitPairClaim(claim);
  armAccountWait(claim.expiresAt * 1000);
}

export function installAccountPairing() {
  byId("account-pair-add").addEventListener("click", addDevice);
  byId("account-pair-approve").addEventListener("click", () => decideAccountPairing(true));
  byId("account-pair-cancel").addEventListener("click", () => decideAccountPairing(false));
  byId("account-pair-copy").addEventListener("click", async () => {
    const offer = pairOffer;
    if (!offer || !visible()) return;
    try {
      await navigator.clipboard.writeText(offer.pairingUrl);
      if (pairOffer === offer) messageText(byId("app-account-notice"), OrvelI18n.t("Pairing link copied."));
    } catch {
      byId("account-pair-link").focus();
      byId("account-pair-link").select();
      messageText(byId("app-account-notice"), OrvelI18n.t("Copy the selected pairing link."));
    }
  });
  byId("account-pair-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const field = byId("account-pair-input");
    if (!field.checkValidity()) return;
    const text = field.value.trim();
    field.value = "";
    try {
      const { code, environment } = pairLink(text);
      previewAccountPairing(code, environment);
    } catch (error) {
      accountError(error);
    }
  });
  byId("account-pair-retry").addEventListener("click", () => pairPreview && previewAccountPairing(pairPreview.code, pairPreview.environment, true));
  byId("account-pair-close").addEventListener("click", () => {
    pairPreview = null;
    pairError("");
    renderAccountPairing();
    byId("account-pair-source").querySelector("summary")?.focus();
  });
  byId("account-pair-claim").addEventListener("submit", claimDevice);
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) {
      clearTimeout(pairTimer);
      pairTimer = 0;
    } else renderAccountPairing();
  });
}
