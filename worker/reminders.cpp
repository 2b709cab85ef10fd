// Reminder notifications: one due reminder at a time, spaced a minute
// apart, shown on a thread of its own, and the person's answer to it.
#include "worker/worker.h"

#include <limits>
#include <system_error>

#include "base/id.h"
#include "desktop/instance.h"
#include "desktop/locale.h"
#include "base/fail.h"
#include "worker/fields.h"
#include "worker/messages.h"

namespace orvel::worker {

namespace {

using Answer = Result<json::Value>;

// The step tests for a size above this, so it still adds a key when 63 are held and stops at 64.
constexpr std::size_t max_shown_keys = 63;
constexpr std::int64_t reminder_spacing = 60;

// Clamps instead of overflowing. Taking a negative b away can only overflow upwards, so that case
// gives the maximum; otherwise it gives the minimum. With a = 5 and b the lowest int64, the result
// is the maximum, which counts as a long wait.
std::int64_t saturating_difference(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

// ---- Reminders ----

bool Worker::notification_current(const json::Value& snapshot, std::string_view list_id, const Reminder& r) const {
  // The reminder's due time is multiplied by 1000 to match the task's "due": 1700000000 becomes
  // 1700000000000. A product that does not fit cannot equal a stored due, so the reminder is not
  // current.
  std::int64_t due_ms;
  if (__builtin_mul_overflow(r.expected_due, std::int64_t{1000}, &due_ms)) return false;
  const json::Value& tasks = member(snapshot, "tasks");
  if (!tasks.is_array()) return false;
  return std::ranges::any_of(tasks, [&](const json::Value& t) {
    if (member(t, "listId") != list_id || member(t, "id") != r.task_id) return false;
    auto due = i64_of(member(t, "due"));
    auto base = u64_of(member(t, "notificationSequenceBase"));
    const json::Value& completed = member(t, "completedAt");
    // A base of 5 accepts sequences 5 and 6 and refuses 4. A task without a readable due or base
    // backs no reminder.
    return due && *due == due_ms && member(t, "alarm") == "on" && member(t, "cancelled") == false &&
           completed.is_null() && base && *base <= r.sequence;
  });
}

// Changes only the settings in memory; both callers save afterwards.
void Worker::remove_notification(const NotificationKey& key) {
  std::erase_if(settings_.notification_outstanding,
                [&](const NotificationReceipt& r) { return notification_key(r.list_id, r.reminder) == key; });
}

// Starts at most one notification per call. current_reminder_ is held from the thread's start
// until that thread reports it shown or closed, so no second one starts in between.
void Worker::reminder_step() {
  if (current_reminder_ || shown_keys_.size() > max_shown_keys) return;
  std::int64_t now = host_.clock();
  if (!settings_.notifications_enabled) return;
  // A last showing at 1000 blocks 1059 and lets 1060 through. A clock set back gives a negative
  // difference and also waits; with no earlier showing there is no wait.
  if (settings_.notification_last_presented_at &&
      saturating_difference(now, *settings_.notification_last_presented_at) < reminder_spacing)
    return;
  const json::Value& plan = member(native_, "reminders");
  if (!plan.is_array() || plan.empty()) return;

  std::optional<std::pair<std::string, Reminder>> chosen;
  for (const auto& entry : plan) {
    const json::Value& list = member(entry, "list_id");
    const json::Value& task = member(member(entry, "reminder"), "task_id");
    if (!list.is_string() || !task.is_string()) continue;
    // Compares list and task only, so while a receipt is out, any other reminder of the same task
    // is passed over too.
    if (std::ranges::any_of(settings_.notification_outstanding, [&](const NotificationReceipt& r) {
          return list == r.list_id && task == r.reminder.task_id;
        }))
      continue;
    // Both times must have come: the entry's not_before and the reminder's own at. The first entry
    // in plan order that passes is taken, without sorting by time.
    auto not_before = i64_of(member(entry, "not_before"));
    if (!not_before || *not_before > now) continue;
    auto reminder = Reminder::from_json(member(entry, "reminder"));
    if (!reminder || reminder->at > now) continue;
    chosen.emplace(list.get<std::string>(), std::move(*reminder));
    break;
  }
  if (!chosen) return;
  auto& [list_id, reminder] = *chosen;
  NotificationKey key = notification_key(list_id, reminder);
  // A key can outlast its receipt: an answer removes the receipt, but the key stays until the
  // thread reports the notification closed.
  if (shown_keys_.contains(key) || !notification_current(snapshot_, list_id, reminder)) return;

  // The receipt is saved before anything is shown, so a crash never shows
  // the same reminder twice.
  auto receipt_id = workspace::new_id();
  if (!receipt_id) {
    notice(receipt_id.error());
    return;
  }
  // The fresh id ties an answer to this one showing, where the key names the reminder.
  NotificationReceipt receipt{std::move(*receipt_id), list_id, reminder};
  settings_.notification_outstanding.push_back(receipt);
  if (auto saved = save(); !saved) {
    // Nothing was added since the push, so the last entry is this receipt; dropping it keeps
    // memory in step with the failed save.
    settings_.notification_outstanding.pop_back();
    notice(saved.error());
    return;
  }
  shown_keys_.insert(key);
  const auto& texts = locale::current();
  try {
    auto notification = notifications::notification(receipt.reminder, texts.reminder_body, texts.reminder_open,
                                                    texts.reminder_complete, texts.reminder_later);
    // The thread is detached and outlives this call, so it holds copies and reaches the worker
    // only through the sender. The two callbacks borrow those copies by reference, so show must
    // not call them after it returns.
    std::thread([show = host_.show, clock = host_.clock, sender = self_, receipt, key, notification] {
      name_thread("orvel-reminder");
      auto shown = show(
          notification, [&] { sender.send(ReminderShown{receipt.list_id, receipt.reminder, clock()}); },
          [&](const notifications::Answer& a) { sender.send(NotificationAction{receipt.id, a}); });
      std::optional<std::string> failure;
      if (!shown) failure = std::string(messages::reminder_show_failed);
      // Sent whether show succeeded or failed, since this message is what releases the key.
      sender.send(NotificationClosed{key, std::move(failure)});
    }).detach();
  } catch (const std::system_error&) {
    // std::thread throws system_error when no thread can be started. No closing message will come
    // then, so the key and receipt are undone here, and the switch goes off so that later ticks do
    // not try again.
    shown_keys_.erase(key);
    remove_notification(key);
    settings_.notifications_enabled = false;
    if (auto saved = save(); !saved) notice(saved.error());
    notice(messages::reminder_start_failed);
    return;
  }
  // Set only once the thread exists; after a failed start no message would ever clear it.
  current_reminder_ = key;
}

void Worker::reminder_shown(ReminderShown&& shown) {
  NotificationKey key = notification_key(shown.list_id, shown.reminder);
  if (current_reminder_ == key) current_reminder_.reset();
  auto& last = settings_.notification_last_presented_at;
  // The time only moves forward, so a late message with an earlier time cannot shorten the
  // spacing.
  if (!last || *last < shown.shown_at) {
    auto before = last;
    last = shown.shown_at;
    if (auto saved = save(); !saved) {
      // The old time returns when the save fails, and the runtime is not told of the delivery.
      last = before;
      notice(saved.error());
      return;
    }
  }
  auto it = std::ranges::find_if(settings_.notification_outstanding, [&](const NotificationReceipt& r) {
    return notification_key(r.list_id, r.reminder) == key;
  });
  // The reminder may have been answered, or its task changed, before this message arrived; then no
  // delivery is reported.
  if (it == settings_.notification_outstanding.end() || !notification_current(snapshot_, it->list_id, it->reminder))
    return;
  auto answer = run(json::Value{
      {"op", "notification"}, {"list_id", it->list_id}, {"reminder", it->reminder.to_value()}, {"action", "delivered"}});
  if (!answer) return notice(answer.error());
  if (auto r = accept_native(std::move(*answer)); !r) notice(r.error());
}

void Worker::notification_response(const NotificationAction& action) {
  using Kind = notifications::Answer::Kind;
  const auto& a = action.answer;
  std::string_view runtime_action;
  bool open = false;
  // Opening the task also dismisses its reminder. A close with reason 2 counts as "later"; any
  // other close or key returns early and leaves the receipt out.
  if (a.kind == Kind::default_action || (a.kind == Kind::action && a.key == "default")) {
    runtime_action = "dismiss";
    open = true;
  } else if (a.kind == Kind::action && a.key == "complete") {
    runtime_action = "complete";
  } else if ((a.kind == Kind::action && a.key == "later") || (a.kind == Kind::closed && a.reason == 2)) {
    runtime_action = "dismiss";
  } else {
    return;
  }
  // Matching by receipt id means a second answer to the same notification finds nothing once the
  // first has removed the receipt.
  auto it = std::ranges::find_if(settings_.notification_outstanding, [&](const NotificationReceipt& r) {
    return r.id == action.receipt_id && notification_current(snapshot_, r.list_id, r.reminder);
  });
  if (it == settings_.notification_outstanding.end()) return;
  // A copy, because the erase below invalidates the iterator while the receipt's id is still being
  // compared.
  NotificationReceipt receipt = *it;
  auto answer = run(json::Value{{"op", "notification"},
                                {"list_id", receipt.list_id},
                                {"reminder", receipt.reminder.to_value()},
                                {"action", std::string(runtime_action)}});
  if (!answer) return notice(answer.error());
  if (open) {
    boundary::Activation task{boundary::OpenTask{receipt.list_id, receipt.reminder.task_id}};
    if (auto r = instance::enqueue(workspace_, task); !r) return notice(r.error());
  }
  std::erase_if(settings_.notification_outstanding, [&](const NotificationReceipt& r) { return r.id == receipt.id; });
  if (auto r = accept_native(std::move(*answer)); !r) notice(r.error());
  else if (auto saved = save(); !saved) notice(saved.error());
  if (ready(Surface::main))
    if (auto r = activations(); !r) notice(r.error());
}

// Clears current_reminder_ as well, for a notification that ended without ever being reported
// shown. Without a failure the receipt stays out, and the task gets no new notification while it
// does.
void Worker::notification_closed(const NotificationClosed& closed) {
  if (current_reminder_ == closed.key) current_reminder_.reset();
  shown_keys_.erase(closed.key);
  if (!closed.failure) return;
  bool known = std::ranges::any_of(settings_.notification_outstanding, [&](const NotificationReceipt& r) {
    return notification_key(r.list_id, r.reminder) == closed.key;
  });
  // With the receipt already gone, a late failure neither switches reminders off nor raises a
  // notice.
  if (!known) return;
  // A reminder that was never seen must not stay silenced: its receipt goes,
  // so it is shown again once reminders are switched back on.
  remove_notification(closed.key);
  settings_.notifications_enabled = false;
  if (auto saved = save(); !saved) notice(saved.error());
  notice(*closed.failure);
}

}  // namespace orvel::worker
