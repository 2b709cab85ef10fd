// The "Account and devices" and "Privacy and statistics" pages, and sharing
// one list: connecting this device through the account website, the
// account's devices, shares and assistants with their confirmed revocations,
// the statistics choice, the share dialog and the invitation card. Every
// account operation is an account command sent through the serial queue.
import { accountURL, qrImage } from "./accountlinks.js";
import { action, make } from "../dom.js";
import { accountDate } from "../format.js";
import { openSettingsAt } from "../hooks.js";
import { flushListFields } from "./lists.js";
import { loadSnapshot } from "../host/model.js";
import { errorText, messageText, requestRuntime, trackUsage } from "../host/requests.js";
import { flushDraft } from "../host/save.js";
import { accountEpoch, accountIdentity, forgetPairClaim, mcpRequest, pairClaim, pairingBusy, raiseAccountEpoch, redrawPairing, resetPairing, showPairClaim } from "../state/account.js";
import { statisticsAnswered, statisticsPreference } from "../state/settings.js";
import { lists } from "../state/workspace.js";
import { redrawLists, redrawTasks } from "../state/redraw.js";

const POLL_MS = 3000;
const LEAVING_UNSAVED = "Save your unfinished task before leaving this app.";

export let appAccount = null;
export let accountRefresh = null;
export let mcpClients = null;
let accountBusy = false;
let accountPolling = false;
let accountPollTimer = 0;
let pendingAccountUntil = 0;
let accountConfirmation = null;
let externalShareListId = null;

const byId = (id) => document.getElementById(id);

// Shows a failure in the account page's alert line; null clears it.
export function accountError(error) {
  showError(byId("app-account-error"), error);
}

function showError(line, error) {
  if (error) errorText(line, error);
  else messageText(line, "");
}

function accountNotice(key) {
  messageText(byId("app-account-notice"), key ? OrvelI18n.t(key) : "");
}

// Makes the anchor leave the page only through the system browser, once
// pending saves have landed.
export function wireAccountLink(anchor, link) {
  anchor.href = link;
  anchor.rel = "noreferrer";
  anchor.referrerPolicy = "no-referrer";
  anchor.target = "_self";
  anchor.onclick = async (event) => {
    event.preventDefault();
    if (!(await flushListFields()) || !(await flushDraft())) {
      messageText(byId("app-account-error"), OrvelI18n.t(LEAVING_UNSAVED));
      return;
    }
    requestRuntime({ op: "open_url", url: link }).catch(accountError);
  };
  return anchor;
}

export function connected() {
  return Boolean(accountIdentity) || Boolean(appAccount?.accountId && appAccount.signedIn !== false);
}

// One refresh at a time; an answer that returns after the account changed
// is dropped.
export function refreshAppAccount() {
  accountRefresh ??= (async () => {
    let epoch = accountEpoch;
    const view = await requestRuntime({ op: "account_status" });
    if (epoch !== accountEpoch) return null;
    statisticsAnswered(view);
    const before = appAccount;
    appAccount = view.signedIn === false ? null : view;
    if ((before?.accountId ?? null) !== (appAccount?.accountId ?? null)) {
      raiseAccountEpoch();
      epoch = accountEpoch;
      resetPairing();
    }
    if (appAccount) clearAccountChallenge();
    else if (view.pendingPairing && view.pendingPairing.expiresAt * 1000 > Date.now()) showPairClaim(view.pendingPairing);
    else if (pairClaim) clearAccountChallenge();
    mcpClients = null;
    renderAppAccount();
    if (appAccount?.mcpEnabled === true) {
      const answer = await requestRuntime({ op: "mcp_clients" });
      if (epoch === accountEpoch) {
        mcpClients = answer.clients ?? [];
        renderAppAccount();
      }
    }
    return appAccount;
  })().finally(() => {
    accountRefresh = null;
  });
  return accountRefresh;
}

export function accountRecord(name, detail, ...actions) {
  const item = make("li", "account-record");
  const copy = make("div", "account-record-copy");
  copy.append(make("strong", "", name), make("small", "hint", detail));
  item.append(copy, ...actions);
  return item;
}

function lastAccess(seconds) {
  const seen = accountDate(seconds);
  return seen ? OrvelI18n.t("Last access: {0}", [seen]) : "";
}

function emptyRecord(name, detail) {
  return accountRecord(OrvelI18n.t(name), OrvelI18n.t(detail));
}

function confirmButton(label, data, heading, description, confirm, command) {
  const button = action(OrvelI18n.t(label), () => confirmAccountAction(heading, description, confirm, command), "ghost");
  for (const [key, value] of Object.entries(data)) button.dataset[key] = value;
  return button;
}

// Every account control waits while an account or pairing request runs;
// pairing calls this whenever its own request starts or ends, so a control
// a render disabled meanwhile is not left so.
export function renderAccountControls() {
  const busy = accountBusy || pairingBusy;
  for (const control of byId("app-account").querySelectorAll("button, input")) control.disabled = busy;
  byId("account-check").disabled = busy || accountPolling;
  byId("app-anonymous-stats").disabled = accountBusy;
}

export function renderAppAccount() {
  const view = appAccount;
  const isConnected = connected();
  byId("app-account-summary").textContent = isConnected
    ? OrvelI18n.t("Connected as {0}.", [view?.email ?? accountIdentity?.email ?? ""])
    : OrvelI18n.t("Your lists stay on this device until you choose to connect it.");
  byId("app-account-local").hidden = isConnected;
  byId("app-account-connected").hidden = !isConnected;
  const stats = byId("app-anonymous-stats");
  stats.checked = statisticsPreference.enabled;
  byId("app-anonymous-stats-hint").textContent = OrvelI18n.t(
    statisticsPreference.pending
      ? "Saved on this device. Waiting to sync this choice with your account."
      : isConnected
        ? "This choice applies to all connected devices. No task text, searches, or audio is sent."
        : "This choice is saved on this device. No task text, searches, or audio is sent.",
  );

  const devices = view?.devices ?? [];
  byId("app-account-devices").replaceChildren(
    ...(devices.length
      ? devices.map((device) => {
          const name = device.current ? `${device.name}${OrvelI18n.t(" (this device)")}` : device.name;
          const command = device.current ? { op: "account_disconnect" } : { op: "account_revoke_device", device_id: device.id };
          return accountRecord(
            name,
            lastAccess(device.lastSeen),
            confirmButton("Disconnect", { deviceId: device.id }, OrvelI18n.t("Disconnect {0}?", [device.name]), OrvelI18n.t("This stops this device's account access. Local task copies remain. You can connect it again later."), "Disconnect device", command),
          );
        })
      : [emptyRecord("No device details yet", "Choose Refresh account to check.")]),
  );

  const shares = view?.shares ?? [];
  byId("app-account-shares").replaceChildren(
    ...(shares.length
      ? shares.map((share) => {
          const record = accountRecord(
            share.email,
            `${share.listName} · ${OrvelI18n.t(share.accepted ? "Accepted" : "Waiting for acceptance")}`,
            confirmButton("Stop sharing", { shareId: share.id }, OrvelI18n.t("Stop sharing {0}?", [share.listName]), OrvelI18n.t("{0} will lose access on all their devices. Copies they already saved cannot be erased.", [share.email]), "Stop sharing", { op: "account_revoke_share", share_id: share.id }),
          );
          if (share.devices?.length) {
            const nested = make("ul", "account-records");
            for (const device of share.devices) {
              const stop = device.revoked
                ? []
                : [confirmButton("Stop this device", { shareId: share.id, deviceId: device.id }, OrvelI18n.t("Stop {0} for this list?", [device.name]), OrvelI18n.t("This stops access to {0} on this device only. To stop {1} everywhere, stop the whole share. Saved copies remain.", [share.listName, share.email]), "Stop device access", { op: "account_revoke_share_device", share_id: share.id, device_id: device.id })];
              const stopped = device.revoked ? OrvelI18n.t(" · Access stopped") : "";
              const seen = accountDate(device.lastSeen);
              nested.append(accountRecord(device.name, seen ? OrvelI18n.t("Last access: {0}{1}", [seen, stopped]) : stopped.replace(/^\s*·\s*/, ""), ...stop));
            }
            record.append(nested);
          }
          return record;
        })
      : [emptyRecord("No external shares", "Use a list's Share button to invite somebody.")]),
  );

  byId("app-account-assistants-block").hidden = view?.mcpEnabled !== true;
  byId("app-account-assistants").replaceChildren(
    ...(mcpClients === null
      ? [emptyRecord("Assistant connections not loaded", "Choose Refresh account to check.")]
      : mcpClients.length
        ? mcpClients.map((client) =>
            accountRecord(
              client.name,
              accountDate(client.lastSeen) ? OrvelI18n.t("{0} · Last access: {1}", [client.redirectOrigin, accountDate(client.lastSeen)]) : client.redirectOrigin,
              confirmButton("Disconnect assistant", { grantId: client.id }, OrvelI18n.t("Disconnect {0}?", [client.name]), OrvelI18n.t("This stops the assistant's access to current and future lists. Copies it already saved cannot be erased."), "Disconnect assistant", { op: "mcp_revoke", grant_id: client.id }),
            ),
          )
        : [emptyRecord("No connected assistants", "Connect an assistant from its own settings.")]),
  );
  byId("account-mcp-review").hidden = !mcpRequest || view?.mcpEnabled === false;
  renderExternalShare();
  // Last, as it also sets every control's waiting state, new records included.
  redrawPairing();
}

export function confirmAccountAction(heading, description, confirm, command) {
  const dialog = byId("account-confirm");
  accountConfirmation = command;
  byId("account-confirm-heading").textContent = heading;
  byId("account-confirm-text").textContent = description;
  byId("account-confirm-action").textContent = OrvelI18n.t(confirm);
  dialog.inert = false;
  if (!dialog.open) dialog.showModal();
  dialog.querySelector("[data-close]").focus();
}

export async function changeAppAccount(command) {
  if (accountBusy || pairingBusy) return;
  accountBusy = true;
  accountError(null);
  renderAppAccount();
  const disconnect = command.op === "account_disconnect";
  try {
    if (disconnect) {
      raiseAccountEpoch();
      resetPairing();
    }
    await requestRuntime(command);
    if (disconnect) {
      appAccount = null;
      mcpClients = null;
      clearAccountChallenge();
    }
    if (disconnect || command.op.startsWith("account_revoke_share")) hideInvitation();
    loadSnapshot(await requestRuntime({ op: "snapshot" }));
    redrawLists();
    redrawTasks(null, true);
    if (command.op !== "account_preferences") await refreshAppAccount();
    accountNotice(
      disconnect
        ? "Device disconnected. Your local tasks remain here."
        : command.op === "mcp_revoke"
          ? "Assistant disconnected. Its saved copies were not erased."
          : command.op === "account_preferences"
            ? statisticsPreference.pending
              ? "Saved here. This choice will sync when you are online."
              : connected()
                ? "Statistics preference saved for all your devices."
                : "Statistics preference saved on this device."
            : "Access updated. Saved offline copies cannot be erased.",
    );
  } catch (error) {
    if (command.op === "account_preferences") errorText(byId("settings-error"), error);
    else accountError(error);
  } finally {
    accountBusy = false;
    renderAppAccount();
  }
}

export function clearAccountChallenge() {
  clearTimeout(accountPollTimer);
  accountPollTimer = 0;
  pendingAccountUntil = 0;
  forgetPairClaim();
  byId("account-connect-pending").hidden = true;
  byId("account-connect-link").removeAttribute("href");
  byId("account-connect-code").replaceChildren();
}

// A connection request or a pairing claim waits until `until` (ms).
export function armAccountWait(until) {
  pendingAccountUntil = until;
  armPoll();
}

function armPoll() {
  clearTimeout(accountPollTimer);
  accountPollTimer = setTimeout(() => pollAppAccount(false), POLL_MS);
}

async function connectDevice(event) {
  event.preventDefault();
  const form = byId("account-connect-form");
  if (accountBusy || pairingBusy || pairClaim || !form.checkValidity()) return;
  accountBusy = true;
  accountError(null);
  clearAccountChallenge();
  renderAppAccount();
  try {
    if (!(await flushListFields()) || !(await flushDraft())) {
      messageText(byId("app-account-error"), OrvelI18n.t("Save your unfinished task before connecting this device."));
      return;
    }
    const epoch = accountEpoch;
    const pending = await requestRuntime({ op: "account_connect", device_name: byId("account-device-name").value.trim() });
    if (epoch !== accountEpoch) return;
    const link = accountURL(pending.approvalUrl, "connect");
    const anchor = wireAccountLink(byId("account-connect-link"), link);
    anchor.textContent = OrvelI18n.t("Sign in and approve in your browser");
    byId("account-connect-code").replaceChildren(qrImage(link, 240, OrvelI18n.t("Approve your own device with this QR code")));
    pendingAccountUntil = pending.expiresAt * 1000;
    byId("account-connect-expiry").textContent = OrvelI18n.t("Request expires: {0}.", [accountDate(pending.expiresAt)]);
    byId("account-connect-pending").hidden = false;
    accountNotice("Request ready. Sign in using the link, or scan the code with a device you already use.");
    anchor.focus();
    armPoll();
  } catch (error) {
    accountError(error);
  } finally {
    accountBusy = false;
    renderAppAccount();
  }
}

export async function pollAppAccount(manual) {
  clearTimeout(accountPollTimer);
  if (accountPolling || !pendingAccountUntil) return;
  if (accountBusy || pairingBusy || (!manual && document.hidden)) {
    if (Date.now() < pendingAccountUntil) armPoll();
    return;
  }
  const epoch = accountEpoch;
  const claim = pairClaim;
  accountPolling = true;
  renderAppAccount();
  try {
    const answer = await requestRuntime({ op: "account_poll" });
    if (epoch !== accountEpoch) return;
    if (answer.status === "approved") {
      clearAccountChallenge();
      loadSnapshot(await requestRuntime({ op: "snapshot" }));
      redrawLists();
      redrawTasks(null, true);
      await refreshAppAccount();
      accountNotice("Device connected. Your account lists will appear as they download.");
    } else if (manual && !claim) {
      accountNotice("Not approved yet. Open the sign-in link and confirm this device, then check again.");
    }
  } catch (error) {
    if (epoch === accountEpoch && !claim) {
      clearAccountChallenge();
      accountError(error);
    } else if (epoch === accountEpoch) {
      // The claim and its code stay shown while offline.
      await refreshAppAccount().catch(() => {});
      if (epoch === accountEpoch && !document.hidden && (!pairClaim || manual))
        messageText(byId("app-account-error"), OrvelI18n.t("Pairing could not finish. Check your connection and try again. If the link expired or was cancelled, ask for a new one."));
    }
  } finally {
    accountPolling = false;
    renderAppAccount();
    if (pendingAccountUntil && Date.now() < pendingAccountUntil) armPoll();
    else if (pendingAccountUntil) {
      clearAccountChallenge();
      redrawPairing();
      messageText(byId("app-account-error"), OrvelI18n.t(claim ? "This pairing request expired. Ask the other device for a new link." : "This device request expired. Choose Connect this device to make a new one."));
    }
  }
}

async function openAccountWebsite() {
  try {
    const answer = await requestRuntime({ op: "account_open" });
    const anchor = wireAccountLink(make("a", "", OrvelI18n.t("Open account website in your browser")), accountURL(answer.url));
    byId("account-website-link").replaceChildren(anchor);
    anchor.focus();
  } catch (error) {
    accountError(error);
  }
}

// ---- Sharing one list ----

function sharingAllowed(listId) {
  return connected() && Boolean(appAccount?.lists?.some((list) => list.id === listId && list.owned && list.active));
}

export async function openExternalShare(listId) {
  const list = lists.find((candidate) => candidate.id === listId);
  if (!list) return;
  externalShareListId = listId;
  byId("external-share-description").textContent = OrvelI18n.t("Invite somebody to {0}.", [list.name]);
  byId("external-share-email").value = "";
  showError(byId("external-share-error"), null);
  renderExternalShare();
  const dialog = byId("external-share-dialog");
  dialog.inert = false;
  if (!dialog.open) dialog.showModal();
  trackUsage("clicked_share");
  try {
    await refreshAppAccount();
  } catch (error) {
    errorText(byId("external-share-error"), error);
  }
  renderExternalShare();
  const email = byId("external-share-email");
  if (!email.disabled) email.focus();
}

export function renderExternalShare() {
  const allowed = externalShareListId !== null && sharingAllowed(externalShareListId);
  byId("external-share-email").disabled = !allowed;
  byId("external-share-send").disabled = !allowed;
  byId("external-share-requirement").textContent = OrvelI18n.t(
    !connected()
      ? "Connect your own device to your account first. Your local lists will stay here."
      : !allowed
        ? "Only the list's owner can invite other people. Wait for account sync, or ask the owner."
        : "You can stop this person's access later in Account.",
  );
}

async function sendExternalShare(event) {
  event.preventDefault();
  const form = byId("external-share-form");
  const send = byId("external-share-send");
  if (send.disabled || !form.checkValidity()) return;
  const listId = externalShareListId;
  const email = byId("external-share-email").value.trim();
  const epoch = accountEpoch;
  send.disabled = true;
  showError(byId("external-share-error"), null);
  try {
    if (!(await flushListFields())) {
      messageText(byId("external-share-error"), OrvelI18n.t("Save the list name before sending its invitation."));
      return;
    }
    const invitation = await requestRuntime({ op: "account_share", list_id: listId, email });
    const dialog = byId("external-share-dialog");
    if (epoch !== accountEpoch || externalShareListId !== listId || !dialog.open) return;
    accountURL(invitation.invitationUrl, "share");
    dialog.close();
    showInvitation(listId, email, invitation);
    refreshAppAccount().catch(accountError);
  } catch (error) {
    errorText(byId("external-share-error"), error);
  } finally {
    renderExternalShare();
  }
}

export function showInvitation(listId, email, invitation) {
  const list = lists.find((candidate) => candidate.id === listId);
  if (!list) return;
  const link = accountURL(invitation.invitationUrl, "share");
  const card = byId("pairing-card");
  card.style.setProperty("--list-colour", list.colour);
  byId("pairing-heading").textContent = OrvelI18n.t("Invitation sent for {0}", [list.name]);
  const field = make("input");
  field.id = "pairing-link";
  field.readOnly = true;
  field.value = link;
  field.dir = "ltr";
  const label = make("label", "field");
  label.append(make("span", "", OrvelI18n.t("Invitation")), field);
  const copyLink = action(OrvelI18n.t("Copy link"), async () => {
    try {
      await navigator.clipboard.writeText(link);
      messageText(byId("pairing-notice"), OrvelI18n.t("Invitation copied. Share it privately."));
    } catch {
      field.focus();
      field.select();
      messageText(byId("pairing-notice"), OrvelI18n.t("Copy the selected invitation."));
    }
  }, "ghost");
  const send = action(OrvelI18n.t("Send to recipient"), () => requestRuntime({ op: "share", text: link }).catch((error) => errorText(byId("pairing-notice"), error)), "ghost");
  const qr = make("div", "pairing-qr");
  qr.append(qrImage(link, 560, OrvelI18n.t("Private invitation QR code for {0}", [list.name])));
  byId("pairing-content").replaceChildren(
    label,
    make("p", "muted", OrvelI18n.t("Email sent to {0}. This private link gives access to this list only. Send it only to that person.", [email])),
    qr,
    make("p", "muted", OrvelI18n.t("The email invitation lasts seven days. You can stop sharing at any time in Account.")),
    copyLink,
    send,
  );
  byId("pairing-notice").textContent = "";
  card.inert = false;
  if (!card.open) card.showModal();
}

export function hideInvitation() {
  const card = byId("pairing-card");
  if (card.open) card.close();
}

function invitationClosed() {
  redrawLists();
  const card = byId("pairing-card");
  // Wiped only once fully closed, so a quick reopen is never blanked.
  Promise.all(card.getAnimations({ subtree: true }).map((animation) => animation.finished.catch(() => {}))).then(() => {
    if (card.open) return;
    byId("pairing-content").replaceChildren();
    byId("pairing-notice").textContent = "";
  });
}

// The invitation panel of the Lists page: it swaps places with the list
// overview; its link is checked here and opened on the account website.
export function showListJoin(show, focus = false) {
  const panel = byId("join-list");
  const changed = panel.hidden === show;
  panel.hidden = !show;
  byId("list-manager").hidden = show;
  for (const id of ["create-list", "open-join-list"]) byId(id).hidden = show;
  byId("open-join-list").setAttribute("aria-expanded", String(show));
  if (changed) hideInvitation();
  if (focus) (show ? byId("join-link") : byId("open-join-list")).focus();
}

function reviewInvitation(event) {
  event.preventDefault();
  const area = byId("invitation-continue");
  area.replaceChildren();
  const field = byId("join-link");
  try {
    const link = accountURL(field.value.trim(), "share");
    const anchor = wireAccountLink(make("a", "", OrvelI18n.t("Review this invitation in this window")), link);
    field.value = "";
    area.append(anchor);
    anchor.focus();
  } catch (error) {
    errorText(byId("sheet-notice"), error);
  }
}

export function installAccount() {
  byId("open-join-list").addEventListener("click", () => showListJoin(true, true));
  byId("close-join-list").addEventListener("click", () => showListJoin(false, true));
  byId("join-list").addEventListener("submit", reviewInvitation);
  byId("paste-join-link").addEventListener("click", async () => {
    try {
      byId("join-link").value = await navigator.clipboard.readText();
    } catch {
      byId("join-link").focus();
      messageText(byId("sheet-notice"), OrvelI18n.t("Paste the invitation into this field."));
    }
  });
  globalThis.openListSharing = openExternalShare;
  byId("account-connect-form").addEventListener("submit", connectDevice);
  byId("account-check").addEventListener("click", () => pollAppAccount(true));
  byId("account-refresh").addEventListener("click", () => refreshAppAccount().catch(accountError));
  byId("account-website").addEventListener("click", openAccountWebsite);
  byId("account-disconnect").addEventListener("click", () =>
    confirmAccountAction(OrvelI18n.t("Disconnect this device?"), OrvelI18n.t("This stops this device's account access. Local tasks remain here. Other devices stay connected."), "Disconnect device", { op: "account_disconnect" }),
  );
  byId("account-confirm-action").addEventListener("click", () => {
    const command = accountConfirmation;
    byId("account-confirm").close();
    if (command) changeAppAccount(command);
  });
  byId("account-confirm").addEventListener("close", () => {
    accountConfirmation = null;
  });
  byId("app-anonymous-stats").addEventListener("change", (event) => changeAppAccount({ op: "account_preferences", anonymous_stats: event.target.checked }));
  byId("external-share-form").addEventListener("submit", sendExternalShare);
  byId("external-share-settings").addEventListener("click", () => {
    byId("external-share-dialog").close();
    openSettingsAt("account");
  });
  byId("pairing-card").addEventListener("close", invitationClosed);
  addEventListener("focus", () => {
    if (pendingAccountUntil) pollAppAccount(false);
  });
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden && pendingAccountUntil) pollAppAccount(false);
  });
}
