// Settings → Appearance: the saved choice (follow the desktop, or always
// light or dark) and telling the shell whenever it changes.
#pragma once

#include <optional>

#include "desktop/appearance.h"
#include "records/json.h"
#include "worker/desktop_settings.h"
#include "worker/reach.h"
#include "base/fail.h"

namespace orvel::worker {

class AppearanceSetting {
 public:
  // Takes the choice from the settings read at start-up.
  explicit AppearanceSetting(const Settings& settings) : choice_(settings.appearance) {}
  // The choice into the record about to be saved.
  void write(Settings& settings) const { settings.appearance = choice_; }

  // After every read or save of `now`: the shell hears the choice when it
  // differs from what it was last told.
  void follow(const Settings& now, const Pages& pages);
  // "appearance": the saved choice, changed when the command names one.
  Result<json::Value> choose(const json::Value& command, Reach& reach);

 private:
  desktop::AppearanceChoice choice_;
  std::optional<desktop::AppearanceChoice> told_;
};

}  // namespace orvel::worker
