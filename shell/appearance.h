// The appearance every window shows: what the desktop prefers (its Settings
// portal, else GTK's dark-theme switch and theme name), with the person's
// choice applied; and the portal's reduced motion, where it has one. Lives
// on the main thread with the windows.
#pragma once

#include <functional>
#include <optional>

#include "desktop/appearance.h"

namespace orvel::desktop {

class AppearanceFollower {
 public:
  // `changed` runs on the main thread whenever the effective appearance or
  // the portal's reduced motion changes, never from inside the constructor.
  explicit AppearanceFollower(std::function<void()> changed);
  ~AppearanceFollower();
  AppearanceFollower(const AppearanceFollower&) = delete;
  AppearanceFollower& operator=(const AppearanceFollower&) = delete;

  const Appearance& current() const { return current_; }
  // The portal's reduced motion; empty where it has none.
  const std::optional<bool>& reduced_motion() const { return portal_->values().reduced_motion; }
  void choose(AppearanceChoice choice);

  // The colour a view paints before its page's first frame, the page's own.
  struct Colour {
    double red, green, blue;
  };
  static Colour page_colour(const Appearance& appearance);

 private:
  void update();
  void follow_motion();

  std::function<void()> changed_;
  AppearanceChoice choice_ = AppearanceChoice::system;
  std::optional<PortalAppearance> portal_;
  unsigned long dark_signal_ = 0;
  unsigned long theme_signal_ = 0;
  // The toolkit's own animation switch as it was when the portal's reduced
  // motion took it over.
  bool animations_ = true;
  bool overriding_ = false;
  Appearance current_;
  std::optional<bool> motion_;
};

}  // namespace orvel::desktop
