// The account this device is signed in to and the service it talks to, as the
// last snapshot said; an assistant's request under review and a device
// pairing under way. Written only through the functions below.

import { request } from "./signals.js";

export let serviceEnvironment = null;
// Whether the native side runs in development, where the local development
// server's links are trusted too; this desktop's workspace never says so.
export let development = false;
export let accountIdentity = null;
export let accountEpoch = 0;

// The assistant's request the consent dialog reviews, or null.
export let mcpRequest = null;

// Whether a pairing request is on its way, and the claim this device waits
// on ({expiresAt, matchCode}) or null.
export let pairingBusy = false;
export let pairClaim = null;

export function reviewMcpRequest(review) {
  mcpRequest = review;
}

export function endMcpReview() {
  mcpRequest = null;
}

export function pairingStarted() {
  pairingBusy = true;
}

export function pairingEnded() {
  pairingBusy = false;
}

export function awaitPairClaim(claim) {
  pairClaim = { expiresAt: claim.expiresAt, matchCode: claim.matchCode };
}

export function forgetPairClaim() {
  pairClaim = null;
}

// The account page asks the pairing views to draw, to start over, or to
// wait on the claim the account reports.
export const pairingView = request();
export const redrawPairing = pairingView.ask;
export const pairingReset = request();
export const resetPairing = pairingReset.ask;
export const pairingClaim = request();
export const showPairClaim = pairingClaim.ask;

// A disconnect starts a new epoch before it is sent, so that nothing still
// in flight for the old account lands.
export function raiseAccountEpoch() {
  accountEpoch += 1;
}

// Takes in a snapshot's account, environment and development flag; true when
// the account or the environment changed.
export function takeAccount(snapshot) {
  if (Object.hasOwn(snapshot, "development")) development = snapshot.development === true;
  const environmentChanged = Object.hasOwn(snapshot, "environment") && snapshot.environment !== serviceEnvironment;
  if (!environmentChanged && !Object.hasOwn(snapshot, "account")) return false;
  const identity = snapshot.account ?? null;
  const changed = environmentChanged || identity?.id !== accountIdentity?.id || identity?.deviceId !== accountIdentity?.deviceId;
  if (Object.hasOwn(snapshot, "environment")) serviceEnvironment = snapshot.environment;
  if (changed) accountEpoch += 1;
  accountIdentity = identity;
  return changed;
}
