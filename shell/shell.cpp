#include "shell/shell.h"

#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include <glib.h>

#include "base/fail.h"
#include "desktop/background.h"
#include "desktop/instance.h"
#include "desktop/locale.h"
#include "shell/messages.h"
#include "shell/panel_binding.h"
#include "shell/placement.h"
#include "shell/web_context.h"
#include "shell/window_ops.h"
#include "shortcut/events.h"

namespace orvel::desktop {

namespace {

constexpr std::chrono::milliseconds shutdown_retry{100};

void print_failure(std::string_view opening, const std::string& error) {
  std::fprintf(stderr, "%s%s\n", std::string(opening).c_str(), error.c_str());
}

}  // namespace

shortcuts::Proxy shortcut_proxy(const Proxy& proxy) {
  return [proxy](shortcuts::Event event) {
    proxy.post(UiEvent{UiEvent::Shortcut{std::make_shared<shortcuts::Event>(std::move(event))}});
  };
}

shortcuts::Options shortcut_options() {
  shortcuts::Options options;
  options.session = shortcuts::DesktopSession::from_environment(placement::wayland_display());
  options.description = [] { return std::string(locale::current().shortcut_description); };
  return options;
}

Shell::Shell(EventLoop& loop, worker::Sender worker, std::filesystem::path workspace, shortcuts::Controller shortcut)
    : loop_(loop), worker_(std::move(worker)), workspace_(std::move(workspace)),
      shortcut_(std::move(shortcut)), windows_(loop_.proxy(), *this, workspace_),
      appearance_([this] { appearance_changed(); }) {}

Shell::~Shell() {
  if (focus_check_) g_source_remove(focus_check_);
}

Result<void> Shell::create_main() {
  if (auto made = windows_.create_main(); !made) return made;
  // A shortcut file it could not trust starts the shortcut off; the person
  // learns why here, and in the shortcut's setting.
  if (const auto& refused = shortcut_.refused()) {
    windows_.main().startup_notice(*refused, false, "orvel-shortcut-refused");
    windows_.main().show();
  }
  return {};
}

void Shell::show(Surface kind) {
  if (auto* w = first(kind)) w->show();
}

void Shell::configured(SurfaceWindow& w, bool resized) {
  panel::follow(windows_, w.kind());
  if (w.binding()) w.binding()->moved();
  if (resized)
    if (auto r = w.refit(); !r) print_failure(shell::messages::fit_failed, r.error());
  loop_.request_pass();
}

void Shell::close_requested(SurfaceWindow& w) {
  // Nothing is left to save without the worker.
  if (failure_ && windows_.is_main(w)) return loop_.exit(1);
  close_surface(w);
  quit_step();
  background_step();
  loop_.request_pass();
}

// Closing the main window quits, unless the global shortcut can still bring
// quick entry up or the person keeps Orvel running for its reminders, which
// hides every window; any other window closes with the panel it owns.
void Shell::close_surface(SurfaceWindow& w) {
  MainClose rule = windows_.is_main(w)
                       ? main_close(background_.reminders_on, background_.keep_running, shortcut_.registered())
                       : MainClose::hide;
  if (rule == MainClose::quit) {
    quitting_ = true;
    windows_.close_all();
    return;
  }
  if (quitting_) return;
  if (rule == MainClose::hide) return windows_.close_kind(w.kind());
  to_background_ = true;
  windows_.close_all();
  background_step();
}

// The worker hears of a close into the background once the main window has
// hidden; a page that kept it open, or a show in between, calls that off.
void Shell::background_step() {
  if (!to_background_) return;
  SurfaceWindow& main = windows_.main();
  if (quitting_ || (main.shown() && !main.close().waiting())) {
    to_background_ = false;
    return;
  }
  if (main.shown()) return;
  to_background_ = false;
  send_request({}, json::Value{{"op", "background_closed"}});
}

void Shell::after_pass() {
  if (auto r = panel::sync(windows_); !r) print_failure(shell::messages::palette_failed, r.error());
  last_window_step();
}

// Quick entry, opened with the main window hidden (a start with
// --quick-add, or after a close into the background), is the whole program
// on screen: its last window hiding is the person leaving, and the main
// window's close rule says whether Orvel quits or stays for its reminders.
// The main window's own close has applied that rule already. A quit here
// asks no page again: quick entry saved before it hid, and the hidden main
// window saved when it closed or never showed; its page's copy of the entry
// just published would only be refused as stale and keep Orvel running.
void Shell::last_window_step() {
  bool was_shown = any_shown_, main_was_shown = main_shown_;
  main_shown_ = windows_.main().shown();
  any_shown_ = false;
  for (auto& w : windows_) any_shown_ = any_shown_ || w->shown();
  if (!was_shown || main_was_shown || any_shown_ || quitting_) return;
  switch (main_close(background_.reminders_on, background_.keep_running, shortcut_.registered())) {
    case MainClose::quit:
      quitting_ = true;
      quit_step();
      break;
    case MainClose::hide: break;
    case MainClose::background:
      to_background_ = true;
      background_step();
      break;
  }
}

void Shell::on_wake() {
  if (quitting_ && !shutdown_sent_) loop_.wake_in(shutdown_retry);
  quit_step();
}

void Shell::handle(UiEvent&& event) {
  if (quitting_ && !shutdown_sent_) loop_.wake_in(shutdown_retry);
  std::visit(
      [this](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, UiEvent::Request>) {
          request(std::move(e.source), std::move(e.command));
        } else if constexpr (std::is_same_v<T, UiEvent::Reply>) {
          reply(std::move(e));
        } else if constexpr (std::is_same_v<T, UiEvent::Dispatch>) {
          for (auto& w : windows_)
            if (w->ready() && (!e.target || w->kind() == *e.target)) w->dispatch(e.name, e.detail);
        } else if constexpr (std::is_same_v<T, UiEvent::Present>) {
          if (quitting_) return;
          if (auto r = present(e.surface, std::move(e.presentation), std::nullopt); !r)
            windows_.main().display_error(r.error());
        } else if constexpr (std::is_same_v<T, UiEvent::Activation>) {
          if (auto r = retain_activation(std::move(e.activation)); !r) windows_.main().display_error(r.error());
        } else if constexpr (std::is_same_v<T, UiEvent::OpenExternal>) {
          send_request(RequestSource{"", 0, Surface::main}, json::Value{{"op", "open_url"}, {"url", std::move(e.url)}});
        } else if constexpr (std::is_same_v<T, UiEvent::PageLoading>) {
          page_loading(e.surface);
        } else if constexpr (std::is_same_v<T, UiEvent::RestartRequested>) {
          if (!quitting_) quit(true);
        } else if constexpr (std::is_same_v<T, UiEvent::QuitRequested>) {
          if (!quitting_) quit(false);
        } else if constexpr (std::is_same_v<T, UiEvent::QuitRefused>) {
          quit_refused(e.message);
        } else if constexpr (std::is_same_v<T, UiEvent::FocusChanged>) {
          // Judged once the window events already queued are handled: focus
          // moving from the owner to its panel arrives as a loss, then a gain,
          // and between the two neither window has it.
          if (!focus_check_)
            focus_check_ = g_idle_add_full(G_PRIORITY_LOW, [](gpointer data) {
              auto* shell = static_cast<Shell*>(data);
              shell->focus_check_ = 0;
              shell->focus_changed();
              return G_SOURCE_REMOVE;
            }, this, nullptr);
        } else if constexpr (std::is_same_v<T, UiEvent::Shortcut>) {
          if (e.event) shortcut_event(std::move(*e.event));
        } else if constexpr (std::is_same_v<T, UiEvent::WorkerFailed>) {
          worker_failed(std::move(e.message));
        } else if constexpr (std::is_same_v<T, UiEvent::AppearanceChosen>) {
          appearance_.choose(e.choice);
        } else if constexpr (std::is_same_v<T, UiEvent::Background>) {
          background_ = e;
        } else if constexpr (std::is_same_v<T, UiEvent::WorkerExited>) {
          // A failed worker leaves its sentence on screen until the person
          // closes the window; the status then tells the failure.
          if (!failure_) loop_.exit(0);
        }
      },
      event.value);
  quit_step();
  background_step();
}

// One request from a window's page: a window operation is answered here,
// anything else goes to the worker.
void Shell::request(RequestSource source, json::Value command) {
  SurfaceWindow* w = first(source.surface);
  if (!w || !w->accepts_page(source.page)) return;
  std::string_view op;
  if (const json::Value* v = json::find(command, "op"); v && v->is_string()) op = v->get_ref<const std::string&>();
  window_ops::Op handler = window_ops::find(op);
  if (!handler) return send_request(std::move(source), std::move(command));
  handler(window_ops::Call{*this, *w, source, command});
}

void Shell::send_request(RequestSource source, json::Value command) {
  worker::Message m = worker::PageRequest{std::move(source), std::move(command)};
  if (worker_.try_send(m) == worker::Offer::taken) return;
  auto& back = std::get<worker::PageRequest>(m);
  std::string_view why = failure_ ? std::string_view(*failure_) : sentences::busy;
  loop_.proxy().post(UiEvent{UiEvent::Reply{std::move(back.source), fail(why)}});
}

void Shell::reply(UiEvent::Reply r) {
  if (r.result && r.result->is_object() && r.result->contains("capabilities")) {
    json::Value& data = *r.result;
    data["presentation"] = std::string(surface_name(r.source.surface));
    json::Value& caps = data["capabilities"];
    if (!caps.is_object()) caps = json::Value::object();
    caps["detachedPanels"] = true;
    caps["globalQuickAdd"] = shortcut_.available();
    caps["ownedPanel"] = true;
    caps["anchoredPanel"] = placement::exact();
    caps["contentFit"] = r.source.surface == Surface::quick_add;
    caps["appearance"] = true;
    data["quickAddShortcut"] = shortcut_.status();
    data["appearance"] = appearance_detail(appearance_.current());
    if (SurfaceWindow* w = first(r.source.surface)) w->paint_page(AppearanceFollower::page_colour(appearance_.current()));
  }
  if (SurfaceWindow* w = first(r.source.surface)) w->reply(r.source, r.result);
}

void Shell::shortcut_event(shortcuts::Event&& event) {
  std::visit(
      [this](auto& e) {
        using T = std::decay_t<decltype(e)>;
        using namespace shortcuts;
        if constexpr (std::is_same_v<T, HotKey>) {
          if (!quitting_ && shortcut_.accepts_hot_key(e.id)) present_quick_add(std::nullopt);
        } else if constexpr (std::is_same_v<T, PortalPrepared>) {
          bool was_registered = shortcut_.registered();
          shortcut_.prepared(std::move(e), quitting_);
          if (was_registered && !shortcut_.registered() && !quitting_) windows_.main().show();
        } else if constexpr (std::is_same_v<T, PortalActivated>) {
          if (!quitting_ && shortcut_.accepts_activation(e.generation)) present_quick_add(e.activation_token);
        } else if constexpr (std::is_same_v<T, PortalStopped>) {
          if (shortcut_.portal_stopped(e.generation, std::move(e.message)) && !quitting_) windows_.main().show();
        } else if constexpr (std::is_same_v<T, PortalChanged>) {
          shortcut_.portal_changed(e.generation, std::move(e.trigger));
        } else if constexpr (std::is_same_v<T, Broadcast>) {
          for (auto& w : windows_)
            if (w->ready()) w->dispatch(e.name, e.detail);
        } else if constexpr (std::is_same_v<T, shortcuts::Reply>) {
          // The controller names the window kinds as the shell does.
          auto surface = read_surface(json::Value(e.route.window));
          if (!surface) return;
          reply(UiEvent::Reply{RequestSource{std::move(e.route.page), e.route.request, *surface}, std::move(e.status)});
        }
      },
      event);
}

Result<void> Shell::select_locale(const json::Value& command, bool saved) {
  const json::Value* tag = json::find(command, "locale");
  const json::Value* explicit_choice = json::find(command, "localeExplicit");
  if (!tag || !tag->is_string() || (explicit_choice && !explicit_choice->is_boolean()))
    return fail(sentences::invalid_command);
  bool save = saved || (explicit_choice && explicit_choice->get<bool>());
  auto changed = locale::select(workspace_, tag->get_ref<const std::string&>(), save);
  if (!changed) return pass(changed);
  if (*changed) {
    web::follow_interface_language();
    for (auto& w : windows_) {
      w->refresh_title();
      w->dispatch("orvel:native-locale", json::Value{{"clipboard", std::string(locale::current().clipboard_label)}});
    }
  }
  return {};
}

Result<void> Shell::present(Surface kind, Presentation p,
                                                const std::optional<std::string>& startup_id) {
  if (kind == Surface::panel) {
    std::string_view section = "settings";
    if (p.event == "orvel:account-request" || p.event == "orvel:mcp-request")
      section = "account";
    else if (p.event == "orvel:invite")
      section = "lists";
    else if (auto named = windowing::panel_section(p.detail.is_object() ? json::find(p.detail, "panel") : nullptr))
      section = *named;
    auto r = panel::present(windows_, Surface::main, section, false, std::move(p));
    if (!r) return pass(r);
    return {};
  }
  auto w = windows_.open(kind);
  if (!w) return pass(w);
  if (startup_id) (*w)->set_startup_id(*startup_id);
  (*w)->show();
  return (*w)->deliver(std::move(p));
}

// The global shortcut's press: quick entry, with the desktop's startup
// token when it gave one.
void Shell::present_quick_add(const std::optional<std::string>& startup_id) {
  Presentation p{std::nullopt, json::Value::object(), "orvel:quick-add"};
  if (auto r = present(Surface::quick_add, std::move(p), startup_id); !r) windows_.main().display_error(r.error());
}

// An activation that reached the main thread goes to the worker, or to the
// queue folder when the worker cannot take it now.
Result<void> Shell::retain_activation(boundary::Activation activation) {
  if (!quitting_) {
    worker::Message m = worker::ActivationMessage{activation};
    if (worker_.try_send(m) == worker::Offer::taken) return {};
  }
  return instance::enqueue(workspace_, activation);
}

void Shell::page_loading(Surface surface) {
  if (SurfaceWindow* w = first(surface)) {
    w->page_loading();
    // A new window's view is painted light when made; its page may not be.
    w->paint_page(AppearanceFollower::page_colour(appearance_.current()));
  }
  worker::Message m = worker::ViewReset{surface};
  if (worker_.try_send(m) != worker::Offer::taken && !failure_) windows_.main().display_error(sentences::view_busy);
}

// The worker could not start: its sentence goes to standard error and stays
// in the main window, natively, since the page may never get as far as
// showing it.
void Shell::worker_failed(std::string message) {
  SurfaceWindow& main = windows_.main();
  // A page still loading learns it from the answer to its first request;
  // a script sent to it now would be lost with the page it reached.
  if (main.ready()) main.display_error(message);
  main.startup_notice(message, true, "orvel-startup-failure");
  failure_ = std::move(message);
  main.show();
}

// Every window follows at once: the view's own background for the moment
// before its page paints, the page through "orvel:appearance", and its
// motion through "orvel:accessibility" where the portal says.
void Shell::appearance_changed() {
  auto colour = AppearanceFollower::page_colour(appearance_.current());
  for (auto& w : windows_) {
    w->paint_page(colour);
    if (w->ready()) follow_appearance(*w);
  }
}

void Shell::follow_appearance(SurfaceWindow& w) const {
  w.dispatch("orvel:appearance", appearance_detail(appearance_.current()));
  if (const auto& reduced = appearance_.reduced_motion())
    w.dispatch("orvel:accessibility", json::Value{{"reducedMotion", *reduced}});
}

void Shell::focus_changed() {
  if (!quitting_) panel::focus_changed(windows_);
}

void Shell::quit(bool restart) {
  restart_ = restart;
  quitting_ = true;
  windows_.close_all();
}

void Shell::call_off_quit() {
  quitting_ = false;
  restart_ = false;
  for (auto& w : windows_) w->close().settled();
}

void Shell::quit_refused(const std::string& message) {
  std::string_view operation = restart_ ? "updates_restart" : "host_quit";
  call_off_quit();
  shutdown_sent_ = false;
  windows_.main().show();
  windows_.main().dispatch("orvel:error", json::Value{{"message", message}, {"operation", std::string(operation)}});
}

// Once no window waits for its page, the worker is asked to shut down,
// again after a while when its channel is full.
void Shell::quit_step() {
  if (!quitting_ || shutdown_sent_) return;
  for (auto& w : windows_)
    if (w->close().waiting()) return;
  worker::Message m = worker::Shutdown{restart_};
  switch (worker_.try_send(m)) {
    case worker::Offer::taken: shutdown_sent_ = true; break;
    case worker::Offer::full: loop_.wake_in(shutdown_retry); break;
    case worker::Offer::closed: loop_.exit(failure_ ? 1 : 0); break;
  }
}

}  // namespace orvel::desktop
