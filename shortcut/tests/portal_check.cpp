// The portal session against a stand-in portal of our own (portal_template.py
// on python3-dbusmock), on the private session bus of dbus-run-session. The
// events the sessions post are handed to the controller as the shell would.
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shortcut/controller.h"
#include "shortcut/messages.h"
#include "shortcut/portal.h"
#include "shortcut/tests/support.h"

// posix_spawn takes the child's environment as an argument, so it is passed on explicitly. The
// child needs it to find the same private session bus as the test.
extern char** environ;

namespace orvel::shortcuts {
namespace {

using namespace std::chrono_literals;
using testing::slurp;

// The Python one-liner in mute() spells this name out again, so the two have to change together.
constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kControl = "org.orvel.PortalControl";

// One connection serves every helper here and is kept for the life of the process. The open error
// is dropped, so without a session bus the pointer is null.
GDBusConnection* test_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// Asks the bus daemon rather than the portal, so it also works for a portal that never answers. A
// failed call counts as not owned.
bool name_owned() {
  GVariant* r = g_dbus_connection_call_sync(test_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kName),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // The "b" format writes a gboolean, which is as wide as an int. Passing the address of a C++
  // bool would let it write past the variable.
  gboolean owned = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  return owned;
}

// A process owning the portal's name: the stand-in portal, or one that never
// answers.
class Portal {
 public:
  // The parameters are a JSON object for the template; {"version": 0}, for example, makes a portal
  // that owns the name but offers no usable version.
  static Portal stand_in(const std::string& parameters = "{}") {
    return Portal({"/usr/bin/python3", "-m", "dbusmock", "--template", ORVEL_PORTAL_TEMPLATE, "-p", parameters});
  }
  static Portal mute() {
    // Owns the name, then blocks, so calls to it are never answered.
    return Portal({"/usr/bin/python3", "-c",
                   "import dbus, time; dbus.SessionBus().request_name('org.freedesktop.portal.Desktop'); "
                   "time.sleep(120)"});
  }
  // The source is left with -1, so its destructor neither kills the child nor waits for its name
  // to go. Without that, moving a Portal into an optional would end the process just started.
  Portal(Portal&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  // Returns only when the child is reaped and the bus has dropped its name. Otherwise the next
  // Portal could see the old owner, take itself for ready and talk to nobody.
  ~Portal() {
    // Besides marking a moved-from or failed object, this guards kill: a pid of 0 or -1 would
    // signal the test's whole process group or every process it may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    while (name_owned()) g_usleep(10'000);
  }
  // The constructor reports no failure itself, so each test asserts this before it uses the
  // portal.
  bool up() const { return pid_ > 0 && name_owned(); }

  GVariant* control(const char* method, GVariant* parameters, const char* reply = nullptr) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(test_bus(), kName, kObject, kControl, method, parameters,
                                              reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                              nullptr, &error);
    EXPECT_TRUE(r) << method << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    return r;
  }
  void set_create(const char* mode) { g_variant_unref(control("SetCreate", g_variant_new("(s)", mode))); }
  // Sets how later bind requests are answered, until the next call: the tests use "grant",
  // "cancel", "drop" and "silent". The trigger is what the compositor claims to have assigned,
  // which may differ from the one proposed.
  void set_bind(const char* mode, const char* trigger = "") {
    g_variant_unref(control("SetBind", g_variant_new("(ss)", mode, trigger)));
  }
  std::vector<std::string> sessions() {
    GVariant* r = control("Sessions", nullptr, "(ao)");
    std::vector<std::string> out;
    GVariantIter* it = nullptr;
    const char* path = nullptr;
    // "ao" hands out a new iterator that must be freed, and "&o" lends strings that live inside
    // the reply. The paths are therefore copied into the vector before the reply is released.
    g_variant_get(r, "(ao)", &it);
    while (g_variant_iter_loop(it, "&o", &path)) out.emplace_back(path);
    g_variant_iter_free(it);
    g_variant_unref(r);
    return out;
  }
  // Waits until the open sessions satisfy `done`, waking on the stand-in's
  // SessionsChanged signal rather than on a clock; false once `limit` passes.
  bool await_sessions(const std::function<bool(const std::vector<std::string>&)>& done,
                      std::chrono::seconds limit = 60s) {
    // GDBus delivers a signal to the context that was the thread default at subscription time. A
    // private one has to be pushed before subscribing, and iterating it then runs only this wait's
    // callbacks.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Both flags are written by callbacks that run on this thread while the context is iterated,
    // so they need no lock.
    struct Wake {
      bool changed = false;
      bool expired = false;
    } wake;
    guint subscription = g_dbus_connection_signal_subscribe(
        test_bus(), kName, kControl, "SessionsChanged", kObject, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer data) {
          static_cast<Wake*>(data)->changed = true;
        },
        &wake, nullptr);
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::chrono::milliseconds(limit).count()));
    g_source_set_callback(timer, +[](gpointer data) -> gboolean {
      static_cast<Wake*>(data)->expired = true;
      return G_SOURCE_REMOVE;
    }, &wake, nullptr);
    // Attached by hand, because g_timeout_add would put the timer in the global default context,
    // which this loop never runs, and the limit would never pass.
    g_source_attach(timer, context);
    bool met = false;
    // Subscribed before the first look, so no change can slip between them.
    while (true) {
      // A change that arrives while sessions() is asking stays queued in the context and ends the
      // next wait at once. It costs at most one extra look.
      wake.changed = false;
      // The sessions are checked before the expiry flag, so a state reached just as the limit
      // passes still counts. If the condition already holds, nothing is waited for.
      if ((met = done(sessions())) || wake.expired) break;
      while (!wake.changed && !wake.expired) g_main_context_iteration(context, TRUE);
    }
    // The timer and the subscription both point at the local wake, so they must be gone before
    // this function returns.
    g_source_destroy(timer);
    g_source_unref(timer);
    g_dbus_connection_signal_unsubscribe(test_bus(), subscription);
    // The unsubscription's clean-up runs in this context.
    while (g_main_context_iteration(context, FALSE)) {
    }
    // The pop must match the push above, on the same thread, or later subscriptions would land in
    // a context that nobody iterates.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return met;
  }
  // Session, shortcut id, proposed trigger, description.
  std::vector<std::string> last_bind() {
    // The four strings come wrapped in a second tuple, hence the doubled brackets. "&s" only lends
    // them, so they are copied before the reply goes.
    GVariant* r = control("LastBind", nullptr, "((ssss))");
    const char *a, *b, *c, *d;
    g_variant_get(r, "((&s&s&s&s))", &a, &b, &c, &d);
    std::vector<std::string> out{a, b, c, d};
    g_variant_unref(r);
    return out;
  }
  // "@a{sv}" takes a finished dictionary and consumes it when it is floating, as the result of
  // token_options is. The caller must not unref it.
  void activate(const std::string& session, const std::string& id, GVariant* options) {
    g_variant_unref(control("Activate", g_variant_new("(os@a{sv})", session.c_str(), id.c_str(), options)));
  }
  // The compositor's list: (id, trigger) pairs.
  void change(const std::string& session, const std::vector<std::pair<std::string, std::string>>& shortcuts) {
    // Sends the complete list, not a difference: an id left out of it is one the compositor no
    // longer has.
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [id, trigger] : shortcuts) {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&props, "{sv}", "trigger_description", g_variant_new_string(trigger.c_str()));
      // Adding the inner builder by address also ends it, so each turn of the loop starts a fresh
      // one. The same happens to the outer list in the call below.
      g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &props);
    }
    g_variant_unref(control("Change", g_variant_new("(oa(sa{sv}))", session.c_str(), &list)));
  }
  void close(const std::string& session) {
    g_variant_unref(control("CloseSession", g_variant_new("(o)", session.c_str())));
  }

 private:
  // Starts the child and blocks until the name has an owner, the spawn has failed or the deadline
  // has passed. It does not say which; up() does.
  explicit Portal(std::vector<std::string> argv) {
    // These pointers lead into argv's own strings, so argv must stay alive and unchanged until the
    // spawn. The list has to end in a null pointer.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // posix_spawn does not search PATH, hence the absolute program paths, and it returns its error
    // instead of setting errno. After a failure the pid is unspecified; -1 skips the wait below
    // and makes the destructor do nothing.
    if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    // Python's start-up on a loaded machine can take many seconds.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (pid_ > 0 && !name_owned() && std::chrono::steady_clock::now() < deadline) g_usleep(25'000);
  }
  pid_t pid_ = -1;
};

// Builds the options of an activation; a null token gives an empty dictionary. A floating token is
// consumed, so each one can be used only once.
GVariant* token_options(GVariant* token) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  if (token) g_variant_builder_add(&b, "{sv}", "activation_token", token);
  return g_variant_builder_end(&b);
}

// Sessions post their events to recorder_, and nothing reaches the controller until a test takes
// an event out and hands it on. That lets a test look at each step before the controller reacts to
// it.
class PortalSession : public testing::Folder {
 protected:
  Controller make(std::function<std::string()> description = {}) {
    Options options;
    options.session = {false, "wayland-0", "wayland"};
    options.description = std::move(description);
    // Short limits let the cases in which the portal never answers run out within seconds.
    options.timings = {2s, 1s};  // the real limits are 15 s and 180 s
    auto c = Controller::create(dir_ / "workspace.json", recorder_.proxy(), std::move(options));
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
  // The next first result, handed to the controller.
  PortalPrepared deliver(Controller& c) {
    // Both the start-up check and each request for a chord post one such result, whether it is a
    // success or a failure. A result left undelivered would be taken for the next request's.
    auto prepared = recorder_.next<PortalPrepared>();
    EXPECT_TRUE(prepared) << "no first result";
    if (!prepared) return {};
    c.prepared(*prepared, false);
    return *prepared;
  }
  // Asks for `chord` and answers with the view's reply.
  json::Value set(Controller& c, const char* chord) {
    // The answer has two layers: the outer one says whether the request was accepted, the inner
    // one holds a status only if it is known at once. Here it must be empty, and the status
    // follows as a Reply once the result is delivered.
    auto answer = c.set(json::Value{{"shortcut", chord}}, {"page", 3, "panel"});
    EXPECT_TRUE(answer && !*answer) << "expected a deferred answer";
    deliver(c);
    auto reply = recorder_.next<Reply>();
    EXPECT_TRUE(reply);
    return reply ? reply->status : json::Value();
  }
  // Past the start-up check, with `chord` granted.
  Controller bound(const char* chord) {
    Controller c = make();
    deliver(c);
    set(c, chord);
    return c;
  }
  std::filesystem::path file() const { return dir_ / "workspace.quick-add.json"; }
  testing::Recorder recorder_;
};

TEST_F(PortalSession, AGrantShowsTheCompositorsTriggerAndItsPressesOpenQuickEntry) {
  Portal portal = Portal::stand_in();
  ASSERT_TRUE(portal.up());
  Controller c = make();
  EXPECT_TRUE(std::holds_alternative<PortalPrepared::Available>(deliver(c).result));
  EXPECT_TRUE(c.available());

  portal.set_bind("grant", "Ctrl+Alt+Q");
  // The modifiers are given out of order on purpose: the status and the file must both show them
  // as Control before Alt.
  json::Value status = set(c, "Alt+Control+KeyK");
  EXPECT_EQ(status["shortcut"], "Control+Alt+KeyK");
  // The portal was asked for K but assigned Q, so this shows that the status reports the
  // compositor's choice and not the proposal.
  EXPECT_EQ(status["trigger"], "Ctrl+Alt+Q");
  EXPECT_EQ(status["registered"], true);
  EXPECT_EQ(status["available"], true);
  EXPECT_FALSE(status.contains("error"));
  EXPECT_EQ(slurp(file()), R"({"shortcut":"Control+Alt+KeyK"})");
  auto bind = portal.last_bind();
  // The id follows from the chord. KeyK gives the lower half 001d throughout these tests, while
  // the upper half varies with the modifiers: 0009 for Control+Alt, 0008 for Control alone, 0040
  // for Super.
  EXPECT_EQ(bind[1], "quick-add-0009001d");
  EXPECT_EQ(bind[2], "CTRL+ALT+k");
  EXPECT_EQ(bind[3], messages::description);
  const std::string session = bind[0];
  // The start-up check must not leave a session behind, so the granted one is the only one open.
  ASSERT_EQ(portal.sessions(), std::vector<std::string>{session});

  // Tokens: text, text inside a variant, too long, not text.
  struct Case {
    GVariant* token;
    std::optional<std::string> expected;
  };
  // A token may hold 4096 characters: that length arrives whole, while 4097 gives no token. The
  // integer and the missing token also give none.
  std::vector<Case> cases = {
      {g_variant_new_string("token-1"), "token-1"},
      {g_variant_new_variant(g_variant_new_string("token-2")), "token-2"},
      {g_variant_new_string(std::string(4096, 't').c_str()), std::string(4096, 't')},
      {g_variant_new_string(std::string(4097, 't').c_str()), std::nullopt},
      {g_variant_new_int32(5), std::nullopt},
      {nullptr, std::nullopt},
  };
  for (Case& k : cases) {
    portal.activate(session, "quick-add-0009001d", token_options(k.token));
    auto activated = recorder_.next<PortalActivated>();
    ASSERT_TRUE(activated);
    // The start-up check came first, so the grant is generation 2, and presses repeat that number.
    EXPECT_EQ(activated->generation, 2u);
    // An unusable token costs only the token; the press itself still arrives.
    EXPECT_EQ(activated->activation_token, k.expected);
    EXPECT_TRUE(c.accepts_activation(activated->generation));
  }
  // Another shortcut id or another session is not ours.
  portal.activate(session, "quick-add-00000000", token_options(nullptr));
  portal.activate(kObject + std::string("/session/other/s"), "quick-add-0009001d", token_options(nullptr));
  // Absence can only be shown by waiting a while. The loop above has taken out every expected
  // press, so anything found here would come from the two foreign ones.
  EXPECT_FALSE(recorder_.next<PortalActivated>(300ms));
}

TEST_F(PortalSession, TheCompositorChangesThenRemovesTheBinding) {
  Portal portal = Portal::stand_in();
  ASSERT_TRUE(portal.up());
  Controller c = bound("Super+KeyK");
  const std::string session = portal.last_bind()[0];
  const std::string id = "quick-add-0040001d";

  // A foreign shortcut comes first in the list, so the session must search for its own id and not
  // take the first trigger.
  portal.change(session, {{"other", "F1"}, {id, "Super+J"}});
  auto changed = recorder_.next<PortalChanged>();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->trigger, "Super+J");
  c.portal_changed(changed->generation, changed->trigger);
  EXPECT_EQ(c.status()["trigger"], "Super+J");

  // The session's own id is missing now, which means removal and not a mere change, so
  // PortalStopped follows instead of PortalChanged.
  portal.change(session, {{"other", "F1"}});
  auto stopped = recorder_.next<PortalStopped>();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->message, messages::portal_removed);
  EXPECT_TRUE(c.portal_stopped(stopped->generation, stopped->message));
  json::Value s = c.status();
  EXPECT_EQ(s["registered"], false);
  EXPECT_EQ(s["available"], false);
  // The chosen chord stays visible after the binding is lost, together with the reason in the
  // error.
  EXPECT_EQ(s["shortcut"], "Super+KeyK");
  EXPECT_EQ(s["error"], messages::portal_removed);
  EXPECT_TRUE(portal.sessions().empty()) << "the removed binding's session stayed open";
}

// A portal process that dies takes the binding with it: the status shows
// the shortcut as not active while it is gone, and the session binds it
// again once a portal owns the name once more.
TEST_F(PortalSession, APortalThatDiesShowsTheShortcutInactiveAndBindsAgainWhenBack) {
  // An optional lets the test end this process midway and later start another in the same
  // variable.
  std::optional<Portal> portal(Portal::stand_in());
  ASSERT_TRUE(portal->up());
  Controller c = bound("Control+KeyK");
  ASSERT_EQ(c.status()["registered"], true);

  portal.reset();  // killed, and its name released
  auto gone = recorder_.next<PortalChanged>();
  ASSERT_TRUE(gone) << "the portal's death went unnoticed";
  // An empty trigger in PortalChanged means that the binding is lost for now. PortalStopped would
  // end it, as in the tests for removal and for a closed session.
  EXPECT_EQ(gone->trigger, "");
  c.portal_changed(gone->generation, gone->trigger);
  json::Value away = c.status();
  EXPECT_EQ(away["registered"], false);
  EXPECT_EQ(away["available"], false);
  EXPECT_EQ(away["trigger"], nullptr);
  EXPECT_EQ(away["shortcut"], "Control+KeyK");
  EXPECT_EQ(away["error"],
            "The desktop portal has stopped, so the quick-entry shortcut is not active. Orvel sets it again when the "
            "portal is back.");
  EXPECT_FALSE(c.accepts_activation(gone->generation + 1));

  portal.emplace(Portal::stand_in());
  ASSERT_TRUE(portal->up());
  auto back = recorder_.next<PortalChanged>(30s);
  ASSERT_TRUE(back) << "not bound again";
  // Binding again keeps the generation, so the controller still takes the event as its own,
  // although the portal session is a new one.
  EXPECT_EQ(back->generation, gone->generation);
  EXPECT_NE(back->trigger, "");
  c.portal_changed(back->generation, back->trigger);
  json::Value bound_again = c.status();
  EXPECT_EQ(bound_again["registered"], true);
  EXPECT_EQ(bound_again["available"], true);
  EXPECT_FALSE(bound_again.contains("error"));
  ASSERT_EQ(portal->sessions().size(), 1u);
  EXPECT_EQ(portal->last_bind()[1], "quick-add-0008001d");

  // Presses reach the shell again, from the new session.
  portal->activate(portal->last_bind()[0], portal->last_bind()[1], token_options(nullptr));
  auto activated = recorder_.next<PortalActivated>();
  ASSERT_TRUE(activated);
  EXPECT_TRUE(c.accepts_activation(activated->generation));
}

// The portal lives on here and closes just the session. Unlike a portal that dies, this ends the
// binding and leads to no new attempt in the events checked here.
TEST_F(PortalSession, AClosedSessionStopsTheBinding) {
  Portal portal = Portal::stand_in();
  ASSERT_TRUE(portal.up());
  Controller c = bound("Control+Digit1");
  portal.close(portal.last_bind()[0]);
  auto stopped = recorder_.next<PortalStopped>();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->message, messages::portal_closed);
}

TEST_F(PortalSession, RefusedBindingsKeepWhatWasThere) {
  Portal portal = Portal::stand_in();
  ASSERT_TRUE(portal.up());
  Controller c = bound("Control+KeyK");
  // From here on this name hides the fixture's bound(), so the helper cannot be called by its
  // plain name further down.
  const std::string bound = portal.last_bind()[0];

  // Each mode must lead to its own reason: a cancelled request, a refusal, or no answer within the
  // limit.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"cancel", std::string(messages::portal_request_cancelled)},
      {"drop", std::string(messages::portal_refused)},
      {"silent", std::string(messages::portal_timed_out)},
  };
  for (const auto& [mode, why] : cases) {
    SCOPED_TRACE(mode);
    portal.set_bind(mode);
    if (std::string(mode) == "silent") {
      auto answer = c.set(json::Value{{"shortcut", "Control+KeyJ"}}, {"page", 4, "main"});
      ASSERT_TRUE(answer && !*answer);
      // While it waits, changes are refused.
      EXPECT_EQ(c.set(json::Value{{"shortcut", "Control+KeyL"}}, {"page", 5, "main"}).error(),
                messages::request_pending);
      EXPECT_EQ(c.status()["pending"], true);
      // Nothing answers this bind, so the result delivered here is the one posted when the short
      // limit runs out.
      deliver(c);
    } else {
      c.set(json::Value{{"shortcut", "Control+KeyJ"}}, {"page", 4, "main"});
      deliver(c);
    }
    json::Value status = recorder_.next<Reply>()->status;
    // The reply joins the failed attempt's error to the state of the old binding, which still
    // counts as registered.
    EXPECT_EQ(status["error"], std::string(messages::portal_not_granted_prefix) + why);
    EXPECT_EQ(status["shortcut"], "Control+KeyK");
    EXPECT_EQ(status["registered"], true);
    EXPECT_EQ(status["pending"], false);
    EXPECT_EQ(slurp(file()), R"({"shortcut":"Control+KeyK"})");
    // The refused session is closed; the bound one lives on.
    EXPECT_EQ(portal.sessions(), std::vector<std::string>{bound});
  }
}

TEST_F(PortalSession, ANewGrantEndsTheOldSessionAndSwitchingOffEndsTheLast) {
  Portal portal = Portal::stand_in();
  ASSERT_TRUE(portal.up());
  Controller c = bound("Control+KeyK");
  const std::string first = portal.last_bind()[0];
  set(c, "Control+Shift+KeyK");
  const std::string second = portal.last_bind()[0];
  ASSERT_NE(first, second);
  // The old session may close after the reply has come, so its end is awaited first. The next
  // check then shows which of the two is left.
  EXPECT_TRUE(portal.await_sessions([](const auto& open) { return open.size() <= 1; }));
  EXPECT_EQ(portal.sessions(), std::vector<std::string>{second});
  // The first grant was generation 2 and the second is 3, so a late press from the replaced
  // session is turned away.
  EXPECT_FALSE(c.accepts_activation(2));
  EXPECT_TRUE(c.accepts_activation(3));

  // Switching off needs no answer from the portal, so the status is in the inner layer at once and
  // no Reply is awaited.
  auto off = c.set(json::Value{{"shortcut", nullptr}}, {"page", 6, "main"});
  ASSERT_TRUE(off && *off);
  EXPECT_EQ((**off)["registered"], false);
  EXPECT_EQ((**off)["shortcut"], nullptr);
  EXPECT_EQ(slurp(file()), R"({"shortcut":null})");
  EXPECT_TRUE(portal.await_sessions([](const auto& open) { return open.empty(); }));
}

TEST_F(PortalSession, DroppingTheControllerEndsItsSessions) {
  Portal portal = Portal::stand_in();
  ASSERT_TRUE(portal.up());
  {
    Controller c = make([] { return std::string("Ouvrir la saisie rapide d'Orvel"); });
    deliver(c);
    set(c, "Control+KeyK");
    EXPECT_EQ(portal.last_bind()[3], "Ouvrir la saisie rapide d'Orvel");
    // The chord bound first stays open while this second bind hangs, which makes the two sessions
    // counted below. Dropping the controller has to end both kinds.
    portal.set_bind("silent");
    auto answer = c.set(json::Value{{"shortcut", "Control+KeyJ"}}, {"page", 8, "main"});
    ASSERT_TRUE(answer && !*answer);
    ASSERT_TRUE(portal.await_sessions([](const auto& open) { return open.size() == 2; }));
  }
  EXPECT_TRUE(portal.await_sessions([](const auto& open) { return open.empty(); }))
      << portal.sessions().size() << " sessions stayed open";
  // Cancelled sessions post nothing more.
  EXPECT_FALSE(recorder_.next<PortalPrepared>(300ms));
}

// Dropped before the portal answered CreateSession: the session the portal
// made is closed all the same.
TEST_F(PortalSession, DroppingTheControllerClosesASessionStillBeingCreated) {
  Portal portal = Portal::stand_in();
  ASSERT_TRUE(portal.up());
  {
    Controller c = make();
    deliver(c);
    // The portal opens the session but holds back its answer, so the count below reaches one while
    // the controller still waits for the call to return.
    portal.set_create("silent");
    auto answer = c.set(json::Value{{"shortcut", "Control+KeyK"}}, {"page", 3, "main"});
    ASSERT_TRUE(answer && !*answer);
    ASSERT_TRUE(portal.await_sessions([](const auto& open) { return open.size() == 1; }));
  }
  EXPECT_TRUE(portal.await_sessions([](const auto& open) { return open.empty(); }, 20s))
      << "the session being created stayed open";
  EXPECT_FALSE(recorder_.next<PortalPrepared>(300ms));
}

TEST_F(PortalSession, WithoutAWorkingPortalItIsUnavailable) {
  // The case holds a function and not a running Portal, because only one process can own the name.
  // Each portal starts in its own turn and is gone before the next.
  struct Case {
    const char* name;
    Portal (*start)();
    std::string message;
  };
  const std::vector<Case> cases = {
      {"version 0", [] { return Portal::stand_in(R"({"version": 0})"); },
       std::string(messages::portal_unavailable_prefix) + std::string(messages::portal_no_implementation) +
           std::string(messages::portal_unavailable_suffix)},
      {"never answers", &Portal::mute, std::string(messages::portal_silent)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Portal portal = k.start();
    ASSERT_TRUE(portal.up());
    Controller c = make();
    PortalPrepared first = deliver(c);
    // This points into first, which must outlive it; it is null if the result holds anything but a
    // failure.
    auto* failed = std::get_if<PortalPrepared::Failed>(&first.result);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, k.message);
    EXPECT_FALSE(c.available());
    EXPECT_EQ(c.status()["available"], false);
    EXPECT_EQ(c.status()["error"], k.message);
  }
  // No portal at all: the bus has nobody with that name.
  Controller c = make();
  PortalPrepared first = deliver(c);
  auto* failed = std::get_if<PortalPrepared::Failed>(&first.result);
  ASSERT_TRUE(failed);
  // The text between the two fixed parts is left open here, so only the ends of the sentence are
  // compared.
  EXPECT_TRUE(failed->message.starts_with(messages::portal_unavailable_prefix)) << failed->message;
  EXPECT_TRUE(failed->message.ends_with(messages::portal_unavailable_suffix)) << failed->message;
}

}  // namespace
}  // namespace orvel::shortcuts
