// The desktop notification of one due reminder, ready for the desktop
// notification service. Pure: the caller sends it and maps the action it
// gets back ("default", "complete" or "later").
#ifndef ORVEL_RUNTIME_NOTIFICATIONS_H_
#define ORVEL_RUNTIME_NOTIFICATIONS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/records.h"

namespace orvel::notifications {

inline constexpr std::string_view kApplicationName = "Orvel";

struct Notification {
  std::string application;
  std::string summary;
  std::string body;
  // (key, label) in the order shown.
  std::vector<std::pair<std::string, std::string>> actions;
  // Milliseconds; 0 keeps it until the person acts on it.
  std::int32_t expire_timeout = 0;

  bool operator==(const Notification&) const = default;
};

// The reminder's title as the summary, the texts (in the interface
// language) as given; nothing is checked or substituted.
Notification notification(const Reminder& reminder, std::string_view body, std::string_view open_label,
                          std::string_view complete_label, std::string_view later_label);

}  // namespace orvel::notifications

#endif  // ORVEL_RUNTIME_NOTIFICATIONS_H_
