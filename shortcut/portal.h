// One desktop portal GlobalShortcuts session on a thread of its own,
// "orvel-global-shortcut", with its own main context and bus connection. It
// talks back only by posting events tagged with its generation, and ends
// when its `CancelSender` is dropped, the compositor ends it or the bus
// connection goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/fail.h"
#include "shortcut/chord.h"
#include "shortcut/events.h"

namespace orvel::shortcuts {

// The long waits of a session; tests shorten them.
struct PortalTimings {
  std::chrono::milliseconds connect{15'000};  // reaching the portal
  std::chrono::milliseconds bind{180'000};    // the person's answer to the binding
};

// The shortcut a session binds.
struct PortalShortcut {
  std::string id;           // shortcut_id of the chord
  std::string trigger;      // the chord's portal trigger, as a proposal
  std::string description;  // shown by the compositor
};

// "quick-add-" and the chord's id word as eight lower-case hex digits.
std::string shortcut_id(const Chord& chord);

struct SessionInput {
  Proxy proxy;
  std::uint64_t generation = 0;
  std::optional<PortalShortcut> shortcut;  // none: only check the portal
  PortalTimings timings;
};

// The sending end of a session's one-shot cancel channel: dropping it ends
// the session, which then posts nothing more.
class CancelSender {
 public:
  CancelSender();
  ~CancelSender();
  CancelSender(CancelSender&& other) noexcept;
  CancelSender& operator=(CancelSender&& other) noexcept;
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;

  struct Channel;

 private:
  friend Result<void> start_session(SessionInput input, const CancelSender& cancel);
  std::shared_ptr<Channel> channel_;
};

// Starts the session's thread (not joined). Fails only when the thread
// cannot start; every later outcome is posted.
Result<void> start_session(SessionInput input, const CancelSender& cancel);

}  // namespace orvel::shortcuts
