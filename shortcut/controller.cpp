/*
 * Decides between X11 key grabs and the desktop portal, then keeps three things in step: the saved
 * choice, the live registration and the status record sent to windows. A new chord is registered
 * first, saved second and made current last, so a failure on the way leaves the previous
 * registration in place. The native path finishes within the call; the portal path records a
 * pending request and finishes in prepared(), where a generation number ties the result to the
 * request that began it. Failures are kept as text in error_ or refused_, from which status() is
 * built.
 */
#include "shortcut/controller.h"

#include <cstdlib>
#include <utility>

#include "shortcut/messages.h"
#include "shortcut/internal/preferences.h"
#include "base/fail.h"

namespace orvel::shortcuts {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

DesktopSession DesktopSession::from_environment(bool wayland_display) {
  return {wayland_display, environment("WAYLAND_DISPLAY"), environment("XDG_SESSION_TYPE")};
}

// A missing session type counts as not X11, so doubt leads to the portal. For example, no Wayland
// display, an empty WAYLAND_DISPLAY and the type "X11" give false.
bool use_portal(const DesktopSession& session) {
  bool x11 = !session.wayland_display && (!session.wayland_env || session.wayland_env->empty()) &&
             session.session_type_env && ascii_equal_ignoring_case(*session.session_type_env, "x11");
  return !x11;
}

NativeBinding::NativeBinding(Proxy proxy, std::shared_ptr<KeyGrabService> manager, GrabRequest hot_key)
    : proxy_(std::move(proxy)), manager_(std::move(manager)), hot_key_(hot_key) {}

NativeBinding::~NativeBinding() {
  auto released = manager_->release(hot_key_);
  if (!released)
    proxy_(Broadcast{kErrorEvent,
                     json::Value{{"message", std::string(messages::release_failed_prefix) + released.error() +
                                                 std::string(messages::release_failed_suffix)}}});
}

// Returns a controller on each path below: a refused file, an unavailable grab service or a failed
// registration is kept as text for status() instead of failing the Result.
Result<Controller> Controller::create(const std::filesystem::path& workspace, Proxy proxy, Options options) {
  Controller c;
  c.path_ = preference_path(workspace);
  // A file that cannot be trusted is kept for recovery and leaves the
  // shortcut off; its sentence stays in the status until a choice replaces it.
  std::optional<Chord> saved;
  if (auto loaded = load(c.path_)) saved = std::move(*loaded);
  else c.refused_ = std::move(loaded.error());
  // Proxy, timings and description must be in place before prepare_portal(), which uses them for
  // the session and broadcasts a status.
  c.proxy_ = std::move(proxy);
  c.portal_ = use_portal(options.session);
  c.timings_ = options.timings;
  c.description_ = std::move(options.description);
  // The saved choice stays the choice while it is not (yet) registered.
  c.chord_ = saved;

  if (c.portal_) {
    // The check (or the saved chord's binding) counts as the pending request.
    auto started = c.prepare_portal(saved, std::nullopt);
    if (!started) c.error_ = std::move(started.error());
    return c;
  }
  auto manager = KeyGrabService::start(options.x_display);
  if (manager) {
    c.manager_ = std::move(*manager);
    c.available_ = true;
  } else {
    c.error_ = std::string(messages::grabs_unavailable_prefix) + manager.error();
  }
  // The handler only posts: presses reach the shell as events.
  KeyGrabService::set_handler([post = c.proxy_](std::uint32_t id, bool pressed) {
    // The lambda holds its own copy of the proxy because c is moved out to the caller. Key
    // releases are dropped.
    if (pressed) post(HotKey{id});
  });
  if (saved && c.manager_) {
    auto registered = c.replace_native(saved, false);
    if (!registered) c.error_ = std::move(registered.error());
  }
  return c;
}

json::Value Controller::status() const {
  json::Value s = json::Value::object();
  s["shortcut"] = chord_ ? json::Value(chord_->canonical) : json::Value(nullptr);
  s["available"] = available_;
  s["registered"] = registered();
  s["backend"] = portal_ ? "xdg-global-shortcuts" : "native";
  s["physicalKeys"] = !portal_;
  if (portal_) {
    s["pending"] = pending_.has_value();
    s["notice"] = std::string(messages::portal_notice);
    s["trigger"] = registered() ? json::Value(binding_->trigger) : json::Value(nullptr);
  }
  if (error_) s["error"] = *error_;
  else if (refused_) s["error"] = *refused_;
  if (refused_) s["preferenceError"] = *refused_;
  // Why the chosen keys do nothing, when another X client holds them.
  if (taken_ && chord_ && !registered()) s["taken"] = true;
  return s;
}

void Controller::broadcast() { proxy_(Broadcast{kStatusEvent, status()}); }

Result<std::optional<json::Value>> Controller::set(const json::Value& command, const ReplyRoute& route) {
  std::optional<Chord> chord;
  auto found = command.is_object() ? command.find("shortcut") : command.end();
  if (!command.is_object() || found == command.end() || !(found->is_string() || found->is_null()))
    return fail(messages::choose_shortcut);
  if (found->is_string()) {
    auto parsed = Chord::parse(found->get_ref<const std::string&>());
    if (!parsed) return pass(std::move(parsed));
    chord = std::move(*parsed);
  }
  if (pending_) return fail(messages::request_pending);

  // Only a live, identical chord returns early. Switching off when already off goes on to save,
  // which also clears refused_, and a chosen chord that is not registered is tried again.
  if (chord == chord_ && registered()) {
    error_.reset();
    broadcast();
    return std::optional<json::Value>{status()};
  }
  if (portal_ && chord) {
    auto started = prepare_portal(chord, route);
    if (started) return std::optional<json::Value>{};
    error_ = std::move(started.error());
    return std::optional<json::Value>{status()};
  }
  // Switching off writes the file first; if that fails, the binding stays as it was and still
  // matches chord_.
  if (portal_) {
    auto saved = save(path_, std::nullopt);
    if (saved) {
      binding_.reset();  // ends its session
      chord_.reset();
      error_.reset();
      refused_.reset();
    } else {
      error_ = std::move(saved.error());
    }
  } else {
    auto replaced = replace_native(chord, true);
    if (replaced) error_.reset();
    else error_ = std::move(replaced.error());
  }
  broadcast();
  return std::optional<json::Value>{status()};
}

// The order is grab, save, then swap, so a failed grab or save leaves native_ and chord_ as they
// were. Without a chord the candidate stays null and the swap releases the current grab.
Result<void> Controller::replace_native(const std::optional<Chord>& chord, bool save_choice) {
  std::unique_ptr<NativeBinding> candidate;
  if (chord) {
    if (!manager_) return fail(messages::grabs_unavailable);
    if (registrations_ >= kMaxRegistrations) return fail(messages::grabs_exhausted);
    // The count doubles as the id and rises even when the grab is refused: if id 1 is refused, the
    // next attempt gets 2. A queued press from a replaced grab therefore fails accepts_hot_key().
    GrabRequest hot_key{chord->modifiers, chord->code, ++registrations_};
    auto grabbed = manager_->grab(hot_key);
    if (!grabbed) {
      taken_ = grabbed.error() == messages::x_grabbed;
      return fail(std::string(messages::grab_refused_prefix) + grabbed.error());
    }
    taken_ = false;
    candidate = std::make_unique<NativeBinding>(proxy_, manager_, hot_key);
  }
  if (save_choice) {
    auto saved = save(path_, chord);
    if (!saved) return pass(std::move(saved));  // dropping the candidate releases it
    refused_.reset();
  }
  // The new grab holds before the old one is released.
  native_ = std::move(candidate);
  chord_ = chord;
  return {};
}

// The generation rises even if the session fails to start, so a result matches one attempt at
// most. A live binding_ stays untouched until prepared() has the answer.
Result<void> Controller::prepare_portal(const std::optional<Chord>& chord, std::optional<ReplyRoute> reply_to) {
  std::uint64_t generation = ++generation_;
  CancelSender cancel;
  SessionInput input{proxy_, generation, std::nullopt, timings_};
  if (chord)
    input.shortcut = PortalShortcut{shortcut_id(*chord), chord->portal_trigger,
                                    description_ ? description_() : std::string(messages::description)};
  auto started = start_session(std::move(input), cancel);
  if (!started) return started;
  pending_ = PortalPending{chord, std::move(reply_to), generation, std::move(cancel)};
  error_.reset();
  broadcast();
  return {};
}

void Controller::prepared(PortalPrepared result, bool quitting) {
  // A result that does not belong to the pending request is dropped: while generation 3 is
  // pending, a late result for 2 changes nothing.
  if (!pending_ || result.generation != pending_->generation) return;
  PortalPending pending = std::move(*pending_);
  pending_.reset();
  // registered() still speaks of the previous binding here, so a failed new request does not mark
  // the portal unavailable while an older binding works.
  available_ = result.available || registered();

  if (quitting) {
    error_ = std::string(messages::quitting);
    // `pending` goes out of scope below, ending the new session.
  } else if (auto* failed = std::get_if<PortalPrepared::Failed>(&result.result)) {
    error_ = std::move(failed->message);
  } else {
    std::optional<PortalBinding> candidate;
    if (auto* granted = std::get_if<PortalPrepared::Granted>(&result.result))
      candidate = PortalBinding{std::move(granted->trigger), pending.generation, std::move(pending.cancel)};
    std::optional<std::string> save_error;
    // Only set() passes a route, so the result of a start-up session does not rewrite the file.
    if (pending.reply_to) {
      auto saved = save(path_, pending.chord);
      if (saved) refused_.reset();
      else save_error = std::move(saved.error());
    }
    if (save_error) {
      error_ = std::move(save_error);  // the candidate is dropped, ending its session
    } else {
      binding_ = std::move(candidate);  // the previous binding's session ends
      chord_ = std::move(pending.chord);
      error_.reset();
    }
  }
  broadcast();
  if (pending.reply_to) proxy_(Reply{*pending.reply_to, status()});
}

// Keeps the binding and its generation while the portal is away, so later activations still match.
// A trigger going from "A" to "" clears available_ and sets the error, "" to "A" undoes both, and
// "A" to "B" changes the trigger alone. A repeated trigger is ignored without a broadcast.
void Controller::portal_changed(std::uint64_t generation, std::string trigger) {
  if (!binding_ || binding_->generation != generation || binding_->trigger == trigger) return;
  if (trigger.empty()) {
    // The portal has gone; its session binds again when it comes back.
    available_ = false;
    error_ = std::string(messages::portal_gone);
  } else if (binding_->trigger.empty()) {
    available_ = true;
    error_.reset();
  }
  binding_->trigger = std::move(trigger);
  broadcast();
}

// chord_ is kept, so status() goes on showing the choice with "registered" false. A generation
// other than the live one changes nothing, and a pending request is left alone.
bool Controller::portal_stopped(std::uint64_t generation, std::string message) {
  if (!binding_ || binding_->generation != generation) return false;
  binding_.reset();
  available_ = false;
  error_ = std::move(message);
  broadcast();
  return true;
}

}  // namespace orvel::shortcuts
