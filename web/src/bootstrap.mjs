// Start-up: the handshake with the host. Nothing of the interface runs before
// it has a workspace snapshot, so this module alone loads the interface script.
// It is bundled into the classic script that opens the document's body: it
// asks for host_info before the skeleton and the page's other scripts are
// read, and goes on once they have run, before the first frame (a deferred
// module would wait behind the skeleton's first style, layout and paint).

import { followAppearance, hostAppearance } from "./appearance.mjs";

const BUFFERED_EVENTS = [
  "orvel:snapshot",
  "orvel:sync",
  "orvel:voice",
  "orvel:entry",
  "orvel:entry-request",
  "orvel:dictate-request",
  "orvel:invite",
  "orvel:pair-request",
  "orvel:open-task",
  "orvel:undo-request",
  "orvel:feedback-request",
  "orvel:accessibility",
  "orvel:keyboard",
  "orvel:error",
  "orvel:closing",
];
// Only the newest detail of these matters, so one of each is replayed.
const STATE_EVENTS = new Set(["orvel:snapshot", "orvel:sync", "orvel:accessibility"]);
const DESKTOP_PLATFORMS = new Set(["macos", "windows", "linux"]);
const STORAGE_KEY = "orvel.locale";

// A classic script knows its own address only while it runs.
const INTERFACE_SCRIPT = new URL("./ui.js", document.currentScript.src).href;

const latest = new Map();
const pending = [];

function buffer(event) {
  if (STATE_EVENTS.has(event.type)) latest.set(event.type, event.detail);
  else pending.push([event.type, event.detail]);
}

function stopBuffering() {
  for (const name of BUFFERED_EVENTS) removeEventListener(name, buffer);
}

function raise(name, detail) {
  dispatchEvent(new CustomEvent(name, { detail }));
}

class StartupError extends Error {
  constructor(message, { unsupported = false } = {}) {
    super(message);
    this.name = "StartupError";
    this.unsupported = unsupported;
  }
}

function explicitLocale() {
  const segment = location.pathname.split("/")[1];
  if (segment && OrvelI18n.normalise(segment)) return true;
  try {
    const stored = localStorage.getItem(STORAGE_KEY);
    return stored !== null && OrvelI18n.normalise(stored) !== null;
  } catch {
    return false;
  }
}

function loadInterface() {
  return new Promise((resolve, reject) => {
    const script = document.createElement("script");
    script.src = INTERFACE_SCRIPT;
    script.addEventListener("load", resolve, { once: true });
    script.addEventListener("error", () => reject(new StartupError("The application interface could not be loaded. Reload to try again.")), {
      once: true,
    });
    document.body.append(script);
  });
}

function setBusy(busy) {
  document.body.inert = busy;
  if (busy) document.body.setAttribute("aria-busy", "true");
  else document.body.removeAttribute("aria-busy");
}

// The host's first answer reads nothing of the page, so it is asked for first
// and travels while the page's style pass and its other scripts run. The
// start awaits it; a start that failed earlier has nothing to do with it.
function askHostInfo() {
  const answer = new Promise((resolve) => resolve(globalThis.orvelHost.request({ op: "host_info" })));
  answer.catch(() => {});
  return answer;
}

// The page's other scripts follow this one in the document, so they have all
// run once it is parsed.
function documentParsed() {
  if (document.readyState !== "loading") return Promise.resolve();
  return new Promise((resolve) => document.addEventListener("DOMContentLoaded", resolve, { once: true }));
}

async function start(hostInfoAnswer) {
  await documentParsed();
  await OrvelI18n.ready;
  if (typeof HTMLElement.prototype.showPopover !== "function" || typeof HTMLDialogElement?.prototype.showModal !== "function") {
    throw new StartupError("Update your browser or system WebView to use Orvel. Your saved data has not been changed.", {
      unsupported: true,
    });
  }
  const host = globalThis.orvelHost;
  const hostInfo = await hostInfoAnswer;
  hostAppearance(hostInfo?.appearance);
  const desktop = DESKTOP_PLATFORMS.has(hostInfo?.platform);
  const localeExplicit = explicitLocale();
  // Without a choice made in the page, the page follows the native language.
  if (desktop && !localeExplicit && OrvelI18n.normalise(hostInfo.locale)) OrvelI18n.setLocale(hostInfo.locale, false);

  let snapshot = await host.request({ op: "snapshot" });
  const timezone = new Intl.DateTimeFormat().resolvedOptions().timeZone;
  if (timezone && timezone !== snapshot?.timezone) snapshot = await host.request({ op: "timezone", timezone });
  globalThis.orvelBootstrap = { snapshot, hostInfo };

  await loadInterface();
  if (globalThis.orvelUIReady !== true) {
    throw new StartupError("The application interface could not start. Your saved data has not been changed.");
  }

  stopBuffering();
  for (const [name, detail] of latest) raise(name, detail);
  for (const [name, detail] of pending) raise(name, detail);
  setBusy(false);

  const readyAnswer = host.request(desktop ? { op: "host_ready", locale: OrvelI18n.locale, localeExplicit } : { op: "host_ready" });
  // A large workspace's first snapshot carried the visible list's tasks
  // alone. The rest is asked for at once: the host answers it in full, as it
  // takes the page as ready first. The interface takes it in once ready.
  if (snapshot?.tasksFollow === true) {
    const rest = host.request({ op: "snapshot" });
    rest.catch(() => {});
    globalThis.orvelBootstrap.rest = rest;
  }
  const ready = await readyAnswer;
  raise("orvel:ready", { privatePairLaunch: hostInfo?.privatePairLaunch === true || ready?.privatePairLaunch === true });
}

function text(key) {
  return globalThis.OrvelI18n ? OrvelI18n.t(key) : key;
}

function element(tag, key, properties = {}) {
  const node = Object.assign(document.createElement(tag), properties);
  node.dataset.i18n = key;
  node.textContent = text(key);
  return node;
}

function showStartupError(error) {
  stopBuffering();
  setBusy(false);
  for (const region of [document.querySelector("main.app"), document.getElementById("entry-position"), document.getElementById("search-panel")]) {
    if (region) region.inert = true;
  }
  console.warn("Orvel could not start", error);

  const section = Object.assign(document.createElement("section"), { id: "startup-error", className: "app stack" });
  section.setAttribute("role", "alert");
  const message = element(
    "p",
    error?.unsupported
      ? "Update your browser or your device’s system software, then open Orvel again."
      : "Orvel could not open your tasks. Try reloading. If it still cannot open, follow the help guide. Do not clear your saved data.",
  );
  const reload = element("button", "Reload Orvel", { type: "button", className: "primary" });
  reload.addEventListener("click", () => location.reload());
  const help = element("a", "Help opening Orvel", { target: "_blank", rel: "noopener", className: "button-link" });
  if (globalThis.OrvelI18n) help.href = OrvelI18n.help("saving");
  const dismiss = element("button", "Dismiss", { type: "button", className: "ghost" });
  dismiss.addEventListener("click", () => {
    message.hidden = true;
    dismiss.hidden = true;
    section.removeAttribute("role");
    reload.focus();
  });
  const actions = Object.assign(document.createElement("div"), { className: "startup-actions" });
  actions.append(reload, help, dismiss);
  section.append(message, actions);
  document.body.prepend(section);
}

const hostInfoAnswer = askHostInfo();
followAppearance();
for (const name of BUFFERED_EVENTS) addEventListener(name, buffer);
setBusy(true);
start(hostInfoAnswer).catch(showStartupError);
