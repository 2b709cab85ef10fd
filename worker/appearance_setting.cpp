// The appearance choice as the page changes it and the shell follows it.
#include "worker/appearance_setting.h"

#include <string>
#include <utility>

#include "desktop/events.h"
#include "worker/fields.h"
#include "worker/messages.h"

namespace orvel::worker {

// told_ starts empty, so the first call posts even an unchanged choice; after that, saves that
// leave the appearance alone post nothing.
void AppearanceSetting::follow(const Settings& now, const Pages& pages) {
  if (told_ == now.appearance) return;
  told_ = now.appearance;
  pages.post(desktop::UiEvent{desktop::UiEvent::AppearanceChosen{now.appearance}});
}

// A null choice changes nothing and just reports the present one.
Result<json::Value> AppearanceSetting::choose(const json::Value& command, Reach& reach) {
  const json::Value& choice = member(command, "choice");
  if (!choice.is_null()) {
    auto chosen = choice.is_string() ? desktop::read_choice(choice.get_ref<const std::string&>()) : std::nullopt;
    if (!chosen) return fail(messages::invalid_command);
    if (*chosen != choice_) {
      // Set before the save because write copies choice_ into the record; a failed save puts the
      // old choice back, so memory and file agree.
      auto before = std::exchange(choice_, *chosen);
      if (auto saved = reach.save(); !saved) {
        choice_ = before;
        return pass(std::move(saved));
      }
    }
  }
  return json::Value{{"choice", std::string(desktop::choice_name(choice_))}};
}

}  // namespace orvel::worker
