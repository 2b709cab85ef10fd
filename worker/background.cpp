// Running without windows: the page's two choices, the desktop's answer
// about starting at login, and the one notice on the first close.
#include "worker/background.h"

#include <utility>

#include "desktop/locale.h"
#include "worker/fields.h"
#include "worker/messages.h"
#include "worker/notifications.h"

namespace orvel::worker {

BackgroundRunning::BackgroundRunning(const Settings& settings)
    : keep_running_(settings.keep_running),
      start_at_login_(settings.start_at_login),
      told_(settings.background_told) {}

void BackgroundRunning::write(Settings& settings) const {
  settings.keep_running = keep_running_;
  settings.start_at_login = start_at_login_;
  settings.background_told = told_;
}

// Compares what the settings now want with what was last asked, so repeated saves do not bother
// the desktop.
void BackgroundRunning::follow(const Settings& now, const StartAtLogin& start_at_login, Pages& pages) {
  reminders_on_ = now.notifications_enabled;
  bool on = now.starts_at_login();
  // Returns before asked_ changes when no function is given, so a later call that has one still
  // asks.
  if (asked_ == on || !start_at_login) return;
  // At start-up with nothing asked for, nothing is undone either: the
  // desktop was told when the choice went off.
  bool first = !asked_;
  // Recorded even when the next line returns: after a start with the choice off, asked_ is false,
  // and turning it on later counts as a change.
  asked_ = on;
  if (first && !on) return;
  // Until the new answer is taken in, detail reports "login" as null rather than the answer to the
  // previous question.
  state_.reset();
  {
    // Drops an unread answer to the previous question. The lock must end before start_at_login is
    // called, since the callback may run at once on this thread and locks the same mutex.
    std::lock_guard lock(answer_->mutex);
    answer_->unread.reset();
  }
  // The callback holds the shared answer and not this object, so it may still run after the object
  // is gone.
  start_at_login(on, std::string(locale::current().background_summary), [answer = answer_](autostart::Outcome o) {
    std::lock_guard lock(answer->mutex);
    answer->unread = std::move(o);
  });
  // Outside a sandbox the answer came at once; else a later tick takes it.
  take_answer(pages);
}

// Moves the answer out under the lock and acts on it afterwards, so posting to pages never holds
// up the answering thread. The exchange leaves the slot empty, so one answer is handled once.
void BackgroundRunning::take_answer(Pages& pages) {
  std::optional<autostart::Outcome> answer;
  {
    std::lock_guard lock(answer_->mutex);
    answer = std::exchange(answer_->unread, std::nullopt);
  }
  if (!answer) return;
  state_ = answer->state;
  if (answer->failure) pages.notice(*answer->failure);
  pages.to_ready("orvel:background", json::Value{{"login", std::string(autostart::state_name(answer->state))}});
}

json::Value BackgroundRunning::detail() const {
  json::Value login = state_ ? json::Value(std::string(autostart::state_name(*state_))) : json::Value();
  return json::Value{{"remindersOn", reminders_on_},
                     {"keepRunning", keep_running_},
                     {"startAtLogin", start_at_login_},
                     {"login", std::move(login)}};
}

// Both values are checked before either is stored: keep_running true with start_at_login "yes" is
// refused and changes nothing. Without a real change nothing is saved, and a failed save restores
// both.
Result<json::Value> BackgroundRunning::choose(const json::Value& command, Reach& reach) {
  const json::Value& keep = member(command, "keep_running");
  const json::Value& login = member(command, "start_at_login");
  if ((!keep.is_null() && !keep.is_boolean()) || (!login.is_null() && !login.is_boolean()))
    return fail(messages::invalid_command);
  const bool keep_before = keep_running_, login_before = start_at_login_;
  if (keep.is_boolean()) keep_running_ = keep.get<bool>();
  if (login.is_boolean()) start_at_login_ = login.get<bool>();
  if (keep_running_ != keep_before || start_at_login_ != login_before) {
    if (auto saved = reach.save(); !saved) {
      keep_running_ = keep_before;
      start_at_login_ = login_before;
      return pass(std::move(saved));
    }
  }
  return detail();
}

// The mark is saved before the notification is posted, so a failed post does not bring the notice
// back at the next close. If the save fails, the mark is cleared and the next close tries again.
Result<json::Value> BackgroundRunning::closed(const PostNotification& post, Reach& reach) {
  if (told_) return json::Value{{"told", false}};
  told_ = true;
  if (auto saved = reach.save(); !saved) {
    told_ = false;
    return pass(std::move(saved));
  }
  const auto& texts = locale::current();
  notifications::Notification told{std::string(notifications::kApplicationName),
                                   std::string(texts.background_summary), std::string(texts.background_body), {}, 0};
  // Telling is a courtesy; the close has happened either way.
  if (auto shown = post(told); !shown) reach.pages().notice(shown.error());
  return json::Value{{"told", true}};
}

}  // namespace orvel::worker
