// The account this device is signed in to and the service it talks to, as the
// last snapshot said. Written only through the functions below.

export let serviceEnvironment = null;
// Whether the native side runs in development, where the local development
// server's links are trusted too; this desktop's workspace never says so.
export let development = false;
export let accountIdentity = null;
export let accountEpoch = 0;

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
