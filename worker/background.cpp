// Running without windows: whether closing the main window leaves the
// program running for its reminders, whether it starts at login, and the
// one notice the first time it keeps running.
#include "worker/worker.h"

#include <mutex>
#include <utility>

#include "desktop/background.h"
#include "desktop/locale.h"
#include "base/fail.h"
#include "worker/fields.h"
#include "worker/messages.h"

namespace orvel::worker {

json::Value Worker::background_detail(const Settings& now) const {
  json::Value login = login_state_ ? json::Value(std::string(autostart::state_name(*login_state_))) : json::Value();
  return json::Value{{"remindersOn", now.notifications_enabled},
                     {"keepRunning", now.keep_running},
                     {"startAtLogin", now.start_at_login},
                     {"login", std::move(login)}};
}

// After every read or save: the shell's close rule sees the new choice, and
// the desktop is asked again only when starting at login changed.
void Worker::follow_settings(const Settings& now) {
  // The reminders switch belongs to the reminder desk; the rest is ours.
  desktop::publish_background(now.notifications_enabled, now.keep_running);
  bool on = now.starts_at_login();
  if (login_asked_ == on || !host_.start_at_login) return;
  // At start-up with nothing asked for, nothing is undone either: the
  // desktop was told when the choice went off.
  bool first = !login_asked_;
  login_asked_ = on;
  if (first && !on) return;
  login_state_.reset();
  {
    std::lock_guard lock(login_answer_->mutex);
    login_answer_->unread.reset();
  }
  host_.start_at_login(on, std::string(locale::current().background_summary),
                       [answer = login_answer_](autostart::Outcome o) {
                         std::lock_guard lock(answer->mutex);
                         answer->unread = std::move(o);
                       });
  // Outside a sandbox the answer came at once; else a later tick takes it.
  take_login_answer();
}

void Worker::take_login_answer() {
  std::optional<autostart::Outcome> answer;
  {
    std::lock_guard lock(login_answer_->mutex);
    answer = std::exchange(login_answer_->unread, std::nullopt);
  }
  if (!answer) return;
  login_state_ = answer->state;
  if (answer->failure) notice(*answer->failure);
  pages_.to_ready("orvel:background", json::Value{{"login", std::string(autostart::state_name(answer->state))}});
}

Result<json::Value> Worker::background(const json::Value& command) {
  const json::Value& keep = member(command, "keep_running");
  const json::Value& login = member(command, "start_at_login");
  if ((!keep.is_null() && !keep.is_boolean()) || (!login.is_null() && !login.is_boolean()))
    return fail(messages::invalid_command);
  Settings before = settings_;
  if (keep.is_boolean()) settings_.keep_running = keep.get<bool>();
  if (login.is_boolean()) settings_.start_at_login = login.get<bool>();
  Settings now = settings();
  if (settings_ != before) {
    if (auto saved = save(now); !saved) {
      settings_ = std::move(before);
      return pass(std::move(saved));
    }
  }
  return background_detail(now);
}

// The shell closed the main window into the background.
Result<json::Value> Worker::background_closed() {
  if (settings_.background_told) return json::Value{{"told", false}};
  settings_.background_told = true;
  if (auto saved = save(); !saved) {
    settings_.background_told = false;
    return pass(std::move(saved));
  }
  const auto& texts = locale::current();
  notifications::Notification told{std::string(notifications::kApplicationName),
                                   std::string(texts.background_summary), std::string(texts.background_body), {}, 0};
  // Telling is a courtesy; the close has happened either way.
  if (auto shown = host_.post_notification(told); !shown) notice(shown.error());
  return json::Value{{"told", true}};
}

}  // namespace orvel::worker
