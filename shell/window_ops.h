// The page requests the shell answers itself on the main thread, because
// they act on the windows; every other request goes to the worker.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/events.h"
#include "records/json.h"
#include "base/fail.h"

namespace orvel::desktop {

class Shell;
class SurfaceWindow;

namespace window_ops {

// One request from a window's page. Each operation answers it itself,
// through `reply`, or hands it on.
struct Call {
  Shell& shell;
  SurfaceWindow& window;
  const RequestSource& source;
  const json::Value& command;
  void reply(const Result<json::Value>& result) const;
};

using Op = void (*)(const Call&);

// The operation named `op`, or none for a request of the worker's.
Op find(std::string_view op);

}  // namespace window_ops

}  // namespace orvel::desktop
