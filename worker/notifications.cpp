/*
 * Sends notifications to the desktop's service over the session bus and, when asked, waits for the
 * first answer. Both public functions connect and call Notify in the same way; `post` stops there,
 * while `show` also listens to the service's signals. The signal handlers write into a Waiter on
 * the stack of `show`, which matches them to the id Notify returned. That sets the order: push a
 * context, subscribe, call, wait, then undo it all before the Waiter goes out of scope.
 */
#include "worker/notifications.h"

#include <memory>
#include <optional>

#include <gio/gio.h>

#include "desktop/application.h"
#include "worker/messages.h"
#include "base/fail.h"

namespace orvel::notifications {
namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* object = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";
// Long enough for a slow service to answer; the person's answer is waited
// for without limit.
constexpr int call_timeout_ms = 25000;

std::unexpected<std::string> refused() { return std::unexpected(std::string(worker::messages::reminder_show_failed)); }

// One deleter for each GLib type held here, picked by overload. unique_ptr does not call it for
// null, so an Owned made from a failed call needs no check before it is destroyed.
struct Unref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
  void operator()(GVariant* v) const { g_variant_unref(v); }
  void operator()(GError* e) const { g_error_free(e); }
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

Owned<GDBusConnection> session_bus() {
  GError* error = nullptr;
  Owned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (error) g_error_free(error);
  // A lost bus ends a notification, never the program.
  if (bus) g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  return bus;
}

// Calls Notify and answers the notification's id.
std::optional<std::uint32_t> notify(GDBusConnection* bus, const Notification& n) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The service takes one flat list in which each key is followed by its label: the pairs (a, A)
  // and (b, B) are sent as a, A, b, B.
  for (const auto& [key, label] : n.actions) {
    g_variant_builder_add(&actions, "s", key.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  // The entry's icon and name, so the desktop groups the reminder under Orvel.
  const std::string entry(desktop::application_id);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry.c_str()));
  // g_variant_new consumes both builders, and the call below takes over the floating `args`, so
  // none of them is released here. The 0u asks for a new notification instead of replacing an
  // earlier one.
  GVariant* args = g_variant_new("(susssasa{sv}i)", n.application.c_str(), 0u, entry.c_str(), n.summary.c_str(), n.body.c_str(),
                                 &actions, &hints, n.expire_timeout);
  GError* error = nullptr;
  // Naming "(u)" as the reply type turns a reply of another shape into an error, so the read below
  // finds exactly one number.
  Owned<GVariant> reply(g_dbus_connection_call_sync(bus, service, object, interface, "Notify", args,
                                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                    call_timeout_ms, nullptr, &error));
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  std::uint32_t id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  return id;
}

// Signals of the service, gathered on the showing thread's own context.
struct Waiter {
  std::optional<std::uint32_t> id;
  std::vector<std::pair<std::uint32_t, Answer>> seen;  // before the id was known
  std::optional<Answer> answer;
  bool lost = false;

  // The first answer wins and later signals are ignored. While the id is unknown, signals are
  // stored with the id they carry; afterwards only a matching one counts, because the subscription
  // also hears about other programs' notifications.
  void take(std::uint32_t from, Answer a) {
    if (answer) return;
    if (!id) seen.emplace_back(from, std::move(a));
    else if (from == *id) answer = std::move(a);
  }
};

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* params,
               gpointer data) {
  auto* w = static_cast<Waiter*>(data);
  std::uint32_t id = 0;
  // The type is checked before unpacking because g_variant_get requires a format that matches the
  // value. A signal with other parameters is ignored.
  if (g_strcmp0(name, "ActionInvoked") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    const gchar* key = nullptr;
    // "&s" lends a pointer into `params`, which is not freed here; assigning it to the std::string
    // below makes the copy that outlives the signal.
    g_variant_get(params, "(u&s)", &id, &key);
    Answer a;
    a.kind = g_strcmp0(key, "default") == 0 ? Answer::Kind::default_action : Answer::Kind::action;
    a.key = key;
    w->take(id, std::move(a));
  } else if (g_strcmp0(name, "NotificationClosed") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    std::uint32_t reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    w->take(id, Answer{Answer::Kind::closed, "", reason});
  }
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) { static_cast<Waiter*>(data)->lost = true; }

}  // namespace

Result<void> show(const Notification& n, const std::function<void()>& shown,
                                      const std::function<void(const Answer&)>& answered) {
  Owned<GMainContext> context(g_main_context_new());
  // GIO delivers a subscription's signals to the context that is the thread's default when
  // subscribing, so this must come first. Each return below pops it again.
  g_main_context_push_thread_default(context.get());
  Owned<GDBusConnection> bus = session_bus();
  if (!bus) {
    g_main_context_pop_thread_default(context.get());
    return refused();
  }
  Waiter waiter;
  // Subscribed before the call, so an answer that comes at once is not missed.
  guint subscription = g_dbus_connection_signal_subscribe(bus.get(), service, interface, nullptr, object, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &waiter, nullptr);
  gulong closed = g_signal_connect(bus.get(), "closed", G_CALLBACK(on_closed), &waiter);
  auto id = notify(bus.get(), n);
  if (id) {
    shown();
    waiter.id = id;
    // Picks the first stored signal for this notification: with signals stored for 7 and then 9,
    // and an id of 9, only the second is taken.
    for (auto& [from, a] : waiter.seen)
      if (from == *id && !waiter.answer) waiter.answer = std::move(a);
    // Ends on an answer or a lost bus. Each pass sleeps until the context has something to run, so
    // the wait uses no processor time.
    while (!waiter.answer && !waiter.lost && !g_dbus_connection_is_closed(bus.get()))
      g_main_context_iteration(context.get(), TRUE);
  }
  // Both registrations hold a pointer to `waiter`, so they are removed before it goes out of
  // scope.
  g_signal_handler_disconnect(bus.get(), closed);
  g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
  // Let the unsubscription's pending callbacks run on this context.
  while (g_main_context_iteration(context.get(), FALSE)) {
  }
  g_main_context_pop_thread_default(context.get());
  // Reported only after the clean-up, so `answered` runs with the context already popped. A bus
  // lost before any answer still returns success, without calling `answered`.
  if (!id) return refused();
  if (waiter.answer) answered(*waiter.answer);
  return {};
}

Result<void> post(const Notification& n) {
  Owned<GDBusConnection> bus = session_bus();
  // Tests whether Notify returned an id at all, not the id's value.
  if (!bus || !notify(bus.get(), n)) return refused();
  return {};
}

}  // namespace orvel::notifications
