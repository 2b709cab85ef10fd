// Reminder notifications: one due reminder at a time, spaced a minute
// apart, shown on a thread of its own, and the person's answer to it.
#include "worker/reminder_desk.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "base/id.h"
#include "desktop/instance.h"
#include "desktop/locale.h"
#include "base/fail.h"
#include "worker/fields.h"
#include "worker/messages.h"
#include "worker/snapshot_cache.h"

namespace orvel::worker {

namespace {

using Answer = Result<json::Value>;

// step() tests with "greater than", so a 64th key is still taken and the next reminder waits until
// closed() frees one.
constexpr std::size_t max_shown_keys = 63;
// In the clock's units: 59 after the last one still waits, 60 may go.
constexpr std::int64_t reminder_spacing = 60;

// Subtraction that stops at the ends of the range instead of overflowing. It can overflow only
// when the signs differ, so the sign of b tells which end: the largest value minus -1 gives the
// largest value, the smallest minus 1 the smallest.
std::int64_t saturating_difference(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

// Receipts from an earlier run come back with the settings, so their tasks stay held back in
// step() after a restart.
ReminderDesk::ReminderDesk(const Settings& settings, Sender self, ShowNotification show, PostNotification post,
                           Clock clock)
    : self_(std::move(self)),
      show_(std::move(show)),
      post_(std::move(post)),
      clock_(std::move(clock)),
      enabled_(settings.notifications_enabled),
      outstanding_(settings.notification_outstanding),
      last_presented_at_(settings.notification_last_presented_at) {}

void ReminderDesk::write(Settings& settings) const {
  settings.notifications_enabled = enabled_;
  settings.notification_outstanding = outstanding_;
  settings.notification_last_presented_at = last_presented_at_;
}

// Looks for a planned reminder whose task already has an outstanding receipt. If one is found and
// the receipt is still backed by the incoming snapshot, the runtime is asked for its state again
// with the receipts as exclusions; otherwise the state is returned as it came.
Result<json::Value> ReminderDesk::filter_plan(json::Value state, const Reach& reach) const {
  if (outstanding_.empty()) return state;
  const json::Value& reminders = member(state, "reminders");
  if (!reminders.is_array()) return state;
  const json::Value& snapshot = member(state, "snapshot");
  bool planned_again = false;
  for (const auto& entry : reminders) {
    const json::Value& list = member(entry, "list_id");
    const json::Value& task = member(member(entry, "reminder"), "task_id");
    for (const auto& r : outstanding_)
      if (list == r.list_id && task == r.reminder.task_id && reach.cache().backs_after(snapshot, r.list_id, r.reminder)) {
        planned_again = true;
        break;
      }
    if (planned_again) break;
  }
  if (!planned_again) return state;
  // Every outstanding receipt is listed, not just the one that matched, so a single second request
  // covers them all.
  json::Value exclusions = json::Value::array();
  for (const auto& r : outstanding_)
    exclusions.push_back({{"list_id", r.list_id},
                          {"reminder",
                           {{"task_id", r.reminder.task_id},
                            {"expected_due", r.reminder.expected_due},
                            {"sequence", r.reminder.sequence},
                            {"at", r.reminder.at},
                            {"title", ""},
                            {"body", ""}}}});
  json::Value request = {{"op", "native_state"}, {"notification_exclusions", std::move(exclusions)}};
  // Its snapshot too is only the patch since the cached one.
  if (const json::Value& cursor = member(reach.cache().snapshot(), "cursor"); cursor.is_object())
    request["cursor"] = cursor;
  return reach.run(request);
}

// Drops receipts the cached snapshot no longer backs and returns whether any went. Nothing is
// saved here; that is left to the caller.
bool ReminderDesk::prune(const SnapshotCache& cache) {
  std::size_t before = outstanding_.size();
  std::erase_if(outstanding_, [&](const NotificationReceipt& r) { return !cache.backs(r.list_id, r.reminder); });
  return outstanding_.size() != before;
}

// ---- Reminders ----

void ReminderDesk::remove(const NotificationKey& key) {
  std::erase_if(outstanding_,
                [&](const NotificationReceipt& r) { return notification_key(r.list_id, r.reminder) == key; });
}

// Starts at most one reminder per call. The checks come first, then the receipt is saved, and only
// then does the thread start; each later failure undoes what was done before it.
void ReminderDesk::step(Reach& reach) {
  // current_ is held from the start of the thread until the reminder is shown or closed, so two
  // are never on their way at once.
  if (current_ || shown_keys_.size() > max_shown_keys) return;
  std::int64_t now = clock_();
  if (!enabled_) return;
  // With no earlier reminder on record there is nothing to space from, so the first may go at
  // once.
  if (last_presented_at_ && saturating_difference(now, *last_presented_at_) < reminder_spacing) return;
  const PlannedReminder* chosen = nullptr;
  for (const auto& planned : reach.cache().plan()) {
    // Compared by list and task alone: while a task has an unanswered receipt, none of its other
    // reminders is chosen either.
    if (std::ranges::any_of(outstanding_, [&](const NotificationReceipt& r) {
          return planned.list_id == r.list_id && planned.reminder.task_id == r.reminder.task_id;
        }))
      continue;
    // Both times must have come. With now at 100, a reminder at 90 whose not_before is 120 is
    // passed over, and the next in the plan is tried.
    if (planned.not_before > now || planned.reminder.at > now) continue;
    chosen = &planned;
    break;
  }
  if (!chosen) return;
  // Copied out, so nothing below depends on the pointer into the cache's plan.
  const std::string list_id = chosen->list_id;
  const Reminder reminder = chosen->reminder;
  NotificationKey key = notification_key(list_id, reminder);
  // A key stays in shown_keys_ until its notification closes, even if its receipt has been
  // answered and removed by then.
  if (shown_keys_.contains(key) || !reach.cache().backs(list_id, reminder)) return;

  // The receipt is saved before anything is shown, so a crash never shows
  // the same reminder twice.
  auto receipt_id = workspace::new_id();
  if (!receipt_id) {
    reach.pages().notice(receipt_id.error());
    return;
  }
  NotificationReceipt receipt{std::move(*receipt_id), list_id, reminder};
  // Added before the save because save() writes the desk's fields as they stand; a failed save
  // takes it off again.
  outstanding_.push_back(receipt);
  if (auto saved = reach.save(); !saved) {
    outstanding_.pop_back();
    reach.pages().notice(saved.error());
    return;
  }
  shown_keys_.insert(key);
  const auto& texts = locale::current();
  try {
    auto notification = notifications::notification(receipt.reminder, texts.reminder_body, texts.reminder_open,
                                                    texts.reminder_complete, texts.reminder_later);
    // The thread is detached and may outlive this call, so it holds copies and never touches the
    // desk. What it learns comes back as messages through the sender, with NotificationClosed
    // last, after show has returned.
    std::thread([show = show_, clock = clock_, sender = self_, receipt, key, notification] {
      name_thread("orvel-reminder");
      auto shown = show(
          notification, [&] { sender.send(ReminderShown{receipt.list_id, receipt.reminder, clock()}); },
          [&](const notifications::Answer& a) { sender.send(NotificationAction{receipt.id, a}); });
      std::optional<std::string> failure;
      if (!shown) failure = std::string(messages::reminder_show_failed);
      sender.send(NotificationClosed{key, std::move(failure)});
    }).detach();
  } catch (const std::system_error&) {
    // No thread means no NotificationClosed will come, so the key and the receipt are undone here.
    // Switching reminders off keeps step() from running into the same failure on its next call.
    shown_keys_.erase(key);
    remove(key);
    enabled_ = false;
    if (auto saved = reach.save(); !saved) reach.pages().notice(saved.error());
    reach.pages().notice(messages::reminder_start_failed);
    return;
  }
  // Set only once the thread has started; a failed start leaves the desk free.
  current_ = key;
}

// Frees the desk for the next reminder while this one may still be on screen, records the time for
// the spacing and tells the runtime it was delivered. The receipt stays until the person answers
// or prune() drops it.
void ReminderDesk::shown(ReminderShown&& shown, Reach& reach) {
  NotificationKey key = notification_key(shown.list_id, shown.reminder);
  if (current_ == key) current_.reset();
  auto& last = last_presented_at_;
  // The time only moves forward: after 100, a report of 90 changes nothing and needs no save.
  if (!last || *last < shown.shown_at) {
    auto before = last;
    last = shown.shown_at;
    if (auto saved = reach.save(); !saved) {
      // Put back so that memory agrees with what was last saved; the runtime is not told in this
      // case.
      last = before;
      reach.pages().notice(saved.error());
      return;
    }
  }
  auto it = std::ranges::find_if(outstanding_, [&](const NotificationReceipt& r) {
    return notification_key(r.list_id, r.reminder) == key;
  });
  // The receipt may have been answered or pruned before this message arrived, and then there is
  // nothing to report.
  if (it == outstanding_.end() || !reach.cache().backs(it->list_id, it->reminder)) return;
  auto answer = reach.run(json::Value{
      {"op", "notification"}, {"list_id", it->list_id}, {"reminder", it->reminder.to_value()}, {"action", "delivered"}});
  if (!answer) return reach.pages().notice(answer.error());
  if (auto r = reach.accept_native(std::move(*answer)); !r) reach.pages().notice(r.error());
}

// Returns true once the answer has been carried out and its receipt dropped, even if saving that
// then failed and gave a notice. False means the receipt, if there is one, was kept.
bool ReminderDesk::answer(const NotificationAction& action, Reach& reach) {
  using Kind = notifications::Answer::Kind;
  const auto& a = action.answer;
  std::string_view runtime_action;
  bool open = false;
  if (a.kind == Kind::default_action || (a.kind == Kind::action && a.key == "default")) {
    // Opening the task also dismisses the reminder in the runtime, so the two go together.
    runtime_action = "dismiss";
    open = true;
  } else if (a.kind == Kind::action && a.key == "complete") {
    runtime_action = "complete";
  } else if ((a.kind == Kind::action && a.key == "later") || (a.kind == Kind::closed && a.reason == 2)) {
    runtime_action = "dismiss";
  } else {
    // Other keys and other close reasons are no answer: the receipt stays, and so the task stays
    // held back.
    return false;
  }
  // Matched by receipt id rather than by key, so the answer applies to the very notification it
  // came from, and only while the cache still backs that reminder.
  auto it = std::ranges::find_if(outstanding_, [&](const NotificationReceipt& r) {
    return r.id == action.receipt_id && reach.cache().backs(r.list_id, r.reminder);
  });
  if (it == outstanding_.end()) return false;
  // Copied, because it is still needed after the calls below and while its own element is being
  // erased.
  NotificationReceipt receipt = *it;
  auto answer = reach.run(json::Value{{"op", "notification"},
                                {"list_id", receipt.list_id},
                                {"reminder", receipt.reminder.to_value()},
                                {"action", std::string(runtime_action)}});
  if (!answer) {
    reach.pages().notice(answer.error());
    return false;
  }
  if (open) {
    boundary::Activation task{boundary::OpenTask{receipt.list_id, receipt.reminder.task_id}};
    // The task is not opened directly: it goes into the activation queue, from which Presentations
    // shows it in the main window.
    if (auto r = instance::enqueue(reach.workspace(), task); !r) {
      reach.pages().notice(r.error());
      return false;
    }
  }
  std::erase_if(outstanding_, [&](const NotificationReceipt& r) { return r.id == receipt.id; });
  // Saved only if the runtime's state was taken in; either failure becomes a notice.
  if (auto r = reach.accept_native(std::move(*answer)); !r) reach.pages().notice(r.error());
  else if (auto saved = reach.save(); !saved) reach.pages().notice(saved.error());
  return true;
}

// Closing frees the desk and the key but not the receipt, so a notification that closed unanswered
// does not come back by itself.
void ReminderDesk::closed(const NotificationClosed& closed, Reach& reach) {
  if (current_ == closed.key) current_.reset();
  shown_keys_.erase(closed.key);
  if (!closed.failure) return;
  // A failure for a receipt that is already gone is dropped without a notice and leaves reminders
  // on.
  bool known = std::ranges::any_of(outstanding_, [&](const NotificationReceipt& r) {
    return notification_key(r.list_id, r.reminder) == closed.key;
  });
  if (!known) return;
  // A reminder that was never seen must not stay silenced: its receipt goes,
  // so it is shown again once reminders are switched back on.
  remove(closed.key);
  enabled_ = false;
  if (auto saved = reach.save(); !saved) reach.pages().notice(saved.error());
  reach.pages().notice(*closed.failure);
}

// A null "enabled" only asks for the present setting. Sending the value already in force changes
// nothing and shows no confirmation.
Result<json::Value> ReminderDesk::switch_notifications(const json::Value& command, Reach& reach) {
  const json::Value& enabled = member(command, "enabled");
  if (!enabled.is_null() && !enabled.is_boolean()) return fail(messages::invalid_command);
  if (enabled.is_boolean() && enabled.get<bool>() != enabled_) {
    bool on = enabled.get<bool>();
    if (on) {
      const auto& texts = locale::current();
      notifications::Notification confirmation{std::string(notifications::kApplicationName),
                                                std::string(texts.reminders_enabled_summary),
                                                std::string(texts.reminders_enabled_body), {}, 0};
      // Posted before the switch is made, so if the desktop can't show the confirmation, reminders
      // stay off and the page gets the error.
      if (auto shown = post_(confirmation); !shown) return pass(std::move(shown));
    }
    enabled_ = on;
    if (auto saved = reach.save(); !saved) {
      // This branch is entered only when the value differs from the old one, so the opposite of
      // `on` is what was there before.
      enabled_ = !on;
      return pass(std::move(saved));
    }
  }
  return json::Value{{"enabled", enabled_}, {"permission", "system"}};
}

}  // namespace orvel::worker
