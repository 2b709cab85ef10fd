// Desktop notifications, as the runtime builds them, shown through the
// session bus service org.freedesktop.Notifications (GIO's D-Bus client).
//
// `show` blocks its thread for as long as the notification stays open, so
// each reminder runs it on a thread of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/notifications.h"
#include "base/fail.h"

namespace orvel::notifications {

// The person's first answer to a notification.
struct Answer {
  enum class Kind { default_action, action, closed };
  Kind kind = Kind::closed;
  std::string key;          // the action's key, for `action`
  std::uint32_t reason = 0;  // the service's close reason, for `closed`
  bool operator==(const Answer&) const = default;
};

// Shows the notification, calls `shown`, waits for its first answer or its
// end and calls `answered` once with it (not when the wait itself fails).
// Fails, without calling either, when the service refuses it or cannot be
// reached.
Result<void> show(const Notification& notification, const std::function<void()>& shown,
                                      const std::function<void(const Answer&)>& answered);

// Shows a notification without waiting for any answer.
Result<void> post(const Notification& notification);

}  // namespace orvel::notifications
