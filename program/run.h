// The running instance: the GTK event loop, the desktop worker and the
// windows, run until the event-loop handler ends the loop.
#pragma once

#include <functional>

#include "shell/event_loop.h"
#include "desktop/events.h"
#include "program/startup.h"
#include "worker/worker.h"

namespace orvel::desktop {

// Sees each user event just before the handler does; the start-up probe
// times the page's first request with it.
using EventObserver = std::function<void(const UiEvent&)>;

// What the program's worker reaches: the client runtime, the event loop
// behind `proxy` and the system's time zone.
worker::Host worker_host(const Proxy& proxy);

// Answers the exit status the handler chose. Failures before the loop runs
// are written to standard error as "Orvel: " and their sentence, status 1;
// so is a worker that could not start, whose sentence stays in the main
// window until it is closed.
int run_instance(Running&& running, const EventObserver& observe = {});

}  // namespace orvel::desktop
