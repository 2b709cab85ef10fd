/*
 * Works out the light or dark look and the contrast from the desktop portal's answers, the
 * toolkit's theme and the person's choice. PortalAppearance watches the portal's bus name; when an
 * owner appears it subscribes to changes and reads the whole namespace, and when the owner
 * vanishes it clears the values. Replies and signals both go through take and then State::set,
 * which reports real differences only. desktop_appearance merges those values with the toolkit's,
 * and effective_appearance lays the choice over the result.
 */
#include "desktop/appearance.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

namespace orvel::desktop {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";

bool ends_with_dark(std::string_view name) {
  constexpr std::string_view suffix = "-dark";
  if (name.size() < suffix.size()) return false;
  auto tail = name.substr(name.size() - suffix.size());
  // Only the name's side is lowered, since the suffix is lowercase already. The cast is needed
  // because std::tolower is undefined for negative char values.
  return std::ranges::equal(tail, suffix, [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// A portal value is a number; a backend may wrap it in one more variant,
// as the portal's old Read does.
std::optional<std::uint32_t> number(GVariant* value) {
  if (!value) return std::nullopt;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    // g_variant_get_variant returns a new reference, so `inner` must be released once its number
    // has been read.
    GVariant* inner = g_variant_get_variant(value);
    auto n = number(inner);
    g_variant_unref(inner);
    return n;
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
    auto n = g_variant_get_int32(value);
    // A negative number falls through to an empty result, as any other type does.
    if (n >= 0) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

// One key of the namespace; 0 is "no preference" for each, so the toolkit
// decides, and so is a value this build does not know, as portals ask.
// Keys it does not know are left alone.
void take(PortalValues& values, std::string_view key, GVariant* value) {
  auto n = number(value);
  if (key == "color-scheme") {
    // An empty `n` equals neither number, so a value that is not a number clears the setting too.
    values.color_scheme = n == 1u ? std::optional(ColorScheme::dark)
                          : n == 2u ? std::optional(ColorScheme::light) : std::nullopt;
  } else if (key == "contrast") {
    values.contrast = n == 1u ? std::optional(Contrast::more) : std::nullopt;
  } else if (key == "reduced-motion") {
    values.reduced_motion = n == 1u ? std::optional(true) : n == 0u ? std::optional(false) : std::nullopt;
  }
}

}  // namespace

Appearance desktop_appearance(const PortalValues& portal, const ToolkitTheme& toolkit) {
  bool high_contrast = toolkit.theme_name == "HighContrast" || toolkit.theme_name == "HighContrastInverse";
  // The inverse theme is named separately because it lacks the "-dark" ending.
  bool dark_theme = toolkit.prefer_dark || ends_with_dark(toolkit.theme_name) || toolkit.theme_name == "HighContrastInverse";
  Appearance out;
  // The toolkit counts only when the portal gave no value: a portal saying light wins even over a
  // theme named "Adwaita-dark".
  out.color_scheme = portal.color_scheme.value_or(dark_theme ? ColorScheme::dark : ColorScheme::light);
  out.contrast = portal.contrast.value_or(high_contrast ? Contrast::more : Contrast::normal);
  return out;
}

// The system choice matches neither test and returns the desktop's appearance unchanged.
Appearance effective_appearance(AppearanceChoice choice, const Appearance& desktop) {
  Appearance out = desktop;
  if (choice == AppearanceChoice::light) out.color_scheme = ColorScheme::light;
  if (choice == AppearanceChoice::dark) out.color_scheme = ColorScheme::dark;
  return out;
}

std::string_view choice_name(AppearanceChoice choice) {
  switch (choice) {
    case AppearanceChoice::light: return "light";
    case AppearanceChoice::dark: return "dark";
    case AppearanceChoice::system: break;
  }
  return "system";
}

// Compares against choice_name, so reading and writing share one spelling. The match is
// case-sensitive, and a new choice must be added to this list to be readable.
std::optional<AppearanceChoice> read_choice(std::string_view name) {
  for (auto c : {AppearanceChoice::system, AppearanceChoice::light, AppearanceChoice::dark})
    if (choice_name(c) == name) return c;
  return std::nullopt;
}

json::Value appearance_detail(const Appearance& a) {
  return json::Value{{"colorScheme", a.color_scheme == ColorScheme::dark ? "dark" : "light"},
                     {"contrast", a.contrast == Contrast::more ? "more" : "normal"}};
}

// The GLib callbacks get a raw pointer to this object, so it must stay at one address until they
// are stopped. `bus` and `reading` each hold a reference that forget releases.
struct PortalAppearance::State {
  Changed changed;
  PortalValues values;
  guint watch = 0;
  guint signal = 0;
  GDBusConnection* bus = nullptr;
  GCancellable* reading = nullptr;

  void set(PortalValues next) {
    // Equal values stop here, so a repeated signal does not reach the callback. The new values are
    // stored before the call, so values() already agrees with what the callback receives.
    if (next == values) return;
    values = next;
    if (changed) changed(values);
  }

  // Ends the current connection's work and can be called again at no harm, since each handle is
  // reset. The values stay as they are; vanished clears them itself.
  void forget() {
    if (reading) {
      // A cancelled call still runs read_all later, with an error that tells it not to touch the
      // State.
      g_cancellable_cancel(reading);
      g_object_unref(reading);
      reading = nullptr;
    }
    // Unsubscribing needs the connection, so it comes before `bus` is released.
    if (signal) g_dbus_connection_signal_unsubscribe(bus, signal);
    signal = 0;
    if (bus) g_object_unref(bus);
    bus = nullptr;
  }

  static void appeared(GDBusConnection* connection, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    // Drops whatever an earlier owner left, so there is never more than one subscription and one
    // pending read.
    self->forget();
    self->bus = G_DBUS_CONNECTION(g_object_ref(connection));
    // Subscribed before reading, so that no change falls between the two.
    self->signal = g_dbus_connection_signal_subscribe(
        connection, kPortal, kInterface, "SettingChanged", kObject, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
        &State::setting_changed, self, nullptr);
    self->reading = g_cancellable_new();
    const gchar* namespaces[] = {kNamespace, nullptr};
    // The call gives up after 5000 milliseconds. A reply of another type than the one named here
    // arrives in read_all as an error.
    g_dbus_connection_call(connection, kPortal, kObject, kInterface, "ReadAll", g_variant_new("(^as)", namespaces),
                           G_VARIANT_TYPE("(a{sa{sv}})"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, self->reading,
                           &State::read_all, self);
  }

  static void vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->forget();
    // With no owner left, the portal's answers become empty and the toolkit decides again.
    self->set({});
  }

  static void read_all(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      // Cancelled: `data` may be gone. Otherwise a portal without the
      // Settings interface leaves everything to the toolkit.
      bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      if (!cancelled) static_cast<State*>(data)->set({});
      return;
    }
    auto* self = static_cast<State*>(data);
    // Starts from empty values, so a key absent from the reply ends up empty rather than keeping
    // its old value.
    PortalValues next;
    GVariant* namespaces = g_variant_get_child_value(reply, 0);
    // Gives null when the namespace is absent, and the empty values are then stored.
    GVariant* keys = g_variant_lookup_value(namespaces, kNamespace, G_VARIANT_TYPE("a{sv}"));
    if (keys) {
      GVariantIter iter;
      g_variant_iter_init(&iter, keys);
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      // The key is borrowed from the dictionary, but each value is a new reference and is released
      // in the loop.
      while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        take(next, key, value);
        g_variant_unref(value);
      }
      g_variant_unref(keys);
    }
    g_variant_unref(namespaces);
    g_variant_unref(reply);
    self->set(next);
  }

  static void setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer data) {
    // Guards the g_variant_get below, which requires the parameters to match its format.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    auto* self = static_cast<State*>(data);
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (std::string_view(ns) == kNamespace) {
      // A signal carries one key, so it is applied to a copy of the current values and the others
      // survive.
      PortalValues next = self->values;
      take(next, key, value);
      self->set(next);
    }
    g_variant_unref(value);
  }
};

PortalAppearance::PortalAppearance(Changed changed) : state_(std::make_unique<State>()) {
  // The callback is set before the watch starts, so it is in place by the time appeared or
  // vanished can run.
  state_->changed = std::move(changed);
  state_->watch = g_bus_watch_name(G_BUS_TYPE_SESSION, kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE, &State::appeared,
                                   &State::vanished, state_.get(), nullptr);
}

PortalAppearance::~PortalAppearance() {
  // The watch stops first, so that no new owner can set up a subscription after forget has cleared
  // the old one.
  g_bus_unwatch_name(state_->watch);
  state_->forget();
}

const PortalValues& PortalAppearance::values() const { return state_->values; }

}  // namespace orvel::desktop
