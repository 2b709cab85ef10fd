// How the windows look: light or dark, normal or more contrast.
//
// The desktop says what it prefers through its Settings portal (namespace
// "org.freedesktop.appearance") and, where no portal answers, through the
// toolkit's dark-theme switch and theme name. The person's choice in
// Settings may override the colour scheme; the contrast always follows the
// desktop. The pages get the result as the detail of "orvel:appearance".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/json.h"

namespace orvel::desktop {

enum class ColorScheme { light, dark };
enum class Contrast { normal, more };
// The person's choice in Settings → Appearance.
enum class AppearanceChoice { system, light, dark };

struct Appearance {
  ColorScheme color_scheme = ColorScheme::light;
  Contrast contrast = Contrast::normal;
  bool operator==(const Appearance&) const = default;
};

// What the desktop's portal said; a key it lacks (or answers "no
// preference" for) stays empty.
struct PortalValues {
  std::optional<ColorScheme> color_scheme;
  std::optional<Contrast> contrast;
  std::optional<bool> reduced_motion;
  bool operator==(const PortalValues&) const = default;
};

// The toolkit's own settings, read where there is no portal's answer.
struct ToolkitTheme {
  bool prefer_dark = false;
  std::string theme_name;
};

// The portal's value where it has one, else the toolkit's: a theme whose
// name ends in "-dark" (any case) is dark, and "HighContrast" and
// "HighContrastInverse" mean more contrast, the inverse one also dark.
Appearance desktop_appearance(const PortalValues& portal, const ToolkitTheme& toolkit);
// The choice applied to what the desktop prefers.
Appearance effective_appearance(AppearanceChoice choice, const Appearance& desktop);

// "system", "light", "dark".
std::string_view choice_name(AppearanceChoice choice);
std::optional<AppearanceChoice> read_choice(std::string_view name);

// {"colorScheme": "light"|"dark", "contrast": "normal"|"more"}.
json::Value appearance_detail(const Appearance& appearance);

// Follows the Settings portal on the session bus of the thread-default
// main context: reads the namespace when the portal's name has an owner,
// then each SettingChanged. It never starts a portal itself, so a session
// without one costs nothing; one that starts later is read then. `changed`
// runs on that context with the new values whenever they differ.
class PortalAppearance {
 public:
  using Changed = std::function<void(const PortalValues&)>;
  explicit PortalAppearance(Changed changed);
  ~PortalAppearance();
  PortalAppearance(const PortalAppearance&) = delete;
  PortalAppearance& operator=(const PortalAppearance&) = delete;

  const PortalValues& values() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvel::desktop
