// What the shortcut controller and its backends hand to the shell: the
// events they post to the main thread, and the route of a view request that
// waits for a deferred answer.
//
// The shell gives the controller one `Proxy`; it must be callable from any
// thread (the key-grab service and portal sessions post from their own) and
// quietly drop events once the event loop has ended. The shell carries each
// `Event` to the main thread as it is and answers it there:
//   HotKey          -> present quick entry when
//                      `Controller::accepts_hot_key(id)` and not quitting.
//   PortalPrepared  -> `Controller::prepared(event, quitting)`.
//   PortalActivated -> present quick entry with the token when
//                      `Controller::accepts_activation(generation)` and not
//                      quitting.
//   PortalStopped   -> `Controller::portal_stopped`; on true show the main
//                      window unless quitting.
//   PortalChanged   -> `Controller::portal_changed`; an empty trigger means
//                      the portal has gone and the session binds again
//                      once it is back (then with the new trigger).
//   Broadcast       -> the event to every ready window.
//   Reply           -> the reply with the status as success to `route`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "records/json.h"

namespace orvel::shortcuts {

// The view request waiting for an answer: the fields of the shell's reply
// besides the result. `window` is the window kind's name ("main",
// "quick-add", "panel").
struct ReplyRoute {
  std::string page;
  std::uint64_t request = 0;
  std::string window;
  bool operator==(const ReplyRoute&) const = default;
};

// The first result of a portal session.
struct PortalPrepared {
  struct Available {};
  struct Granted {
    std::string trigger;  // as the compositor describes it
  };
  struct Failed {
    std::string message;
  };
  std::variant<Available, Granted, Failed> result;
  std::uint64_t generation = 0;
  bool available = false;  // whether the portal answered
};

struct HotKey {
  std::uint32_t id = 0;
};
struct PortalActivated {
  std::uint64_t generation = 0;
  std::optional<std::string> activation_token;
};
struct PortalStopped {
  std::uint64_t generation = 0;
  std::string message;
};
struct PortalChanged {
  std::uint64_t generation = 0;
  std::string trigger;
};
struct Broadcast {
  std::string_view name;  // an "orvel:" event name, static text
  json::Value detail;
};
struct Reply {
  ReplyRoute route;
  json::Value status;
};

// A class rather than an alias so that the loop's own event can name it
// without knowing its kinds.
struct Event : std::variant<HotKey, PortalPrepared, PortalActivated, PortalStopped, PortalChanged, Broadcast, Reply> {
  using variant::variant;
};

using Proxy = std::function<void(Event)>;

inline constexpr std::string_view kStatusEvent = "orvel:quick-add-shortcut";
inline constexpr std::string_view kErrorEvent = "orvel:error";

}  // namespace orvel::shortcuts
