// Running without windows: whether closing the main window leaves the
// program running for its reminders, whether it starts at login and what
// the desktop answered about that, and the one notice the first time it
// keeps running.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "autostart/autostart.h"
#include "records/json.h"
#include "worker/desktop_settings.h"
#include "worker/reach.h"
#include "worker/reminder_desk.h"
#include "base/fail.h"

namespace orvel::worker {

// Makes the program start at login, or stop doing so; `told` may run on
// another thread. Empty: left as it is.
using StartAtLogin = std::function<void(bool on, std::string reason, std::function<void(autostart::Outcome)> told)>;

class BackgroundRunning {
 public:
  // Takes its fields from the settings read at start-up.
  explicit BackgroundRunning(const Settings& settings);
  // Its fields into the record about to be saved.
  void write(Settings& settings) const;

  // After every read or save of `now`: the desktop is asked again only when
  // starting at login changed.
  void follow(const Settings& now, const StartAtLogin& start_at_login, Pages& pages);
  // Takes in the desktop's last answer about starting at login, if one came.
  void take_answer(Pages& pages);

  // "background": the page's two choices, then where both stand.
  Result<json::Value> choose(const json::Value& command, Reach& reach);
  // "background_closed": the shell closed the main window into the
  // background; the first time, a notification says how to quit.
  Result<json::Value> closed(const PostNotification& post, Reach& reach);

 private:
  json::Value detail() const;

  bool keep_running_;
  bool start_at_login_;
  bool told_;
  // The reminder switch as last saved; the desk owns it.
  bool reminders_on_ = false;
  // Whether starting at login was last asked on or off, and the desktop's
  // answer as last taken in.
  std::optional<bool> asked_;
  std::optional<autostart::State> state_;
  // The answer, written by whichever thread heard it: a failure must reach
  // the worker's notices, which pages that load later are shown again.
  struct Answer {
    std::mutex mutex;
    std::optional<autostart::Outcome> unread;
  };
  std::shared_ptr<Answer> answer_ = std::make_shared<Answer>();
};

}  // namespace orvel::worker
