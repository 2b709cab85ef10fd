// The running instance: the GTK event loop, the desktop worker and the
// windows, run until the event-loop handler ends the loop.
#pragma once

#include "desktop/startup.h"

namespace orvel::desktop {

// Answers the exit status the handler chose. Failures before the loop runs
// are written to standard error as "Orvel: " and their sentence, status 1.
int run_instance(Running&& running);

}  // namespace orvel::desktop
