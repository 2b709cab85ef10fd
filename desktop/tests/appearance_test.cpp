/*
 * Pins how the desktop's appearance is worked out and how the user's choice is laid over it.
 * desktop_appearance merges the portal's values with the toolkit theme, and effective_appearance
 * then applies the choice. The last test fixes the names a choice is read from and the JSON text
 * of an appearance.
 */
#include "desktop/appearance.h"

#include <gtest/gtest.h>

namespace orvel::desktop {
namespace {

constexpr auto light = ColorScheme::light;
constexpr auto dark = ColorScheme::dark;
constexpr auto normal = Contrast::normal;
constexpr auto more = Contrast::more;

// With no portal answer, dark comes from the preference flag or from a theme name such as
// Adwaita-dark or Yaru-Dark; darkroom stays light. The high contrast names count only in their
// exact case. When the portal gives dark alone, HighContrast still supplies the contrast.
TEST(DesktopAppearance, ThePortalDecidesWhereItAnswersAndTheToolkitElsewhere) {
  struct Case {
    PortalValues portal;
    ToolkitTheme toolkit;
    Appearance expected;
  } cases[] = {
      {{}, {false, "Adwaita"}, {light, normal}},
      {{}, {true, "Adwaita"}, {dark, normal}},
      {{}, {false, "Adwaita-dark"}, {dark, normal}},
      {{}, {false, "Yaru-Dark"}, {dark, normal}},
      {{}, {false, "darkroom"}, {light, normal}},
      {{}, {false, "HighContrast"}, {light, more}},
      {{}, {false, "HighContrastInverse"}, {dark, more}},
      {{}, {false, "highcontrast"}, {light, normal}},
      // The portal's answer beats the theme, key by key.
      {{dark, std::nullopt, std::nullopt}, {false, "HighContrast"}, {dark, more}},
      {{light, std::nullopt, std::nullopt}, {true, "Adwaita-dark"}, {light, normal}},
      {{std::nullopt, more, std::nullopt}, {false, "Adwaita-dark"}, {dark, more}},
  };
  for (const auto& c : cases) {
    Appearance got = desktop_appearance(c.portal, c.toolkit);
    EXPECT_EQ(got, c.expected) << c.toolkit.theme_name << " prefer dark " << c.toolkit.prefer_dark;
  }
}

// A light choice on a dark, more desktop gives light, more: the contrast passes through.
TEST(DesktopAppearance, TheChoiceOverridesOnlyTheColourScheme) {
  Appearance desktop{dark, more};
  EXPECT_EQ(effective_appearance(AppearanceChoice::system, desktop), (Appearance{dark, more}));
  EXPECT_EQ(effective_appearance(AppearanceChoice::light, desktop), (Appearance{light, more}));
  EXPECT_EQ(effective_appearance(AppearanceChoice::dark, Appearance{light, normal}), (Appearance{dark, normal}));
}

TEST(DesktopAppearance, ChoicesReadBackByNameAndNothingElse) {
  EXPECT_EQ(read_choice("system"), AppearanceChoice::system);
  EXPECT_EQ(read_choice("light"), AppearanceChoice::light);
  EXPECT_EQ(read_choice("dark"), AppearanceChoice::dark);
  EXPECT_EQ(read_choice("Dark"), std::nullopt);
  EXPECT_EQ(read_choice(""), std::nullopt);
  // Compared as text, so the key order and the lack of blanks are fixed too.
  EXPECT_EQ(appearance_detail({dark, more}).dump(), R"({"colorScheme":"dark","contrast":"more"})");
  EXPECT_EQ(appearance_detail({light, normal}).dump(), R"({"colorScheme":"light","contrast":"normal"})");
}

}  // namespace
}  // namespace orvel::desktop
