// Settings → Reminders and sounds on the desktop: whether Orvel keeps
// running for reminders with its window closed, whether it starts at login
// and what the desktop answered about that, and a way to quit when no
// window is left to close.

import { nativeSurfaceError } from "../host/native.js";
import { bootstrap, callRuntime, requestRuntime, userError } from "../host/requests.js";

const LOGIN_STATUS = {
  allowed: "Orvel starts when you log in.",
  refused: "The desktop refused to start Orvel when you log in.",
  unavailable: "Starting when you log in is unavailable on this desktop.",
};

let background = null;
const element = (id) => document.getElementById(id);

export function renderBackground(answer) {
  if (answer && typeof answer === "object") background = { ...background, ...answer };
  const shown = bootstrap?.hostInfo?.capabilities?.notifications === true && background !== null;
  element("background-settings").hidden = !shown;
  if (!shown) return;
  const remindersOn = background.remindersOn === true;
  for (const [id, key] of [["keep-running", "keepRunning"], ["start-at-login", "startAtLogin"]]) {
    const box = element(id);
    box.checked = background[key] === true;
    // Both follow the reminder switch: without reminders neither applies.
    box.disabled = !remindersOn;
  }
  const status = remindersOn && background.startAtLogin === true ? LOGIN_STATUS[background.login] : undefined;
  element("login-status").textContent = status ? OrvelI18n.t(status) : "";
  element("login-status").hidden = !status;
}

export function loadBackground() {
  if (bootstrap?.hostInfo?.capabilities?.notifications !== true) return;
  callRuntime({ op: "background" }).then(renderBackground, () => {});
}

async function choose(field, box) {
  try {
    renderBackground(await requestRuntime({ op: "background", [field]: box.checked }));
  } catch (error) {
    box.checked = !box.checked;
    nativeSurfaceError(userError(error, "settings"));
  }
}

export function installBackground() {
  addEventListener("orvel:background", (event) => renderBackground(event.detail));
  element("keep-running").addEventListener("change", (event) => choose("keep_running", event.target));
  element("start-at-login").addEventListener("change", (event) => choose("start_at_login", event.target));
  element("quit-app").addEventListener("click", () => requestRuntime({ op: "host_quit" }).catch(nativeSurfaceError));
}
