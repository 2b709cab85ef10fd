#include "shortcut/portal.h"

#include <gio/gio.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "shortcut/messages.h"

namespace orvel::shortcuts {

// The channel is a cancellable: the sender cancels it when dropped, the
// session watches it from its own main context.
struct CancelSender::Channel {
  GCancellable* cancellable = g_cancellable_new();
  ~Channel() { g_object_unref(cancellable); }
};

CancelSender::CancelSender() : channel_(std::make_shared<Channel>()) {}
CancelSender::~CancelSender() {
  if (channel_) g_cancellable_cancel(channel_->cancellable);
}
CancelSender::CancelSender(CancelSender&& other) noexcept = default;
CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
  if (this != &other) {
    if (channel_) g_cancellable_cancel(channel_->cancellable);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

std::string shortcut_id(const Chord& chord) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", chord.id_word);
  return std::string("quick-add-") + hex;
}

namespace {

constexpr const char* kDestination = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr std::size_t kMaxToken = 4096;

std::string error_text(GError* error) {
  if (!error) return {};
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

// The activation token when it is text (directly or inside a variant), at
// most 4096 bytes and without NUL; anything else is none.
std::optional<std::string> activation_token(GVariant* options) {
  GVariant* value = g_variant_lookup_value(options, "activation_token", nullptr);
  if (!value) return std::nullopt;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<std::string> token;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    gsize length = 0;
    const char* text = g_variant_get_string(value, &length);
    if (length <= kMaxToken && std::memchr(text, '\0', length) == nullptr) token.emplace(text, length);
  }
  g_variant_unref(value);
  return token;
}

// The trigger the compositor reports for `id` in a list of (id, properties);
// empty when the id is missing or has no description.
std::string trigger_of(GVariant* shortcuts, const std::string& id) {
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* entry = nullptr;
  GVariant* properties = nullptr;
  std::string trigger;
  while (g_variant_iter_loop(&iter, "(&s@a{sv})", &entry, &properties)) {
    if (id != entry) continue;
    const char* text = nullptr;
    if (g_variant_lookup(properties, "trigger_description", "&s", &text) && text) trigger = text;
  }
  return trigger;
}

class Session {
 public:
  Session(SessionInput input, GCancellable* cancel) : in_(std::move(input)), cancel_(cancel) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    ops_ = g_cancellable_new();
    token_base_ = "orvel_" + std::to_string(in_.generation) + "_" + std::to_string(g_random_int());
  }

  ~Session() {
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
    if (bus_) {
      if (closed_handler_) g_signal_handler_disconnect(bus_, closed_handler_);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_object_unref(ops_);
    g_object_unref(cancel_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void run() {
    g_main_context_push_thread_default(context_);
    // The cancel arrives on the sender's thread. It only queues an idle on
    // this context; disconnecting below waits for a handler still running,
    // so none touches the context once this thread has let it go. (A
    // cancellable source here raced its own disposal in GLib and could
    // leave the sender stuck on a freed context's lock.)
    gulong cancelled = g_cancellable_connect(cancel_, G_CALLBACK(&Session::queue_cancel), this, nullptr);
    connect();
    if (!ended_) g_main_loop_run(loop_);
    // Let every call still in flight finish (they were cancelled) so none
    // answers into a freed session.
    g_cancellable_cancel(ops_);
    while (in_flight_ > 0) g_main_context_iteration(context_, TRUE);
    clear_timer();
    if (watch_) g_bus_unwatch_name(watch_);
    g_cancellable_disconnect(cancel_, cancelled);
    g_main_context_pop_thread_default(context_);
  }

 private:
  enum class Stage { connecting, creating, binding, serving };

  // ---- Ending ----

  void end() {
    ended_ = true;
    clear_timer();
    g_main_loop_quit(loop_);
  }

  void first_result(PortalPrepared::Failed failed, bool available) {
    // Binding again for a portal that came back: the binding it had is
    // over, and that is how a failure now reaches the controller.
    if (rebinding_) in_.proxy(PortalStopped{in_.generation, std::move(failed.message)});
    else in_.proxy(PortalPrepared{std::move(failed), in_.generation, available});
    end();
  }

  void unavailable(const std::string& why) {
    first_result({std::string(messages::portal_unavailable_prefix) + why +
                  std::string(messages::portal_unavailable_suffix)},
                 false);
  }

  void not_granted(const std::string& why) {
    close_session();
    first_result({std::string(messages::portal_not_granted_prefix) + why}, true);
  }

  void stop(std::string_view message) {
    close_session();
    in_.proxy(PortalStopped{in_.generation, std::string(message)});
    end();
  }

  static void queue_cancel(GCancellable*, gpointer self) {
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, G_SOURCE_FUNC(+[](gpointer self) -> gboolean {
                            static_cast<Session*>(self)->on_cancel();
                            return G_SOURCE_REMOVE;
                          }), self, nullptr);
    g_source_attach(idle, static_cast<Session*>(self)->context_);
    g_source_unref(idle);
  }

  void on_cancel() {
    if (ended_) return;
    // Cancelled before the portal answered CreateSession: the session it
    // makes has the handle our token names, and is closed like any other,
    // or the portal would keep it after we are gone.
    if (stage_ == Stage::creating && session_.empty()) session_ = creating_session_;
    close_session();
    end();
  }

  void close_session() {
    if (session_.empty() || !bus_ || g_dbus_connection_is_closed(bus_)) return;
    // A failure to close changes nothing for us.
    GVariant* reply = g_dbus_connection_call_sync(bus_, kDestination, session_.c_str(), kSessionInterface, "Close",
                                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    session_.clear();
  }

  // ---- Waiting ----

  void start_timer(std::chrono::milliseconds limit, void (*expired)(Session*)) {
    clear_timer();
    timer_ = g_timeout_source_new(static_cast<guint>(limit.count()));
    expired_ = expired;
    g_source_set_callback(timer_, G_SOURCE_FUNC(+[](gpointer self) {
                            auto* s = static_cast<Session*>(self);
                            if (!s->ended_) s->expired_(s);
                            return G_SOURCE_REMOVE;
                          }), this, nullptr);
    g_source_attach(timer_, context_);
  }

  void clear_timer() {
    if (!timer_) return;
    g_source_destroy(timer_);
    g_source_unref(timer_);
    timer_ = nullptr;
  }

  // One async bus call whose answer reaches `answered` unless the session
  // ended meanwhile.
  using Answered = void (Session::*)(GVariant* reply, GError* error);
  struct Call {
    Session* session;
    Answered answered;
  };

  void call(const char* path, const char* interface, const char* method, GVariant* parameters, const char* reply_type,
            Answered answered) {
    ++in_flight_;
    g_dbus_connection_call(bus_, kDestination, path, interface, method, parameters,
                           reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, ops_,
                           +[](GObject* source, GAsyncResult* result, gpointer data) {
                             auto* c = static_cast<Call*>(data);
                             Session* s = c->session;
                             Answered answered = c->answered;
                             delete c;
                             --s->in_flight_;
                             GError* error = nullptr;
                             GVariant* reply =
                                 g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                             if (!s->ended_) (s->*answered)(reply, error);
                             if (reply) g_variant_unref(reply);
                             if (error) g_error_free(error);
                           },
                           new Call{this, answered});
  }

  guint subscribe(const char* interface, const char* member, const char* path,
                  void (Session::*received)(GVariant* parameters)) {
    struct Receiver {
      Session* session;
      void (Session::*received)(GVariant*);
    };
    guint id = g_dbus_connection_signal_subscribe(
        bus_, kDestination, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
            gpointer data) {
          auto* r = static_cast<Receiver*>(data);
          if (!r->session->ended_) (r->session->*r->received)(parameters);
        },
        new Receiver{this, received}, +[](gpointer data) { delete static_cast<Receiver*>(data); });
    subscriptions_.push_back(id);
    return id;
  }

  void unsubscribe(guint& id) {
    if (!id) return;
    g_dbus_connection_signal_unsubscribe(bus_, id);
    std::erase(subscriptions_, id);
    id = 0;
  }

  // A fresh request token and the Request object path the portal will use.
  std::string request_path(std::string& token) {
    token = token_base_ + "_" + std::to_string(++requests_);
    return handle_path("request", token);
  }

  // The portal names its Request and Session objects after the caller and
  // the token the caller chose.
  std::string handle_path(std::string_view kind, const std::string& token) const {
    std::string sender = g_dbus_connection_get_unique_name(bus_) + 1;  // without the ":"
    for (char& c : sender)
      if (c == '.') c = '_';
    return std::string(kObject) + "/" + std::string(kind) + "/" + sender + "/" + token;
  }

  // ---- 1. Connecting ----

  void connect() {
    start_timer(in_.timings.connect, [](Session* s) { s->first_result({std::string(messages::portal_silent)}, false); });
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
      unavailable(error_text(error));
      g_error_free(error);
      return;
    }
    ++in_flight_;
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, ops_,
        +[](GObject*, GAsyncResult* result, gpointer self) {
          auto* s = static_cast<Session*>(self);
          --s->in_flight_;
          GError* error = nullptr;
          GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
          if (s->ended_) {
            if (bus) g_object_unref(bus);
          } else if (!bus) {
            s->unavailable(error_text(error));
          } else {
            s->connected(bus);
          }
          if (error) g_error_free(error);
        },
        this);
    g_free(address);
  }

  void connected(GDBusConnection* bus) {
    bus_ = bus;
    closed_handler_ = g_signal_connect(bus_, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer self) {
                                         auto* s = static_cast<Session*>(self);
                                         if (s->ended_) return;
                                         s->connection_ended();
                                       }), this);
    call(kObject, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kInterface, "version"), "(v)",
         &Session::version_read);
  }

  // Nothing more can arrive; the stage decides how that is reported.
  void connection_ended() {
    std::string why(messages::portal_bus_ended);
    switch (stage_) {
      case Stage::connecting: return unavailable(why);
      case Stage::creating: return first_result({std::string(messages::portal_session_prefix) + why}, true);
      case Stage::binding: return not_granted(why);
      case Stage::serving: return stop(messages::portal_activation_ended);
    }
  }

  void version_read(GVariant* reply, GError* error) {
    if (!reply) return unavailable(error_text(error));
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    guint32 version = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
    g_variant_unref(value);
    if (version == 0) return unavailable(std::string(messages::portal_no_implementation));
    clear_timer();
    if (!in_.shortcut) {
      in_.proxy(PortalPrepared{PortalPrepared::Available{}, in_.generation, true});
      return end();
    }
    create_session();
  }

  // ---- 3. Creating the session (no time limit) ----

  void create_session() {
    stage_ = Stage::creating;
    std::string token;
    std::string path = request_path(token);
    response_ = subscribe(kRequest, "Response", path.c_str(), &Session::session_created);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    std::string session_token = token_base_ + "_session";
    if (sessions_made_++ > 0) {
      session_token.push_back('_');
      session_token.append(std::to_string(sessions_made_));
    }
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    creating_session_ = handle_path("session", session_token);
    expected_request_ = path;
    call(kObject, kInterface, "CreateSession", g_variant_new("(a{sv})", &options), "(o)", &Session::create_called);
  }

  void create_called(GVariant* reply, GError* error) {
    if (!reply) return first_result({std::string(messages::portal_session_prefix) + error_text(error)}, true);
    follow_request(reply, &Session::session_created);
  }

  // An older portal may answer on another Request path than the one asked for.
  void follow_request(GVariant* reply, void (Session::*received)(GVariant*)) {
    const char* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    if (expected_request_ == handle) return;
    unsubscribe(response_);
    response_ = subscribe(kRequest, "Response", handle, received);
  }

  // The portal's Response code: 0 success, 1 cancelled by the person, other
  // failure. Sets `results` on success.
  static std::optional<std::string> response_failure(GVariant* parameters, GVariant** results) {
    // Signals are not checked against their signature on the way in.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
      return std::string(messages::portal_request_failed);
    guint32 code = 2;
    g_variant_get(parameters, "(u@a{sv})", &code, results);
    if (code == 0) return std::nullopt;
    g_variant_unref(*results);
    *results = nullptr;
    return std::string(code == 1 ? messages::portal_request_cancelled : messages::portal_request_failed);
  }

  void session_created(GVariant* parameters) {
    unsubscribe(response_);
    GVariant* results = nullptr;
    if (auto failure = response_failure(parameters, &results))
      return first_result({std::string(messages::portal_session_prefix) + *failure}, true);
    // Older portals give the handle as text, newer ones as an object path.
    GVariant* handle = g_variant_lookup_value(results, "session_handle", nullptr);
    if (handle && (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                   g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH)))
      session_ = g_variant_get_string(handle, nullptr);
    if (handle) g_variant_unref(handle);
    g_variant_unref(results);
    if (session_.empty() || !g_variant_is_object_path(session_.c_str())) {
      session_.clear();
      return first_result({std::string(messages::portal_session_prefix) + std::string(messages::portal_no_session)},
                          true);
    }
    bind();
  }

  // ---- 4. Binding (the person may be asked) ----

  void bind() {
    stage_ = Stage::binding;
    start_timer(in_.timings.bind, [](Session* s) { s->not_granted(std::string(messages::portal_timed_out)); });
    subscribe(kInterface, "Activated", kObject, &Session::activated);
    subscribe(kInterface, "ShortcutsChanged", kObject, &Session::shortcuts_changed);
    subscribe(kSessionInterface, "Closed", session_.c_str(), &Session::session_closed);
    std::string token;
    std::string path = request_path(token);
    response_ = subscribe(kRequest, "Response", path.c_str(), &Session::bound);
    expected_request_ = path;

    const PortalShortcut& shortcut = *in_.shortcut;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(shortcut.description.c_str()));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(shortcut.trigger.c_str()));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&list, "(sa{sv})", shortcut.id.c_str(), &properties);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    call(kObject, kInterface, "BindShortcuts",
         g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &list, "", &options), "(o)", &Session::bind_called);
  }

  void bind_called(GVariant* reply, GError* error) {
    if (!reply) return not_granted(error_text(error));
    follow_request(reply, &Session::bound);
  }

  void bound(GVariant* parameters) {
    unsubscribe(response_);
    GVariant* results = nullptr;
    if (auto failure = response_failure(parameters, &results)) return not_granted(*failure);
    std::string trigger;
    if (GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
      trigger = trigger_of(shortcuts, in_.shortcut->id);
      g_variant_unref(shortcuts);
    }
    g_variant_unref(results);
    if (trigger.empty()) return not_granted(std::string(messages::portal_refused));
    clear_timer();
    stage_ = Stage::serving;
    watch_portal();
    if (rebinding_) {
      rebinding_ = false;
      in_.proxy(PortalChanged{in_.generation, std::move(trigger)});
      return;
    }
    in_.proxy(PortalPrepared{PortalPrepared::Granted{std::move(trigger)}, in_.generation, true});
  }

  // ---- The portal going and coming back ----

  // A portal that dies takes its sessions along and sends no signal for
  // them; its name on the bus is what tells.
  void watch_portal() {
    if (watch_) return;
    watch_ = g_bus_watch_name_on_connection(
        bus_, kDestination, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          static_cast<Session*>(self)->portal_appeared();
        },
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<Session*>(self)->portal_vanished(); }, this,
        nullptr);
  }

  void portal_vanished() {
    // A closed connection is reported by its own handler.
    if (ended_ || away_ || stage_ != Stage::serving || g_dbus_connection_is_closed(bus_)) return;
    away_ = true;
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
    subscriptions_.clear();
    response_ = 0;
    session_.clear();  // gone with the portal
    in_.proxy(PortalChanged{in_.generation, ""});
  }

  void portal_appeared() {
    if (ended_ || !away_) return;
    away_ = false;
    rebinding_ = true;
    create_session();
  }

  // ---- 5. Serving ----

  bool ours(GVariant* parameters) const {
    const char* handle = nullptr;
    g_variant_get_child(parameters, 0, "&o", &handle);
    return stage_ == Stage::serving && session_ == handle;
  }

  void activated(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")) || !ours(parameters)) return;
    const char* id = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", nullptr, &id, nullptr, &options);
    if (in_.shortcut->id == id) in_.proxy(PortalActivated{in_.generation, activation_token(options)});
    g_variant_unref(options);
  }

  void shortcuts_changed(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))")) || !ours(parameters)) return;
    GVariant* list = g_variant_get_child_value(parameters, 1);
    std::string trigger = trigger_of(list, in_.shortcut->id);
    g_variant_unref(list);
    if (trigger.empty()) return stop(messages::portal_removed);
    in_.proxy(PortalChanged{in_.generation, std::move(trigger)});
  }

  void session_closed(GVariant*) {
    if (stage_ != Stage::serving) return;
    session_.clear();  // already closed by the compositor
    stop(messages::portal_closed);
  }

  SessionInput in_;
  GCancellable* cancel_;  // the receiving end, owned
  GMainContext* context_;
  GMainLoop* loop_;
  GCancellable* ops_;  // cancels the calls in flight when the session ends
  GDBusConnection* bus_ = nullptr;
  gulong closed_handler_ = 0;
  std::string creating_session_;  // the handle CreateSession will give
  std::vector<guint> subscriptions_;
  guint response_ = 0;
  std::string expected_request_;
  std::string token_base_;
  unsigned requests_ = 0;
  std::string session_;
  Stage stage_ = Stage::connecting;
  guint watch_ = 0;         // the portal's name, while serving
  bool away_ = false;       // the portal has gone; waiting for it
  bool rebinding_ = false;  // binding again since it came back
  unsigned sessions_made_ = 0;
  GSource* timer_ = nullptr;
  void (*expired_)(Session*) = nullptr;
  int in_flight_ = 0;
  bool ended_ = false;
};

}  // namespace

Result<void> start_session(SessionInput input, const CancelSender& cancel) {
  GCancellable* receiver = G_CANCELLABLE(g_object_ref(cancel.channel_->cancellable));
  try {
    std::thread([input = std::move(input), receiver]() mutable {
      // Thread names hold 15 bytes: "orvel-global-shortcut" shortened.
      pthread_setname_np(pthread_self(), "orvel-global-sh");
      Session session(std::move(input), receiver);
      session.run();
    }).detach();
  } catch (const std::system_error&) {
    g_object_unref(receiver);
    return fail(messages::portal_worker);
  }
  return {};
}

}  // namespace orvel::shortcuts
