// Settings → Appearance on the desktop: follow the system, or always light
// or dark. The host keeps the choice and answers every window with the
// resulting "orvel:appearance", so the page only shows and sends it.

import { nativeSurfaceError } from "../host/native.js";
import { bootstrap, callRuntime, requestRuntime, userError } from "../host/requests.js";

const element = (id) => document.getElementById(id);

// The host's last answer: by the change event the radio already shows the
// new choice, so a refused one is put back from here.
let shown;

function renderChoice(answer) {
  shown = answer?.choice;
  for (const radio of element("appearance-choice").querySelectorAll("input[name=appearance]")) radio.checked = radio.value === shown;
}

async function choose(radio) {
  const before = shown;
  try {
    renderChoice(await requestRuntime({ op: "appearance", choice: radio.value }));
  } catch (error) {
    renderChoice({ choice: before });
    nativeSurfaceError(userError(error, "settings"));
  }
}

export function installAppearanceChoice() {
  const offered = bootstrap?.hostInfo?.capabilities?.appearance === true;
  element("appearance-entry").hidden = !offered;
  if (!offered) return;
  // After the handshake, which keeps its order of requests.
  addEventListener("orvel:ready", () => callRuntime({ op: "appearance" }).then(renderChoice, () => {}), { once: true });
  element("appearance-choice").addEventListener("change", (event) => {
    if (event.target.name === "appearance") choose(event.target);
  });
}
