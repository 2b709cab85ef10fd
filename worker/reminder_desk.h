// Reminder notifications: one due reminder at a time, spaced a minute
// apart, each shown on a thread of its own, and the person's answer to it.
// The desk owns the reminder switch and the receipts of the notifications
// still out; the settings file stores them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "records/json.h"
#include "records/records.h"
#include "worker/channel.h"
#include "worker/desktop_settings.h"
#include "worker/notifications.h"
#include "worker/reach.h"
#include "base/fail.h"

namespace orvel::worker {

using ShowNotification =
    std::function<Result<void>(const notifications::Notification&, const std::function<void()>&,
                                                    const std::function<void(const notifications::Answer&)>&)>;
using PostNotification = std::function<Result<void>(const notifications::Notification&)>;

class ReminderDesk {
 public:
  // Takes its fields from the settings read at start-up.
  ReminderDesk(const Settings& settings, Sender self, ShowNotification show, PostNotification post, Clock clock);
  // Its fields into the record about to be saved.
  void write(Settings& settings) const;

  // A native state's reminder plan asked again without the reminders still
  // out, when the runtime planned one of them anew.
  Result<json::Value> filter_plan(json::Value state, const Reach& reach) const;
  // Drops the receipts a new snapshot no longer backs; true when any went.
  bool prune(const SnapshotCache& cache);

  // The tick's step: shows the next due reminder of the plan.
  void step(Reach& reach);
  void shown(ReminderShown&& shown, Reach& reach);
  // True when the answer was taken and queued activations should go out.
  bool answer(const NotificationAction& action, Reach& reach);
  void closed(const NotificationClosed& closed, Reach& reach);
  // "notifications": the reminder switch.
  Result<json::Value> switch_notifications(const json::Value& command, Reach& reach);

 private:
  void remove(const NotificationKey& key);

  Sender self_;
  ShowNotification show_;
  PostNotification post_;
  Clock clock_;
  bool enabled_ = false;
  std::vector<NotificationReceipt> outstanding_;
  std::optional<std::int64_t> last_presented_at_;
  std::optional<NotificationKey> current_;
  std::set<NotificationKey> shown_keys_;
};

}  // namespace orvel::worker
