// A notification daemon on the private session bus of a check run under
// dbus-run-session: python3-dbusmock's notification template, started by the
// check and ended with it. It records every call and emits the signals a
// person's answer would.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

extern char** environ;

namespace orvel::notifications::testing {

inline GDBusConnection* bus() {
  // Connected on the first call and kept for the whole process; null if the session bus cannot be
  // reached.
  static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return connection;
}

// Asks the bus who owns the name instead of calling the notification service, so the question
// cannot start one. A failed call counts as absent.
inline bool daemon_present() {
  GVariant* r = g_dbus_connection_call_sync(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", "org.freedesktop.Notifications"),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return false;
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

// One recorded Notify call, its arguments read out.
struct NotifyCall {
  std::string application;
  std::uint32_t replaces = 0;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label, ...
  std::size_t hints = 0;
  std::string desktop_entry;  // the "desktop-entry" hint
  std::int32_t expire = -1;
};

class Daemon {
 public:
  // Returns once the name is owned or the wait runs out. It reports no failure itself, so a test
  // has to check up() before going on.
  Daemon() {
    const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", nullptr};
    // posix_spawn returns its error instead of setting errno. Zero then stands for no child, which
    // the wait below, up() and the destructor all test.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    // Up to 400 pauses of 50 ms, about 20 seconds, besides the time the bus calls take.
    for (int i = 0; i < 400 && pid_ && !daemon_present(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A copy would signal and wait for the same process twice.
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  ~Daemon() {
    if (!pid_) return;
    kill(pid_, SIGTERM);
    int status;
    // Reaps the child, so the process has ended before the next check looks for the name.
    waitpid(pid_, &status, 0);
  }
  // pid_ stays set even if the child has died, so the bus is asked again.
  bool up() const { return pid_ && daemon_present(); }

  static constexpr const char* object = "/org/freedesktop/Notifications";

  // Returns the calls in the order the mock lists them. The result is empty both when nothing was
  // recorded and when the query failed. Each child value taken from a GVariant is a new reference
  // and is released here.
  std::vector<NotifyCall> notify_calls() const {
    std::vector<NotifyCall> out;
    GVariant* r = g_dbus_connection_call_sync(bus(), "org.freedesktop.Notifications", object,
                                              "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"),
                                              G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return out;
    GVariant* calls = g_variant_get_child_value(r, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
      GVariant* call = g_variant_get_child_value(calls, i);
      // Each record is a timestamp followed by the argument list, so the arguments are child 1.
      GVariant* args = g_variant_get_child_value(call, 1);
      // Notify takes eight arguments; a record with another count is skipped, so the fixed indexes
      // below stay in range.
      if (g_variant_n_children(args) == 8) {
        // Unwraps the variant around argument n. The caller owns the returned reference and must
        // release it.
        auto arg = [&](gsize n) {
          GVariant* boxed = g_variant_get_child_value(args, n);
          GVariant* v = g_variant_get_variant(boxed);
          g_variant_unref(boxed);
          return v;
        };
        auto text = [&](gsize n) {
          GVariant* v = arg(n);
          // A value of another type reads as empty text, since g_variant_get_string accepts only
          // string types.
          std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
          g_variant_unref(v);
          return s;
        };
        NotifyCall c;
        c.application = text(0);
        GVariant* v = arg(1);
        c.replaces = g_variant_get_uint32(v);
        g_variant_unref(v);
        c.icon = text(2);
        c.summary = text(3);
        c.body = text(4);
        v = arg(5);
        for (gsize a = 0; a < g_variant_n_children(v); ++a) {
          GVariant* s = g_variant_get_child_value(v, a);
          c.actions.emplace_back(g_variant_get_string(s, nullptr));
          g_variant_unref(s);
        }
        g_variant_unref(v);
        v = arg(6);
        c.hints = g_variant_n_children(v);
        // "&s" lends a pointer into v, so the text is copied before v is released. Without the
        // hint desktop_entry stays empty.
        if (const char* entry = nullptr; g_variant_lookup(v, "desktop-entry", "&s", &entry)) c.desktop_entry = entry;
        g_variant_unref(v);
        v = arg(7);
        c.expire = g_variant_get_int32(v);
        g_variant_unref(v);
        out.push_back(std::move(c));
      }
      g_variant_unref(args);
      g_variant_unref(call);
    }
    g_variant_unref(calls);
    g_variant_unref(r);
    return out;
  }

  // The service's signals, as if the person answered notification `id`
  // (the template numbers them from 1).
  void emit_action(std::uint32_t id, const char* key) const { emit("ActionInvoked", "us", id, g_variant_new_string(key)); }
  void emit_closed(std::uint32_t id, std::uint32_t reason) const {
    emit("NotificationClosed", "uu", id, g_variant_new_uint32(reason));
  }

 private:
  // signature describes both arguments together: "us" goes with id 1 and the key "complete". A
  // floating second argument is taken over by the builder, so callers do not release it.
  void emit(const char* name, const char* signature, std::uint32_t id, GVariant* second) const {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
    g_variant_builder_add(&args, "v", second);
    // Building the "av" part from &args also ends the builder, so it needs no clearing.
    GVariant* r = g_dbus_connection_call_sync(
        bus(), "org.freedesktop.Notifications", object, "org.freedesktop.DBus.Mock", "EmitSignal",
        g_variant_new("(sssav)", "org.freedesktop.Notifications", name, signature, &args), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // On failure this leaves emit alone; the calling test runs on with the failure recorded.
    ASSERT_TRUE(r) << "the daemon did not emit " << name;
    g_variant_unref(r);
  }

  pid_t pid_ = 0;
};

}  // namespace orvel::notifications::testing
