// A stand-in page: reports ready, learns its role, answers the shell's close
// request and keeps a log the window checks read back.
"use strict";
window.fixture = { log: [], replies: [], events: [], role: null, refuseClose: false, closeDelay: 0 };

function note(kind, value) {
  window.fixture.log.push({ kind, value });
}

for (const name of ["orvel:activated", "orvel:closing", "orvel:error", "orvel:quick-add",
                    "orvel:open-panel", "orvel:panel-placement", "orvel:panel-closed",
                    "orvel:quick-add-shortcut", "orvel:snapshot", "orvel:sync"]) {
  window.addEventListener(name, (event) => {
    window.fixture.events.push({ name, detail: event.detail });
    if (name === "orvel:closing") {
      const op = window.fixture.refuseClose ? "host_close_failed" : "host_close";
      setTimeout(() => {
        orvelHost.request({ op }).then((data) => note(op, data), (error) => note(op, String(error.message)));
      }, window.fixture.closeDelay);
    }
  });
}

async function start() {
  if (typeof orvelHost !== "object") {
    note("no-bridge", true);
    return;
  }
  try {
    note("host_ready", await orvelHost.request({ op: "host_ready" }));
    const info = await orvelHost.request({ op: "host_info" });
    window.fixture.role = info.presentation;
    document.body.className = info.presentation;
    document.getElementById("role").textContent = "Orvel " + info.presentation;
    note("host_info", info);
  } catch (error) {
    note("failed", String(error.message));
  }
}

// Sends one request and records what came back.
window.fixture.send = function (command) {
  return orvelHost.request(command).then(
    (data) => { window.fixture.replies.push({ ok: true, data }); },
    (error) => { window.fixture.replies.push({ ok: false, error: String(error.message) }); });
};

start();
