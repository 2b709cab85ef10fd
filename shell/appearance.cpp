#include "shell/appearance.h"

#include <gtk/gtk.h>

#include "shell/page_colours.h"

namespace orvel::desktop {

namespace {

ToolkitTheme toolkit_theme() {
  ToolkitTheme theme;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return theme;
  gboolean dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
  theme.prefer_dark = dark;
  if (name) theme.theme_name = name;
  g_free(name);
  return theme;
}

}  // namespace

AppearanceFollower::AppearanceFollower(std::function<void()> changed) : changed_(std::move(changed)) {
  portal_.emplace([this](const PortalValues&) {
    follow_motion();
    update();
  });
  if (GtkSettings* settings = gtk_settings_get_default()) {
    auto handler = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) { static_cast<AppearanceFollower*>(self)->update(); });
    dark_signal_ = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", handler, this);
    theme_signal_ = g_signal_connect(settings, "notify::gtk-theme-name", handler, this);
  }
  current_ = effective_appearance(choice_, desktop_appearance(portal_->values(), toolkit_theme()));
}

AppearanceFollower::~AppearanceFollower() {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    if (dark_signal_) g_signal_handler_disconnect(settings, dark_signal_);
    if (theme_signal_) g_signal_handler_disconnect(settings, theme_signal_);
  }
}

void AppearanceFollower::choose(AppearanceChoice choice) {
  choice_ = choice;
  update();
}

// The web engine answers prefers-reduced-motion from the toolkit's animation
// switch, so a page that loads later reads the portal's word there too.
// The switch is the desktop's until the portal speaks, and goes back to what
// it was when the portal falls silent; any other portal change leaves it be.
void AppearanceFollower::follow_motion() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  const auto& reduced = portal_->values().reduced_motion;
  gboolean now = TRUE;
  g_object_get(settings, "gtk-enable-animations", &now, nullptr);
  if (!reduced && !overriding_) return;
  if (reduced && !overriding_) animations_ = now;
  overriding_ = reduced.has_value();
  gboolean want = reduced ? !*reduced : animations_;
  if (now != want) g_object_set(settings, "gtk-enable-animations", want, nullptr);
}

void AppearanceFollower::update() {
  Appearance next = effective_appearance(choice_, desktop_appearance(portal_->values(), toolkit_theme()));
  if (next == current_ && motion_ == reduced_motion()) return;
  current_ = next;
  motion_ = reduced_motion();
  if (changed_) changed_();
}

AppearanceFollower::Colour AppearanceFollower::page_colour(const Appearance& a) {
  bool dark = a.color_scheme == ColorScheme::dark;
  const char* css = a.contrast == Contrast::more ? (dark ? page_colours::dark_more : page_colours::light_more)
                                                 : (dark ? page_colours::dark : page_colours::light);
  // The palettes' form is checked at configure time, so this parse holds.
  GdkRGBA rgba{};
  gdk_rgba_parse(&rgba, css);
  return {rgba.red, rgba.green, rgba.blue};
}

}  // namespace orvel::desktop
