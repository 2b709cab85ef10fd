/*
 * Fills a notification value from a reminder and the caller's ready texts, without sending it or
 * keeping any state.
 */
#include "runtime/notifications.h"

namespace orvel::notifications {

Notification notification(const Reminder& reminder, std::string_view body, std::string_view open_label,
                          std::string_view complete_label, std::string_view later_label) {
  // expire_timeout is left at its default of 0.
  Notification n;
  n.application = kApplicationName;
  n.summary = reminder.title;
  n.body = body;
  n.actions = {{"default", std::string(open_label)},
               {"complete", std::string(complete_label)},
               {"later", std::string(later_label)}};
  return n;
}

}  // namespace orvel::notifications
