#include "worker/worker.h"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <limits>
#include <mutex>
#include <system_error>

#include "account/sharing.h"
#include "records/result.h"
#include "desktop/bridge.h"
#include "desktop/instance.h"
#include "desktop/locale.h"
#include "worker/messages.h"
#include "workspace/workspace.h"

extern char** environ;

namespace orvel::worker {

namespace detail {
struct Channel {
  std::mutex mutex;
  std::condition_variable arrived;
  std::condition_variable room;
  std::deque<Message> messages;
  bool receiver_gone = false;
};
}  // namespace detail

namespace {

using Answer = std::expected<json::Value, std::string>;
using desktop::UiEvent;

constexpr std::string_view version = "0.2.1";
constexpr std::size_t max_shown_keys = 63;
constexpr std::int64_t reminder_spacing = 60;
constexpr auto tick_interval = std::chrono::seconds(1);
constexpr std::uint64_t wait_timeout_ms = 25000;
constexpr auto listener_pause = std::chrono::seconds(5);

// A non-negative JSON integer that fits 64 bits.
std::optional<std::uint64_t> u64_of(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A JSON integer (no fraction or exponent) that fits a signed 64 bits.
std::optional<std::int64_t> i64_of(const json::Value& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

const json::Value& member(const json::Value& object, std::string_view key) {
  static const json::Value null;
  if (!object.is_object()) return null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

bool list_exists(const json::Value& snapshot, std::string_view id) {
  const json::Value& lists = member(snapshot, "lists");
  if (!lists.is_array()) return false;
  return std::ranges::any_of(lists, [&](const json::Value& l) {
    const json::Value& lid = member(l, "id");
    return lid.is_string() && lid.get_ref<const std::string&>() == id;
  });
}

bool activation_received(const json::Value& snapshot, std::string_view id) {
  const json::Value& accepted = member(snapshot, "acceptedTranscripts");
  if (!accepted.is_array()) return false;
  return std::ranges::any_of(accepted, [&](const json::Value& v) { return v.is_string() && v.get_ref<const std::string&>() == id; });
}

// Deletes a queue file; one already gone counts as deleted.
std::expected<void, std::string> remove_activation(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(messages::removal_failed);
  return {};
}

std::int64_t saturating_difference(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The page event and window of each presented activation kind.
struct Presented {
  std::string_view event;
  json::Value detail;
  Surface surface;
};

Presented presentation_of(const boundary::Activation& activation, const std::string& id) {
  using namespace boundary;
  return std::visit(
      [&](const auto& a) -> Presented {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, QuickAdd>) {
          return {"orvel:quick-add", json::Value::object(), Surface::quick_add};
        } else if constexpr (std::is_same_v<T, Account>) {
          return {"orvel:account-request", json::Value::object(), Surface::panel};
        } else if constexpr (std::is_same_v<T, Authorise>) {
          return {"orvel:mcp-request", json::Value{{"code", a.code}}, Surface::panel};
        } else if constexpr (std::is_same_v<T, Entry>) {
          json::Value list = a.list_id ? json::Value(*a.list_id) : json::Value();
          return {"orvel:entry", json::Value{{"text", a.text}, {"listId", list}, {"activationId", id}},
                  Surface::quick_add};
        } else if constexpr (std::is_same_v<T, Join>) {
          return {"orvel:invite", json::Value{{"uri", a.uri}}, Surface::panel};
        } else if constexpr (std::is_same_v<T, OpenTask>) {
          return {"orvel:open-task", json::Value{{"listId", a.list_id}, {"taskId", a.task_id}}, Surface::main};
        } else {
          // Focus; an "add" is saved, never presented.
          return {"orvel:focus", json::Value::object(), Surface::main};
        }
      },
      activation.value);
}

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

// ---- The channel ----

Offer Sender::try_send(Message& message) const {
  if (!channel_) return Offer::closed;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->receiver_gone) return Offer::closed;
    if (channel_->messages.size() >= channel_capacity) return Offer::full;
    channel_->messages.push_back(std::move(message));
  }
  channel_->arrived.notify_one();
  return Offer::taken;
}

bool Sender::send(Message message) const {
  if (!channel_) return false;
  {
    std::unique_lock lock(channel_->mutex);
    channel_->room.wait(lock, [&] { return channel_->receiver_gone || channel_->messages.size() < channel_capacity; });
    if (channel_->receiver_gone) return false;
    channel_->messages.push_back(std::move(message));
  }
  channel_->arrived.notify_one();
  return true;
}

Receiver::~Receiver() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_gone = true;
    channel_->messages.clear();
  }
  channel_->room.notify_all();
}

std::optional<Message> Receiver::receive(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(channel_->mutex);
  if (!channel_->arrived.wait_until(lock, deadline, [&] { return !channel_->messages.empty(); })) return std::nullopt;
  Message m = std::move(channel_->messages.front());
  channel_->messages.pop_front();
  lock.unlock();
  channel_->room.notify_one();
  return m;
}

std::pair<Sender, Receiver> make_channel() {
  auto channel = std::make_shared<detail::Channel>();
  return {Sender(channel), Receiver(channel)};
}

// ---- Outside ----

NotificationKey notification_key(std::string_view list_id, const Reminder& r) {
  return NotificationKey{std::string(list_id), r.task_id, r.expected_due, r.sequence, r.at};
}

std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::expected<json::Value, std::string> execute(const Runtime& runtime, const std::filesystem::path& workspace,
                                                const json::Value& command) {
  return runtime(workspace, json::dump(command), now_seconds());
}

std::expected<void, std::string> open_in_browser(const std::string& url) {
  // An argument vector, never a shell: the link reaches the opener as one
  // argument whatever it holds.
  for (const char* opener : {"xdg-open", "gio"}) {
    std::vector<std::string> args = {opener};
    if (std::string_view(opener) == "gio") args.push_back("open");
    args.push_back(url);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, opener, nullptr, nullptr, argv.data(), environ) != 0) continue;
    // The opener may stay until the browser it started ends; it is reaped
    // aside so the worker never waits for it.
    std::thread([pid] {
      int status;
      waitpid(pid, &status, 0);
    }).detach();
    return {};
  }
  return fail(messages::browser_failed);
}

// ---- Start-up ----

Worker::Worker(std::filesystem::path workspace, Host host, Sender self, Settings settings)
    : workspace_(std::move(workspace)), host_(std::move(host)), self_(std::move(self)), settings_(std::move(settings)),
      feedback_running_(std::make_shared<std::atomic<bool>>(false)) {}

std::expected<Worker, std::string> Worker::start(std::filesystem::path workspace, Host host, Sender self) {
  auto settings = read_settings(settings_path(workspace));
  if (!settings) return Failure(std::move(settings.error()));
  std::string zone = host.zone ? host.zone() : std::string("UTC");
  if (auto r = execute(host.runtime, workspace, json::Value{{"op", "timezone"}, {"timezone", zone}}); !r)
    return Failure(std::move(r.error()));
  auto started = execute(host.runtime, workspace, json::Value{{"op", "runtime_start"}});
  if (!started) return Failure(std::move(started.error()));
  Worker w(std::move(workspace), std::move(host), std::move(self), std::move(*settings));
  if (auto r = w.accept_native(std::move(*started)); !r) return Failure(std::move(r.error()));
  if (!u64_of(member(w.native_, "runtimeRevision"))) return fail(messages::revision_invalid);
  return w;
}

std::uint64_t Worker::revision() const { return u64_of(member(native_, "runtimeRevision")).value_or(0); }

// ---- Small helpers ----

std::expected<json::Value, std::string> Worker::run(const json::Value& command) const {
  return host_.runtime(workspace_, json::dump(command), host_.clock());
}

std::expected<void, std::string> Worker::save() { return save_settings(settings_path(workspace_), settings_); }

void Worker::dispatch(std::optional<Surface> target, std::string_view event, json::Value detail) const {
  host_.post(UiEvent{UiEvent::Dispatch{target, event, std::move(detail)}});
}

void Worker::to_ready(std::string_view event, const json::Value& detail) const {
  if (!ready_.empty()) dispatch(std::nullopt, event, detail);
}

json::Value Worker::update_state() const {
  return json::Value{{"enabled", true},
                     {"currentVersion", std::string(version)},
                     {"latestVersion", nullptr},
                     {"state", "idle"},
                     {"downloadedBytes", 0},
                     {"totalBytes", 0},
                     {"automaticChecks", settings_.updates.automatic_checks},
                     {"automaticDownloads", settings_.updates.automatic_downloads},
                     {"error", nullptr}};
}

void Worker::notice(std::string_view message) {
  if (last_notice_ && *last_notice_ == message) return;
  to_ready("orvel:error", json::Value{{"message", std::string(message)}});
  last_notice_ = std::string(message);
}

void Worker::forget_native_reminders() {
  if (native_.is_object()) native_["reminders"] = json::Value::array();
}

// ---- Messages ----

bool Worker::handle(Message&& message) {
  return std::visit(
      [&](auto& m) -> bool {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, PageRequest>) {
          if (member(m.command, "op") == "feedback") {
            feedback(std::move(m));
            return true;
          }
          auto result = command(m.source, m.command);
          // The shell's own requests (an outside link) carry no id and want no reply.
          if (m.source.id != 0) host_.post(UiEvent{UiEvent::Reply{std::move(m.source), std::move(result)}});
          else if (!result) notice(result.error());
        } else if constexpr (std::is_same_v<T, ActivationMessage>) {
          if (auto r = instance::enqueue(workspace_, m.activation); !r) notice(r.error());
          else if (ready(Surface::main))
            if (auto d = activations(); !d) notice(d.error());
        } else if constexpr (std::is_same_v<T, ViewReset>) {
          ready_.erase(m.surface);
        } else if constexpr (std::is_same_v<T, RuntimeChanged>) {
          if (!m.state) notice(m.state.error());
          else if (auto r = accept_native(std::move(*m.state)); !r) notice(r.error());
        } else if constexpr (std::is_same_v<T, ReminderShown>) {
          reminder_shown(std::move(m));
        } else if constexpr (std::is_same_v<T, NotificationClosed>) {
          notification_closed(m);
        } else if constexpr (std::is_same_v<T, NotificationAction>) {
          notification_response(m);
        } else {
          return !shutdown(m.restart);
        }
        return true;
      },
      message);
}

void Worker::tick() {
  if (ready(Surface::main))
    if (auto r = activations(); !r) notice(r.error());
  reminder_step();
}

bool Worker::shutdown(bool restart) {
  auto settled = finish_presentations();
  if (restart) {
    // No update is ever staged in this build, so a restart is always refused.
    std::string refusal = settled ? std::string(messages::no_staged_update) : settled.error();
    host_.post(UiEvent{UiEvent::QuitRefused{std::move(refusal)}});
    return false;
  }
  if (!settled) notice(settled.error());
  return true;
}

void Worker::feedback(PageRequest&& request) {
  auto busy = [&] {
    host_.post(UiEvent{UiEvent::Reply{std::move(request.source), fail(messages::feedback_busy)}});
  };
  if (feedback_running_->load()) return busy();
  feedback_running_->store(true);
  try {
    std::thread([runtime = host_.runtime, post = host_.post, workspace = workspace_, running = feedback_running_,
                 source = request.source, command = request.command] {
      name_thread("orvel-feedback");
      auto answer = execute(runtime, workspace, command);
      running->store(false);
      post(UiEvent{UiEvent::Reply{source, std::move(answer)}});
    }).detach();
  } catch (const std::system_error&) {
    feedback_running_->store(false);
    busy();
  }
}

// ---- Page operations ----

std::expected<json::Value, std::string> Worker::command(const RequestSource& source, const json::Value& command) {
  const json::Value& op_value = member(command, "op");
  if (!op_value.is_string()) return fail(messages::invalid_command);
  const std::string& op = op_value.get_ref<const std::string&>();

  if (op == "host_info")
    return json::Value{{"platform", "linux"},
                       {"locale", std::string(locale::current().tag)},
                       {"capabilities",
                        {{"dictation", true},
                         {"alwaysListening", true},
                         {"scan", false},
                         {"share", true},
                         {"notifications", true},
                         {"shakeUndo", false},
                         {"desktopUpdates", true}}},
                       {"updates", update_state()}};
  if (op == "host_ready") return host_ready(source);
  if (op == "scan") return fail(messages::no_scan);
  if (op == "motion") return json::Value{{"enabled", false}, {"supported", false}};
  if (op == "open_url") return open_url(command);
  if (op == "notifications") return switch_notifications(command);
  if (op == "sync" && member(command, "cursor").is_object()) return sync(member(command, "cursor"));
  if (op == "entry") return publish_entry(source, command);
  if (op == "dictate") return dictate(source, command);
  if (op == "stop_dictation" || op == "cancel_dictation") return end_dictation(command);
  if (op == "ack_transcript") return ack_transcript(source, command);
  if (op == "ack_activation") return ack_activation(source, command);
  if (op == "start_listening" || op == "stop_listening") return listening(command, op == "start_listening");
  if (op.starts_with("updates_")) return updates(op, command);
  if (!boundary::workspace_op(op)) return fail(messages::unsupported);
  return forward(command);
}

std::expected<json::Value, std::string> Worker::forward(json::Value command) {
  const json::Value& op = command["op"];
  if (op == "undo" || op == "redo" || op == "undo_list_deletion") {
    // Lists that still hold spoken text must survive an undo.
    json::Value& protect = command["protected_list_ids"];
    if (protect.is_null()) protect = json::Value::array();
    if (protect.is_array()) {
      for (const auto& t : settings_.transcripts)
        if (t.list_id && std::ranges::find(protect, json::Value(*t.list_id)) == protect.end())
          protect.push_back(*t.list_id);
    }
  }
  auto answer = run(command);
  if (!answer) return answer;
  if (auto r = accept_command_snapshot(*answer); !r) return Failure(std::move(r.error()));
  return answer;
}

std::expected<json::Value, std::string> Worker::host_ready(const RequestSource& source) {
  for (auto& [id, p] : presentations_) {
    if (!p.entry || p.surface != source.surface) continue;
    settled(p);
    if (p.delivered && *p.delivered != source.page) p.delivered.reset();
  }
  ready_.insert(source.surface);
  replay(source.surface);
  if (ready(Surface::main))
    if (auto r = activations(); !r) return Failure(std::move(r.error()));
  return json::Value{{"ready", true}};
}

std::expected<json::Value, std::string> Worker::open_url(const json::Value& command) {
  const json::Value& url = member(command, "url");
  if (!url.is_string()) return fail(messages::link_missing);
  auto checked = boundary::external_url(url.get_ref<const std::string&>());
  if (!checked) return Failure(std::move(checked.error()));
  if (auto r = host_.open_url(checked->href()); !r) return fail(messages::browser_failed);
  return json::Value{{"opened", true}};
}

std::expected<json::Value, std::string> Worker::switch_notifications(const json::Value& command) {
  const json::Value& enabled = member(command, "enabled");
  if (!enabled.is_null() && !enabled.is_boolean()) return fail(messages::invalid_command);
  if (enabled.is_boolean() && enabled.get<bool>() != settings_.notifications_enabled) {
    bool on = enabled.get<bool>();
    if (on) {
      const auto& texts = locale::current();
      notifications::Notification confirmation{std::string(notifications::kApplicationName),
                                                std::string(texts.reminders_enabled_summary),
                                                std::string(texts.reminders_enabled_body), {}, 0};
      if (auto shown = host_.post_notification(confirmation); !shown) return Failure(std::move(shown.error()));
    }
    settings_.notifications_enabled = on;
    if (auto saved = save(); !saved) {
      settings_.notifications_enabled = !on;
      return Failure(std::move(saved.error()));
    }
  }
  return json::Value{{"enabled", settings_.notifications_enabled}, {"permission", "system"}};
}

std::expected<json::Value, std::string> Worker::sync(const json::Value& cursor) {
  auto state = run(json::Value{{"op", "sync"}});
  if (!state) return state;
  if (auto r = accept_native(std::move(*state)); !r) return Failure(std::move(r.error()));
  return run(json::Value{{"op", "snapshot"}, {"cursor", cursor}});
}

std::expected<json::Value, std::string> Worker::publish_entry(const RequestSource& source, const json::Value& command) {
  if (source.surface != Surface::main) return fail(messages::entry_main_only);
  const json::Value& list = member(command, "list_id");
  auto matches = [&](const Transcript& t) {
    if (t.kind != "listening" || member(command, "request_id") != t.session_id || member(command, "text") != t.transcript)
      return false;
    return list.is_string() ? t.list_id == list.get<std::string>() : !t.list_id;
  };
  auto it = std::ranges::find_if(settings_.transcripts, matches);
  if (it == settings_.transcripts.end()) return fail(messages::entry_not_retained);
  json::Value cursor = member(command, "cursor");
  auto answer = run(json::Value{{"op", "entry"},
                                {"text", it->transcript},
                                {"list_id", it->list_id ? json::Value(*it->list_id) : json::Value()},
                                {"request_id", it->session_id},
                                {"cursor", cursor}});
  if (!answer) return answer;
  if (auto r = accept_command_snapshot(*answer); !r) return Failure(std::move(r.error()));
  return answer;
}

// Speech capture is not part of this build: requests are checked as usual
// and then end where a capture fails to start.
std::expected<json::Value, std::string> Worker::dictate(const RequestSource& source, const json::Value& command) {
  if (std::ranges::any_of(settings_.transcripts,
                          [&](const Transcript& t) { return t.kind == "dictation" && t.surface == source.surface; }))
    return fail(messages::transcript_pending);
  const json::Value& session = member(command, "session_id");
  auto session_id = session.is_string() ? sharing::parse_uuid(session.get_ref<const std::string&>()) : std::nullopt;
  if (!session_id) return fail(messages::session_invalid);
  const json::Value& draft = member(command, "draft_id");
  bool draft_ok = draft.is_string() && !draft.get_ref<const std::string&>().empty() &&
                  draft.get_ref<const std::string&>().size() <= 80 &&
                  std::ranges::all_of(draft.get_ref<const std::string&>(),
                                      [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
  if (!draft_ok) return fail(messages::draft_invalid);
  const json::Value& list = member(command, "list_id");
  std::string list_id;
  if (list.is_string()) {
    list_id = list.get<std::string>();
  } else if (!list.is_null()) {
    return fail(messages::dictation_list_invalid);
  } else {
    const json::Value& fallback = member(member(snapshot_, "entryDefaults"), "listId");
    if (fallback.is_string()) list_id = fallback.get<std::string>();
  }
  if (!list_exists(snapshot_, list_id)) return fail(messages::dictation_list_missing);
  json::Value event = {{"kind", "dictation"}, {"state", "error"},   {"sessionId", *session_id},
                       {"listId", list_id},   {"draftId", draft},   {"listening", false},
                       {"message", std::string(messages::speech_unavailable)}};
  if (ready(source.surface)) dispatch(source.surface, "orvel:voice", std::move(event));
  return fail(messages::speech_unavailable);
}

std::expected<json::Value, std::string> Worker::end_dictation(const json::Value& command) {
  const json::Value& session = member(command, "session_id");
  if (!session.is_string() || !sharing::parse_uuid(session.get_ref<const std::string&>())) return fail(messages::session_invalid);
  return fail(messages::dictation_not_active);
}

std::expected<json::Value, std::string> Worker::ack_transcript(const RequestSource& source, const json::Value& command) {
  const json::Value& session = member(command, "session_id");
  auto session_id = session.is_string() ? sharing::parse_uuid(session.get_ref<const std::string&>()) : std::nullopt;
  if (!session_id) return fail(messages::session_invalid);
  auto it = std::ranges::find_if(settings_.transcripts, [&](const Transcript& t) {
    return t.session_id == *session_id && t.surface == source.surface;
  });
  if (it != settings_.transcripts.end()) {
    auto index = it - settings_.transcripts.begin();
    Transcript kept = std::move(*it);
    settings_.transcripts.erase(it);
    if (auto saved = save(); !saved) {
      settings_.transcripts.insert(settings_.transcripts.begin() + index, std::move(kept));
      return Failure(std::move(saved.error()));
    }
  }
  return json::Value{{"acknowledged", true}};
}

std::expected<json::Value, std::string> Worker::listening(const json::Value& command, bool start) {
  const json::Value& voice = member(snapshot_, "voice");
  if (!voice.is_object()) return fail(messages::voice_invalid);
  if (start) {
    const json::Value& list = member(command, "list_id");
    if (!list.is_string() || !list_exists(snapshot_, list.get_ref<const std::string&>()))
      return fail(messages::listening_list_missing);
    auto before = std::pair(settings_.listening_list, settings_.listening_blocked);
    settings_.listening_list = list.get<std::string>();
    settings_.listening_blocked = false;
    if (auto saved = save(); !saved) {
      std::tie(settings_.listening_list, settings_.listening_blocked) = before;
      return Failure(std::move(saved.error()));
    }
  }
  json::Value settings = voice;
  settings["enabled"] = start;
  auto answer = run(json::Value{{"op", "preferences"}, {"voice", settings}});
  if (!answer) return answer;
  accept_snapshot(std::move(*answer));
  forget_native_reminders();
  if (start) notice(messages::speech_unavailable);
  return json::Value{{"listening", false}};
}

std::expected<json::Value, std::string> Worker::updates(std::string_view op, const json::Value& command) {
  if (op == "updates_restart") return fail(messages::no_staged_update);
  if (op == "updates_configure") {
    const json::Value& checks = member(command, "automatic_checks");
    const json::Value& downloads = member(command, "automatic_downloads");
    if (!checks.is_boolean() || !downloads.is_boolean()) return fail(messages::invalid_command);
    UpdatePreferences before = settings_.updates;
    settings_.updates.automatic_checks = checks.get<bool>();
    settings_.updates.automatic_downloads = downloads.get<bool>();
    if (auto saved = save(); !saved) {
      settings_.updates = before;
      json::Value state = update_state();
      state["state"] = "error";
      state["error"] = saved.error();
      return state;
    }
  } else if (op != "updates_get" && op != "updates_check" && op != "updates_download") {
    return fail(messages::unsupported);
  }
  return update_state();
}

// ---- Snapshots and native state ----

std::expected<json::Value, std::string> Worker::filter_notification_plan(json::Value state) {
  if (settings_.notification_outstanding.empty()) return state;
  const json::Value& reminders = member(state, "reminders");
  if (!reminders.is_array()) return state;
  const json::Value& snapshot = member(state, "snapshot");
  bool planned_again = false;
  for (const auto& entry : reminders) {
    const json::Value& list = member(entry, "list_id");
    const json::Value& task = member(member(entry, "reminder"), "task_id");
    for (const auto& r : settings_.notification_outstanding)
      if (list == r.list_id && task == r.reminder.task_id && notification_current(snapshot, r.list_id, r.reminder)) {
        planned_again = true;
        break;
      }
    if (planned_again) break;
  }
  if (!planned_again) return state;
  json::Value exclusions = json::Value::array();
  for (const auto& r : settings_.notification_outstanding)
    exclusions.push_back({{"list_id", r.list_id},
                          {"reminder",
                           {{"task_id", r.reminder.task_id},
                            {"expected_due", r.reminder.expected_due},
                            {"sequence", r.reminder.sequence},
                            {"at", r.reminder.at},
                            {"title", ""},
                            {"body", ""}}}});
  return run(json::Value{{"op", "native_state"}, {"notification_exclusions", std::move(exclusions)}});
}

std::expected<void, std::string> Worker::accept_native(json::Value incoming) {
  auto filtered = filter_notification_plan(std::move(incoming));
  if (!filtered) return Failure(std::move(filtered.error()));
  json::Value state = std::move(*filtered);
  auto revision = u64_of(member(state, "runtimeRevision"));
  if (!revision) return fail(messages::revision_invalid);
  auto cached = u64_of(member(native_, "runtimeRevision"));
  if (cached && *revision < *cached) return {};
  if (!state.contains("snapshot")) return fail(messages::no_workspace);
  json::Value snapshot = std::exchange(state["snapshot"], nullptr);
  auto snapshot_revision = u64_of(member(snapshot, "revision"));
  if (!snapshot_revision) return fail(messages::workspace_revision);
  auto cached_snapshot = u64_of(member(snapshot_, "revision"));
  if (cached_snapshot && *snapshot_revision < *cached_snapshot) return {};
  if (!cached_snapshot || *snapshot_revision > *cached_snapshot) accept_snapshot(std::move(snapshot));
  bool sync_changed = member(state, "sync") != member(native_, "sync");
  native_ = std::move(state);
  if (sync_changed) sync_status();
  return {};
}

void Worker::accept_snapshot(json::Value snapshot) {
  snapshot_ = std::move(snapshot);
  auto& receipts = settings_.notification_outstanding;
  std::size_t receipts_before = receipts.size();
  std::erase_if(receipts, [&](const NotificationReceipt& r) {
    return !notification_current(snapshot_, r.list_id, r.reminder);
  });
  if (auto r = finish_presentations(); !r) notice(r.error());
  std::size_t transcripts_before = settings_.transcripts.size();
  std::erase_if(settings_.transcripts,
                [&](const Transcript& t) { return t.list_id && !list_exists(snapshot_, *t.list_id); });
  bool changed = receipts.size() != receipts_before || settings_.transcripts.size() != transcripts_before;
  if (!settings_.listening_blocked && settings_.listening_list && !list_exists(snapshot_, *settings_.listening_list)) {
    settings_.listening_blocked = true;
    changed = true;
  }
  if (changed)
    if (auto saved = save(); !saved) notice(saved.error());
  to_ready("orvel:snapshot", json::Value{{"revision", member(snapshot_, "revision")}});
}

std::expected<void, std::string> Worker::accept_command_snapshot(const json::Value& answer) {
  if (!member(answer, "lists").is_array()) return {};
  auto revision = u64_of(member(answer, "revision"));
  auto cached = u64_of(member(snapshot_, "revision"));
  if (!revision || (cached && *cached >= *revision)) return {};
  json::Value full;
  const json::Value& base = member(answer, "baseCursor");
  if (base.is_object()) {
    if (base == member(snapshot_, "cursor")) {
      full = answer;
      full.erase("changedTasks");
      full.erase("removedTasks");
      full.erase("baseCursor");
      const json::Value& changed = member(answer, "changedTasks");
      const json::Value& removed = member(answer, "removedTasks");
      auto named = [](const json::Value& list, const json::Value& task) {
        if (!list.is_array()) return false;
        return std::ranges::any_of(list, [&](const json::Value& t) {
          return member(t, "listId") == member(task, "listId") && member(t, "id") == member(task, "id");
        });
      };
      json::Value tasks = json::Value::array();
      if (const json::Value& old = member(snapshot_, "tasks"); old.is_array())
        for (const auto& t : old)
          if (!named(changed, t) && !named(removed, t)) tasks.push_back(t);
      if (changed.is_array())
        for (const auto& t : changed) tasks.push_back(t);
      full["tasks"] = std::move(tasks);
    } else {
      auto fetched = run(json::Value{{"op", "snapshot"}});
      if (!fetched) return Failure(std::move(fetched.error()));
      full = std::move(*fetched);
    }
  } else {
    full = answer;
  }
  accept_snapshot(std::move(full));
  forget_native_reminders();
  return {};
}

void Worker::sync_status() const {
  const json::Value& sync = member(native_, "sync");
  if (ready_.empty() || !sync.is_array()) return;
  json::Value lists = json::Value::array();
  for (const auto& entry : sync)
    lists.push_back({{"listId", member(entry, "list_id")}, {"status", member(entry, "status")}, {"error", member(entry, "error")}});
  dispatch(std::nullopt, "orvel:sync", json::Value{{"lists", std::move(lists)}});
}

void Worker::replay(Surface surface) const {
  dispatch(surface, "orvel:snapshot", json::Value{{"revision", member(snapshot_, "revision")}});
  if (const json::Value& sync = member(native_, "sync"); sync.is_array()) {
    json::Value lists = json::Value::array();
    for (const auto& entry : sync)
      lists.push_back({{"listId", member(entry, "list_id")}, {"status", member(entry, "status")}, {"error", member(entry, "error")}});
    dispatch(surface, "orvel:sync", json::Value{{"lists", std::move(lists)}});
  }
  dispatch(surface, "orvel:update", update_state());
  for (const auto& t : settings_.transcripts) {
    if (t.surface != surface) continue;
    json::Writer w;
    write_transcript(w, t);
    json::Value detail = json::parse(w.text()).value_or(json::Value::object());
    detail["state"] = "ready";
    dispatch(surface, "orvel:voice", std::move(detail));
  }
  dispatch(surface, "orvel:voice", json::Value{{"kind", "listening"}, {"state", "stopped"}, {"listening", false}});
  if (last_notice_) dispatch(surface, "orvel:error", json::Value{{"message", *last_notice_}});
}

// ---- Activations ----

bool Worker::settled(Pending& p) const {
  if (p.delivered) return true;
  if (!p.receiver.valid() || p.receiver.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
  try {
    p.delivered = p.receiver.get();
  } catch (const std::future_error&) {
    // Closed without a page: presented again by the next drain.
  }
  return p.delivered.has_value();
}

std::expected<void, std::string> Worker::finish_presentations() {
  std::expected<void, std::string> last;
  for (auto it = presentations_.begin(); it != presentations_.end();) {
    bool finished = it->second.entry ? activation_received(snapshot_, it->first) : settled(it->second);
    if (finished) {
      if (auto r = remove_activation(it->second.file); !r) {
        last = r;
      } else {
        it = presentations_.erase(it);
        continue;
      }
    }
    ++it;
  }
  return last;
}

std::expected<void, std::string> Worker::present(const std::string& id, const std::filesystem::path& file,
                                                 const boundary::Activation& activation) {
  Presented shown = presentation_of(activation, id);
  std::promise<std::string> channel;
  std::future<std::string> receiver = channel.get_future();
  desktop::Presentation presentation{std::move(channel), std::move(shown.detail), shown.event};
  if (!host_.post(UiEvent{UiEvent::Present{shown.surface, std::move(presentation)}}))
    return fail(messages::view_unavailable);
  presentations_[id] = Pending{std::move(receiver), file, std::nullopt,
                               std::holds_alternative<boundary::Entry>(activation.value), shown.surface};
  return {};
}

std::expected<void, std::string> Worker::activations() {
  if (auto r = finish_presentations(); !r) return r;
  auto pass = instance::pending(workspace_);
  if (!pass) return Failure(std::move(pass.error()));
  // A file that can never be delivered is set aside so the rest go on.
  for (const auto& refused : pass->refused)
    if (auto moved = instance::set_aside(workspace_, refused, std::cerr); !moved) notice(moved.error());
  for (const auto& [file, queued] : pass->ready) {
    const auto& activation = queued.activation;
    bool entry = std::holds_alternative<boundary::Entry>(activation.value);
    if (entry && activation_received(snapshot_, queued.id)) {
      if (auto r = remove_activation(file); !r) return r;
      continue;
    }
    if (auto it = presentations_.find(queued.id); it != presentations_.end()) {
      Pending& p = it->second;
      if (settled(p) || p.receiver.valid()) continue;
    }
    if (const auto* add = std::get_if<boundary::Add>(&activation.value)) {
      auto answer = run(json::Value{{"op", "entry"}, {"text", add->text}, {"request_id", queued.id}});
      if (!answer) return Failure(std::move(answer.error()));
      if (auto r = accept_command_snapshot(*answer); !r) notice(r.error());
      forget_native_reminders();
      if (auto r = remove_activation(file); !r) return r;
      continue;
    }
    if (auto r = present(queued.id, file, activation); !r) return r;
  }
  return {};
}

std::expected<json::Value, std::string> Worker::ack_activation(const RequestSource& source, const json::Value& command) {
  if (source.surface != Surface::quick_add) return fail(messages::ack_quick_add_only);
  const json::Value& given = member(command, "activation_id");
  auto id = given.is_string() ? sharing::parse_uuid(given.get_ref<const std::string&>()) : std::nullopt;
  if (!id) return fail(messages::activation_id_invalid);
  auto acknowledge = [&](const std::filesystem::path& file) -> std::expected<void, std::string> {
    if (!activation_received(snapshot_, *id)) return fail(messages::entry_unsaved);
    return remove_activation(file);
  };
  if (auto it = presentations_.find(*id); it != presentations_.end()) {
    if (!it->second.entry) return fail(messages::not_an_entry);
    if (auto r = acknowledge(it->second.file); !r) return Failure(std::move(r.error()));
    presentations_.erase(it);
  } else {
    auto pass = instance::pending(workspace_);
    if (!pass) return Failure(std::move(pass.error()));
    for (const auto& [file, queued] : pass->ready) {
      if (queued.id != *id) continue;
      if (!std::holds_alternative<boundary::Entry>(queued.activation.value)) return fail(messages::not_an_entry);
      if (auto r = acknowledge(file); !r) return Failure(std::move(r.error()));
    }
  }
  return json::Value{{"acknowledged", true}};
}

// ---- Reminders ----

bool Worker::notification_current(const json::Value& snapshot, std::string_view list_id, const Reminder& r) const {
  std::int64_t due_ms;
  if (__builtin_mul_overflow(r.expected_due, std::int64_t{1000}, &due_ms)) return false;
  const json::Value& tasks = member(snapshot, "tasks");
  if (!tasks.is_array()) return false;
  return std::ranges::any_of(tasks, [&](const json::Value& t) {
    if (member(t, "listId") != list_id || member(t, "id") != r.task_id) return false;
    auto due = i64_of(member(t, "due"));
    auto base = u64_of(member(t, "notificationSequenceBase"));
    const json::Value& completed = member(t, "completedAt");
    return due && *due == due_ms && member(t, "alarm") == "on" && member(t, "cancelled") == false &&
           completed.is_null() && base && *base <= r.sequence;
  });
}

void Worker::remove_notification(const NotificationKey& key) {
  std::erase_if(settings_.notification_outstanding,
                [&](const NotificationReceipt& r) { return notification_key(r.list_id, r.reminder) == key; });
}

void Worker::reminder_step() {
  if (current_reminder_ || shown_keys_.size() > max_shown_keys) return;
  std::int64_t now = host_.clock();
  if (!settings_.notifications_enabled) return;
  if (settings_.notification_last_presented_at &&
      saturating_difference(now, *settings_.notification_last_presented_at) < reminder_spacing)
    return;
  const json::Value& plan = member(native_, "reminders");
  if (!plan.is_array() || plan.empty()) return;

  std::optional<std::pair<std::string, Reminder>> chosen;
  for (const auto& entry : plan) {
    const json::Value& list = member(entry, "list_id");
    const json::Value& task = member(member(entry, "reminder"), "task_id");
    if (!list.is_string() || !task.is_string()) continue;
    if (std::ranges::any_of(settings_.notification_outstanding, [&](const NotificationReceipt& r) {
          return list == r.list_id && task == r.reminder.task_id;
        }))
      continue;
    auto not_before = i64_of(member(entry, "not_before"));
    if (!not_before || *not_before > now) continue;
    auto reminder = Reminder::from_json(member(entry, "reminder"));
    if (!reminder || reminder->at > now) continue;
    chosen.emplace(list.get<std::string>(), std::move(*reminder));
    break;
  }
  if (!chosen) return;
  auto& [list_id, reminder] = *chosen;
  NotificationKey key = notification_key(list_id, reminder);
  if (shown_keys_.contains(key) || !notification_current(snapshot_, list_id, reminder)) return;

  // The receipt is saved before anything is shown, so a crash never shows
  // the same reminder twice.
  auto receipt_id = workspace::new_id();
  if (!receipt_id) {
    notice(receipt_id.error());
    return;
  }
  NotificationReceipt receipt{std::move(*receipt_id), list_id, reminder};
  settings_.notification_outstanding.push_back(receipt);
  if (auto saved = save(); !saved) {
    settings_.notification_outstanding.pop_back();
    notice(saved.error());
    return;
  }
  shown_keys_.insert(key);
  const auto& texts = locale::current();
  try {
    auto notification = notifications::notification(receipt.reminder, texts.reminder_body, texts.reminder_open,
                                                    texts.reminder_complete, texts.reminder_later);
    std::thread([show = host_.show, clock = host_.clock, sender = self_, receipt, key, notification] {
      name_thread("orvel-reminder");
      auto shown = show(
          notification, [&] { sender.send(ReminderShown{receipt.list_id, receipt.reminder, clock()}); },
          [&](const notifications::Answer& a) { sender.send(NotificationAction{receipt.id, a}); });
      std::optional<std::string> failure;
      if (!shown) failure = std::string(messages::reminder_show_failed);
      sender.send(NotificationClosed{key, std::move(failure)});
    }).detach();
  } catch (const std::system_error&) {
    shown_keys_.erase(key);
    remove_notification(key);
    settings_.notifications_enabled = false;
    if (auto saved = save(); !saved) notice(saved.error());
    notice(messages::reminder_start_failed);
    return;
  }
  current_reminder_ = key;
}

void Worker::reminder_shown(ReminderShown&& shown) {
  NotificationKey key = notification_key(shown.list_id, shown.reminder);
  if (current_reminder_ == key) current_reminder_.reset();
  auto& last = settings_.notification_last_presented_at;
  if (!last || *last < shown.shown_at) {
    auto before = last;
    last = shown.shown_at;
    if (auto saved = save(); !saved) {
      last = before;
      notice(saved.error());
      return;
    }
  }
  auto it = std::ranges::find_if(settings_.notification_outstanding, [&](const NotificationReceipt& r) {
    return notification_key(r.list_id, r.reminder) == key;
  });
  if (it == settings_.notification_outstanding.end() || !notification_current(snapshot_, it->list_id, it->reminder))
    return;
  auto answer = run(json::Value{
      {"op", "notification"}, {"list_id", it->list_id}, {"reminder", it->reminder.to_value()}, {"action", "delivered"}});
  if (!answer) return notice(answer.error());
  if (auto r = accept_native(std::move(*answer)); !r) notice(r.error());
}

void Worker::notification_response(const NotificationAction& action) {
  using Kind = notifications::Answer::Kind;
  const auto& a = action.answer;
  std::string_view runtime_action;
  bool open = false;
  if (a.kind == Kind::default_action || (a.kind == Kind::action && a.key == "default")) {
    runtime_action = "dismiss";
    open = true;
  } else if (a.kind == Kind::action && a.key == "complete") {
    runtime_action = "complete";
  } else if ((a.kind == Kind::action && a.key == "later") || (a.kind == Kind::closed && a.reason == 2)) {
    runtime_action = "dismiss";
  } else {
    return;
  }
  auto it = std::ranges::find_if(settings_.notification_outstanding, [&](const NotificationReceipt& r) {
    return r.id == action.receipt_id && notification_current(snapshot_, r.list_id, r.reminder);
  });
  if (it == settings_.notification_outstanding.end()) return;
  NotificationReceipt receipt = *it;
  auto answer = run(json::Value{{"op", "notification"},
                                {"list_id", receipt.list_id},
                                {"reminder", receipt.reminder.to_value()},
                                {"action", std::string(runtime_action)}});
  if (!answer) return notice(answer.error());
  if (open) {
    boundary::Activation task{boundary::OpenTask{receipt.list_id, receipt.reminder.task_id}};
    if (auto r = instance::enqueue(workspace_, task); !r) return notice(r.error());
  }
  std::erase_if(settings_.notification_outstanding, [&](const NotificationReceipt& r) { return r.id == receipt.id; });
  if (auto r = accept_native(std::move(*answer)); !r) notice(r.error());
  else if (auto saved = save(); !saved) notice(saved.error());
  if (ready(Surface::main))
    if (auto r = activations(); !r) notice(r.error());
}

void Worker::notification_closed(const NotificationClosed& closed) {
  if (current_reminder_ == closed.key) current_reminder_.reset();
  shown_keys_.erase(closed.key);
  if (!closed.failure) return;
  bool known = std::ranges::any_of(settings_.notification_outstanding, [&](const NotificationReceipt& r) {
    return notification_key(r.list_id, r.reminder) == closed.key;
  });
  if (!known) return;
  // A reminder that was never seen must not stay silenced: its receipt goes,
  // so it is shown again once reminders are switched back on.
  remove_notification(closed.key);
  settings_.notifications_enabled = false;
  if (auto saved = save(); !saved) notice(saved.error());
  notice(*closed.failure);
}

// ---- The thread ----

namespace {

void listen_for_changes(Runtime runtime, std::filesystem::path workspace, std::uint64_t revision,
                        std::shared_ptr<std::atomic<bool>> running, Sender sender) {
  name_thread("orvel-changes");
  while (running->load(std::memory_order_acquire)) {
    auto answer = execute(runtime, workspace,
                          json::Value{{"op", "wait_change"}, {"after_revision", revision}, {"timeout_ms", wait_timeout_ms}});
    if (answer) {
      if (auto next = u64_of(member(*answer, "runtimeRevision"))) revision = *next;
      else answer = fail(messages::revision_invalid);
    }
    bool failed = !answer;
    if (!sender.send(RuntimeChanged{std::move(answer)})) return;
    if (failed) std::this_thread::sleep_for(listener_pause);
  }
}

std::expected<void, std::string> run_worker(const std::filesystem::path& workspace, const Host& host, Sender self,
                                            Receiver& receiver, const std::shared_ptr<std::atomic<bool>>& running) {
  auto worker = Worker::start(workspace, host, self);
  if (!worker) return Failure(std::move(worker.error()));
  try {
    std::thread(listen_for_changes, host.runtime, workspace, worker->revision(), running, self).detach();
  } catch (const std::system_error&) {
    return fail(messages::listener_failed);
  }
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    auto message = receiver.receive(due);
    if (message && !worker->handle(std::move(*message))) break;
    if (std::chrono::steady_clock::now() >= due) {
      worker->tick();
      due = std::chrono::steady_clock::now() + tick_interval;
    }
  }
  return {};
}

}  // namespace

std::expected<Spawned, std::string> spawn(std::filesystem::path workspace, Host host) {
  auto [sender, receiver] = make_channel();
  Spawned out{sender, {}};
  try {
    out.thread = std::thread([workspace = std::move(workspace), host = std::move(host), self = sender,
                              receiver = std::move(receiver)]() mutable {
      name_thread(thread_name.data());
      auto running = std::make_shared<std::atomic<bool>>(true);
      auto result = run_worker(workspace, host, self, receiver, running);
      running->store(false, std::memory_order_release);
      { Receiver gone = std::move(receiver); }  // senders stop waiting
      execute(host.runtime, workspace, json::Value{{"op", "runtime_stop"}});
      if (!result) host.post(UiEvent{UiEvent::WorkerFailed{std::move(result.error())}});
      host.post(UiEvent{UiEvent::WorkerExited{}});
    });
  } catch (const std::system_error&) {
    return fail(messages::spawn_failed);
  }
  return out;
}

}  // namespace orvel::worker
