// A scriptable stand-in for the desktop worker, for checks of the windows:
// `spawn` runs a thread named like the worker around a `Responder` over the
// worker's own channel, so the shell cannot tell them apart.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <thread>

#include "shell/event_loop.h"
#include "worker/worker.h"
#include "base/fail.h"

namespace orvel::worker {

using desktop::Proxy;

// What the thread does with each message; it answers through the proxy and
// returns whether the worker goes on. When it does not, the thread ends and
// posts `WorkerExited`. A worker that refuses a `Shutdown` posts
// `QuitRefused` and goes on.
using Responder = std::function<bool(Message&&, const Proxy&)>;

struct ScriptedWorker {
  Sender sender;
  std::thread thread;
};

Result<ScriptedWorker> spawn(Proxy proxy, Responder responder);

// "host_info" with the platform and no capabilities, "host_ready" with {},
// anything else refused as the worker does for an operation it does not know;
// it stops at `Shutdown`.
bool default_responder(Message&& message, const Proxy& proxy);

}  // namespace orvel::worker
