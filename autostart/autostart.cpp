/*
 * Turns starting at login on or off, by one of two routes picked on each call by whether the
 * sandbox marker file exists. Outside a sandbox the autostart entry is written or removed on the
 * caller's thread, and the outcome is told before the call returns. Inside one, a detached thread
 * makes a blocking D-Bus request and waits for the signal that carries the answer. That thread and
 * later calls share a mutex-guarded record of whether a request is in flight and which choice
 * waits, so requests never overlap.
 */
#include "autostart/autostart.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <gio/gio.h>

#include "base/fail.h"
#include "autostart/messages.h"
#include "base/state.h"

namespace orvel::autostart {
namespace {

// Writing and removing both build their path from this name, so changing it would leave entries
// already written under the old one in place.
constexpr std::string_view entry_name = "io.orvel.desktop";
constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* background_interface = "org.freedesktop.portal.Background";
constexpr const char* request_interface = "org.freedesktop.portal.Request";
// Long enough for a person to answer the desktop's question.
constexpr int answer_ms = 5 * 60 * 1000;

// An unset variable and an empty one both come back as an empty string, so callers test only for
// empty.
std::string variable(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A desktop entry's Exec quotes an argument with reserved characters and
// escapes the four that stay special inside quotes; "%" is doubled
// everywhere, since the desktop would read it as a field code.
std::string quoted(std::string_view argument) {
  // An empty argument counts as not plain, so it becomes a pair of quotes instead of vanishing
  // from the command. "%" is not in the set: /opt/50% stays unquoted and becomes /opt/50%%.
  bool plain = !argument.empty() && argument.find_first_of(" \t\n\r\"'\\><~|&;$*?#()`=") == std::string_view::npos;
  std::string out = plain ? "" : "\"";
  for (char c : argument) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (!plain) out += '"';
  // The entry's value is a string of its own, which escapes a backslash, a
  // newline, a tab and a carriage return.
  std::string file;
  // This second pass runs over the finished argument, so its backslashes double again: /a$b is
  // first "/a\$b" with its quotes, then "/a\\$b" in the file.
  for (char c : out) {
    switch (c) {
      case '\\': file += "\\\\"; break;
      case '\n': file += "\\n"; break;
      case '\t': file += "\\t"; break;
      case '\r': file += "\\r"; break;
      default: file += c;
    }
  }
  return file;
}

// Lives on the stack of request_background and is reached by both callbacks through their data
// pointer. An empty state means no answer came.
struct Answer {
  GMainLoop* loop = nullptr;
  std::optional<State> state;
  bool autostart = false;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto* a = static_cast<Answer*>(data);
  guint32 code = 2;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &code, &results);
  // A missing "autostart" result leaves this FALSE, which counts as a refusal when starting at
  // login was asked for. When turning it off was asked, code 0 is enough.
  gboolean granted = FALSE;
  if (results) {
    g_variant_lookup(results, "autostart", "b", &granted);
    g_variant_unref(results);
  }
  // 0 answered, 1 the person said no, anything else the portal failed.
  if (code == 0) a->state = (granted == a->autostart || !a->autostart) ? State::allowed : State::refused;
  else if (code == 1) a->state = State::refused;
  else a->state = State::unavailable;
  g_main_loop_quit(a->loop);
}

// Leaves the state empty, which request_background turns into unavailable.
gboolean on_timeout(gpointer data) {
  g_main_loop_quit(static_cast<Answer*>(data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string_view state_name(State state) {
  switch (state) {
    case State::allowed: return "allowed";
    case State::refused: return "refused";
    case State::unavailable: break;
  }
  return "unavailable";
}

Place current_place() {
  Place p;
  std::string marker = variable("ORVEL_SANDBOX_INFO");
  p.sandbox_marker = marker.empty() ? "/.flatpak-info" : marker;
  std::string config = variable("XDG_CONFIG_HOME");
  // The base directory rules ignore a relative value.
  if (config.empty() || config.front() != '/') {
    std::string home = variable("HOME");
    config = home.empty() ? "" : home + "/.config";
  }
  p.config_home = config;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read the executable stays empty, and write_entry then fails before
  // touching any folder.
  if (!ec) p.executable = program_file(self.string());
  return p;
}

std::string program_file(std::string linked) {
  constexpr std::string_view deleted = " (deleted)";
  std::error_code ec;
  // The suffix goes only when no file has the full name, so a program really called "x (deleted)"
  // keeps its name, while "/usr/bin/x (deleted)" becomes "/usr/bin/x" after an upgrade.
  if (linked.ends_with(deleted) && !std::filesystem::exists(linked, ec))
    linked.resize(linked.size() - deleted.size());
  return linked;
}

bool sandboxed(const Place& place) {
  std::error_code ec;
  return std::filesystem::exists(place.sandbox_marker, ec);
}

std::filesystem::path entry_path(const Place& place) { return place.config_home / "autostart" / entry_name; }

std::string entry_text(std::string_view executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Orvel\n"
         "Exec=" + quoted(executable) + " --background\n"
         "Icon=io.orvel\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<void> write_entry(const Place& place) {
  if (place.executable.empty()) return fail(messages::no_executable);
  if (place.config_home.empty()) return fail(messages::folder_unavailable);
  auto file = entry_path(place);
  if (!state::make_private_folders(file.parent_path().string())) return fail(messages::folder_unavailable);
  return state::write_private(file.string(), entry_text(place.executable), messages::entry_kind);
}

Result<void> remove_entry(const Place& place) {
  // Without a config folder write_entry could not have made an entry, so there is nothing to
  // remove and this succeeds.
  if (place.config_home.empty()) return {};
  std::error_code ec;
  std::filesystem::remove(entry_path(place), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(messages::entry_not_removed);
  return {};
}

State request_background(bool autostart, std::string_view reason, int timeout_ms) {
  GMainContext* context = g_main_context_new();
  // GDBus delivers a signal to the context that was the thread's default at subscription, so this
  // comes first. Nothing runs that context until the loop below, so both callbacks run on this
  // thread.
  g_main_context_push_thread_default(context);
  Answer answer;
  answer.loop = g_main_loop_new(context, FALSE);
  answer.autostart = autostart;
  GError* error = nullptr;
  GDBusConnection* bus = nullptr;
  if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    // A connection of its own, not the process's shared one, so it can be closed at the end
    // without disturbing other users of the bus.
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (bus) {
    // The request's path is known before the call, so its answer cannot
    // slip past the subscription.
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    for (char& c : sender)
      if (c == '.') c = '_';
    std::string token = "orvel_background";
    std::string request = std::string(portal_path) + "/request/" + sender + "/" + token;
    guint subscription = g_dbus_connection_signal_subscribe(bus, portal_name, request_interface, "Response",
                                                            request.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                            on_response, &answer, nullptr);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(std::string(reason).c_str()));
    g_variant_builder_add(&options, "{sv}", "autostart", g_variant_new_boolean(autostart));
    GVariantBuilder command;
    g_variant_builder_init(&command, G_VARIANT_TYPE_STRING_ARRAY);
    for (auto part : portal_command) g_variant_builder_add(&command, "s", std::string(part).c_str());
    g_variant_builder_add(&options, "{sv}", "commandline", g_variant_builder_end(&command));
    g_variant_builder_add(&options, "{sv}", "dbus-activatable", g_variant_new_boolean(FALSE));
    // The reply only acknowledges the request with its object path; the person's decision comes
    // later as the Response signal. The 10000 ms bound this call alone, and timeout_ms starts
    // counting after it.
    GVariant* reply = g_dbus_connection_call_sync(bus, portal_name, portal_path, background_interface,
                                                  "RequestBackground", g_variant_new("(sa{sv})", "", &options),
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000,
                                                  nullptr, &error);
    if (reply) {
      g_variant_unref(reply);
      GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_ms));
      g_source_set_callback(timer, on_timeout, &answer, nullptr);
      g_source_attach(timer, context);
      g_main_loop_run(answer.loop);
      // When the answer came first the timer is still pending and has to go before `answer` does.
      // After a timeout it is already destroyed, and this does nothing.
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  // Each step runs only if the one before succeeded, so at most one of them has set the error.
  if (error) g_error_free(error);
  g_main_loop_unref(answer.loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return answer.state.value_or(State::unavailable);
}

// The portal's requests, shared with the thread that asks them.
struct LoginStart::Requests {
  struct Choice {
    bool on;
    std::string reason;
    std::function<void(Outcome)> told;
  };

  explicit Requests(Ask a) : ask(std::move(a)) {}

  // Asks until what was asked is the latest choice, then tells that choice.
  void run(Choice choice) {
    while (true) {
      // Asked without the lock, so apply can store a newer choice at once while this waits, up to
      // five minutes.
      State state = ask(choice.on, choice.reason, answer_ms);
      std::lock_guard lock(mutex);
      if (next) {
        // Say "on" is in flight and "off", then "on", arrive: the second replaces the first,
        // nothing differs, and its `told` hears the state already obtained. Had "off" been last,
        // the loop would ask again.
        bool changed = next->on != choice.on;
        choice = std::move(*next);
        next.reset();
        if (changed) continue;
      }
      busy = false;
      // Told under the lock, so a request made after this one is never
      // heard before it.
      choice.told(Outcome{state, std::nullopt});
      return;
    }
  }

  Ask ask;
  std::mutex mutex;
  bool busy = false;  // a request is in flight
  // One slot, not a queue: a newer choice overwrites the waiting one, whose `told` is then never
  // called.
  std::optional<Choice> next;
};

LoginStart::LoginStart(Place place, Ask ask)
    : place_(std::move(place)), requests_(std::make_shared<Requests>(std::move(ask))) {}

void LoginStart::apply(bool on, std::string reason, std::function<void(Outcome)> told) {
  if (sandboxed(place_)) {
    Requests::Choice choice{on, std::move(reason), std::move(told)};
    std::lock_guard lock(requests_->mutex);
    if (requests_->busy) {
      requests_->next = std::move(choice);
      return;
    }
    requests_->busy = true;
    // The thread holds its own reference to the shared requests, so they outlive a LoginStart
    // destroyed while the portal is still being asked.
    std::thread([requests = requests_, choice = std::move(choice)]() mutable { requests->run(std::move(choice)); })
        .detach();
    return;
  }
  auto done = on ? write_entry(place_) : remove_entry(place_);
  if (!done) return told(Outcome{State::unavailable, std::move(done.error())});
  // Turning it off successfully reports unavailable, the same state as an error; only the absent
  // failure sentence tells them apart.
  told(Outcome{on ? State::allowed : State::unavailable, std::nullopt});
}

}  // namespace orvel::autostart
