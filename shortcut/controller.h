// The global quick-entry shortcut of the whole process: the preference file,
// the backend (X11 key grabs in a confirmed X11 session, the desktop portal's
// GlobalShortcuts service everywhere else), the live registration and at most
// one portal request in flight, reported to every window as the status record.
//
// The shell creates one right after the main window and uses it on the main
// thread only. It never blocks: portal work runs on session threads and comes
// back as events through the `Proxy` (see events.h for how each maps to a
// shell event).
//
// Wiring in the shell:
//   - start-up: `Controller::create(workspace, proxy, options)`. A
//     preference file it cannot trust is left as it is and the shortcut
//     starts off; `refused()` then holds the file's sentence, which the shell
//     shows in the main window and writes to standard error, and the status
//     carries it as "preferenceError" until a new choice is saved.
//   - "quick_add_shortcut": reply `status()`.
//   - "set_quick_add_shortcut": while quitting answer `messages::quitting`;
//     else `set(command, route)`: a status is the reply, none means the
//     reply comes later as a `Reply` event, an error is the error reply.
//   - host_info replies holding "capabilities": add "quickAddShortcut"
//     `status()` and capabilities.globalQuickAdd `available()`.
//   - a window whose page became ready: raise kStatusEvent with `status()`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/json.h"
#include "base/fail.h"
#include "shortcut/chord.h"
#include "shortcut/events.h"
#include "shortcut/key_grab.h"
#include "shortcut/portal.h"

namespace orvel::shortcuts {

inline constexpr std::uint32_t kMaxRegistrations = 49151;

// What the backend choice reads of the session.
struct DesktopSession {
  bool wayland_display = false;  // the default GDK display is a Wayland display
  std::optional<std::string> wayland_env;       // WAYLAND_DISPLAY
  std::optional<std::string> session_type_env;  // XDG_SESSION_TYPE
  // The current process's environment.
  static DesktopSession from_environment(bool wayland_display);
};

// X11 only when the display is not Wayland, WAYLAND_DISPLAY is unset or
// empty and XDG_SESSION_TYPE is "x11" in any case; no XWayland fallback.
bool use_portal(const DesktopSession& session);

struct Options {
  DesktopSession session;
  std::string x_display;  // for the key-grab service; empty: $DISPLAY
  PortalTimings timings;
  // The shortcut's description for the compositor in the interface language,
  // read each time a binding is requested.
  std::function<std::string()> description;
};

// A live key grab. Dropping it releases the grab; a failure to release is
// broadcast as "orvel:error".
class NativeBinding {
 public:
  NativeBinding(Proxy proxy, std::shared_ptr<KeyGrabService> manager, GrabRequest hot_key);
  ~NativeBinding();
  NativeBinding(const NativeBinding&) = delete;
  NativeBinding& operator=(const NativeBinding&) = delete;
  const GrabRequest& hot_key() const { return hot_key_; }

 private:
  Proxy proxy_;
  std::shared_ptr<KeyGrabService> manager_;
  GrabRequest hot_key_;
};

struct PortalBinding {
  std::string trigger;
  std::uint64_t generation = 0;
  CancelSender cancel;
};

struct PortalPending {
  std::optional<Chord> chord;  // none: the start-up check
  std::optional<ReplyRoute> reply_to;
  std::uint64_t generation = 0;
  CancelSender cancel;
};

class Controller {
 public:
  static Result<Controller> create(const std::filesystem::path& workspace, Proxy proxy, Options options = {});

  Controller(Controller&&) = default;
  Controller& operator=(Controller&&) = default;

  json::Value status() const;
  bool available() const { return available_; }
  // Why the preference file was not read at start-up, until a choice is saved.
  const std::optional<std::string>& refused() const { return refused_; }
  // The live registration of either backend.
  // A portal binding is not live while its portal is away.
  bool registered() const { return portal_ ? binding_ && !binding_->trigger.empty() : native_ != nullptr; }
  // Whether a press with `id` is the live key grab's.
  bool accepts_hot_key(std::uint32_t id) const { return native_ && native_->hot_key().id == id; }
  // Whether a portal activation of `generation` is the live binding's.
  bool accepts_activation(std::uint64_t generation) const {
    return binding_ && binding_->generation == generation;
  }

  // The status now, none when the answer comes later as a `Reply` event, or
  // the error reply.
  Result<std::optional<json::Value>> set(const json::Value& command, const ReplyRoute& route);

  void prepared(PortalPrepared result, bool quitting);
  void portal_changed(std::uint64_t generation, std::string trigger);
  // True when it ended the live binding.
  bool portal_stopped(std::uint64_t generation, std::string message);

  const std::filesystem::path& path() const { return path_; }

 private:
  friend struct ControllerPeer;  // tests reach the registration count
  Controller() = default;
  Result<void> replace_native(const std::optional<Chord>& chord, bool save);
  Result<void> prepare_portal(const std::optional<Chord>& chord, std::optional<ReplyRoute> reply_to);
  void broadcast();

  Proxy proxy_;
  std::filesystem::path path_;
  std::optional<Chord> chord_;
  std::optional<std::string> error_;
  std::optional<std::string> refused_;
  bool portal_ = false;
  bool available_ = false;
  PortalTimings timings_;
  std::function<std::string()> description_;
  std::shared_ptr<KeyGrabService> manager_;
  std::unique_ptr<NativeBinding> native_;
  std::uint32_t registrations_ = 0;
  bool taken_ = false;  // the last grab was refused: another client holds the keys
  std::optional<PortalBinding> binding_;
  std::optional<PortalPending> pending_;
  std::uint64_t generation_ = 0;
};

}  // namespace orvel::shortcuts
