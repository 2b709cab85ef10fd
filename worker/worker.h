// The desktop worker: the thread "orvel-native" that owns everything that is
// not a window. It keeps the desktop settings file, the cached workspace
// snapshot and native state of the client runtime, delivers activations,
// shows due reminders as desktop notifications, and answers the page
// requests the shell hands it, passing workspace and account operations to
// the runtime.
//
// The shell talks to it through a bounded channel of 64 messages and hears
// back through user events of the event loop. Every piece of worker state
// is touched by the worker thread alone; the threads it starts get copies
// and a sender, never references into it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "records/json.h"
#include "records/records.h"
#include "desktop/boundary.h"
#include "worker/captures.h"
#include "worker/desktop_settings.h"
#include "desktop/events.h"
#include "speech/listening.h"
#include "update/updater.h"
#include "worker/notifications.h"
#include "base/fail.h"

namespace orvel::worker {

inline constexpr std::size_t channel_capacity = 64;
inline constexpr std::string_view thread_name = "orvel-native";

using desktop::RequestSource;
using desktop::Surface;

// What makes two reminder notifications the same; title and body do not.
struct NotificationKey {
  std::string list_id;
  std::string task_id;
  std::int64_t expected_due = 0;
  std::uint32_t sequence = 0;
  std::int64_t at = 0;
  auto operator<=>(const NotificationKey&) const = default;
};
NotificationKey notification_key(std::string_view list_id, const Reminder& reminder);

// Writes `text` as a new private file "STEM.EXTENSION" (or "STEM (2)…") in
// the person's Downloads folder and answers its path.
Result<std::filesystem::path> save_download(std::string_view stem, std::string_view extension,
                                                                std::string_view text);

// ---- Messages ----

struct PageRequest {
  RequestSource source;
  json::Value command;
};
struct ActivationMessage {
  boundary::Activation activation;
};
struct ViewReset {
  Surface surface;
};
struct RuntimeChanged {
  Result<json::Value> state;
};
// A speech session's event, from its forwarding thread.
struct Dictation {
  CaptureNumber number = 0;
  capture::Event event;
};
struct Listening {
  CaptureNumber number = 0;
  capture::ListeningEvent event;
};
struct ReminderShown {
  std::string list_id;
  Reminder reminder;
  std::int64_t shown_at = 0;
};
struct NotificationClosed {
  NotificationKey key;
  std::optional<std::string> failure;  // none: the notification ended
};
struct NotificationAction {
  std::string receipt_id;
  notifications::Answer answer;
};
// Progress or the result of an update job, from its "orvel-update" thread.
struct UpdateMessage {
  updates::Message message;
};
struct Shutdown {
  bool restart = false;
};
using Message = std::variant<PageRequest, ActivationMessage, ViewReset, RuntimeChanged, Dictation, Listening,
                             ReminderShown, NotificationClosed, NotificationAction, UpdateMessage, Shutdown>;

// ---- The channel ----

enum class Offer { taken, full, closed };

namespace detail {
struct Channel;
}

class Sender {
 public:
  Sender() = default;  // a worker that has gone
  explicit Sender(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
  // Never waits. On `full` or `closed` the message stays in `message`.
  Offer try_send(Message& message) const;
  // Waits while the channel is full; false once the receiver has gone.
  bool send(Message message) const;

 private:
  std::shared_ptr<detail::Channel> channel_;
};

class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
  Receiver(Receiver&&) = default;
  Receiver& operator=(Receiver&&) = default;
  ~Receiver();  // later sends fail
  // The next message, or none when `deadline` passed first.
  std::optional<Message> receive(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<detail::Channel> channel_;
};

std::pair<Sender, Receiver> make_channel();

// ---- What the worker reaches outside itself ----

// The client runtime's one entry: workspace path, request text, now in Unix
// seconds; the answer or a sentence.
using Runtime =
    std::function<Result<json::Value>(const std::filesystem::path&, std::string_view, std::int64_t)>;

// The current UTC time in whole Unix seconds.
std::int64_t now_seconds();

// Sends `command` as compact JSON text to the runtime with the current time.
Result<json::Value> execute(const Runtime& runtime, const std::filesystem::path& workspace,
                                                const json::Value& command);

// Opens an outside link with the desktop's opener (xdg-open), without a
// shell; the link must already have passed `boundary::external_url`.
Result<void> open_in_browser(const std::string& url);

struct Host {
  Runtime runtime;
  // Posts a user event to the shell; false once the event loop has gone.
  boundary::Post post;
  std::function<std::string()> zone;
  std::function<Result<void>(const notifications::Notification&, const std::function<void()>&,
                                                  const std::function<void(const notifications::Answer&)>&)>
      show = notifications::show;
  std::function<Result<void>(const notifications::Notification&)> post_notification =
      notifications::post;
  std::function<Result<void>(const std::string&)> open_url = open_in_browser;
  std::function<std::int64_t()> clock = now_seconds;
};

// ---- The worker ----

class Worker {
 public:
  // Start-up up to the loop: the settings file, "timezone", "runtime_start"
  // and its native state, then the updater's launch job. A failure answers
  // its sentence and changes nothing.
  static Result<Worker> start(std::filesystem::path workspace, Host host, Sender self);

  // Handles one message; answers false when the worker is to end.
  bool handle(Message&& message);
  // The one-second tick: activations, the reminder step, then the daily
  // update check.
  void tick();

  // A page request's answer (every op but "feedback").
  Result<json::Value> command(const RequestSource& source, const json::Value& command);

  // The cached runtime values.
  Result<void> accept_native(json::Value state);
  void accept_snapshot(json::Value snapshot);
  Result<void> accept_command_snapshot(const json::Value& answer);
  void notice(std::string_view message);

  // Activation delivery: settles what was presented, then drains the queue.
  Result<void> activations();
  Result<void> finish_presentations();

  const Settings& settings() const { return settings_; }
  const Captures& captures() const { return captures_; }
  // Listening should run now, into this list.
  std::optional<std::string> listening_list() const;
  const json::Value& snapshot() const { return snapshot_; }
  const json::Value& native() const { return native_; }
  std::uint64_t revision() const;  // the cached native state's "runtimeRevision"
  const std::filesystem::path& workspace() const { return workspace_; }
  const Host& host() const { return host_; }

 private:
  struct Pending {
    std::future<std::string> receiver;
    std::filesystem::path file;
    std::optional<std::string> delivered;
    bool entry = false;
    Surface surface = Surface::main;
  };

  Worker(std::filesystem::path workspace, Host host, Sender self, Settings settings);

  Result<json::Value> run(const json::Value& command) const;
  Result<void> save();
  void dispatch(std::optional<Surface> target, std::string_view event, json::Value detail) const;
  void to_ready(std::string_view event, const json::Value& detail) const;
  bool ready(Surface surface) const { return ready_.contains(surface); }
  // Posts the update state as "orvel:update" to the ready windows.
  void update_status() const;
  updates::SaveSettings saver() {
    return [this] { return save(); };
  }

  Result<json::Value> forward(json::Value command);
  Result<json::Value> page_snapshot(const json::Value& command);
  // `members` with the cached snapshot's tasks as their written text.
  json::Value with_cached_tasks(json::Value members) const;
  Result<json::Value> host_info() const;
  Result<json::Value> host_ready(const RequestSource& source);
  Result<json::Value> open_url(const json::Value& command);
  // The runtime's export of the lists, saved in the Downloads folder.
  Result<json::Value> save_export(const json::Value& command);
  Result<json::Value> switch_notifications(const json::Value& command);
  Result<json::Value> sync(const json::Value& cursor);
  Result<json::Value> publish_entry(const RequestSource& source, const json::Value& command);
  Result<json::Value> dictate(const RequestSource& source, const json::Value& command);
  Result<json::Value> end_dictation(const RequestSource& source, const json::Value& command,
                                                        bool cancel);
  Result<json::Value> ack_transcript(const RequestSource& source, const json::Value& command);
  Result<json::Value> ack_activation(const RequestSource& source, const json::Value& command);
  Result<json::Value> switch_listening(const json::Value& command, bool start);
  Result<json::Value> updates(std::string_view op, const json::Value& command);

  // Voice: the captures, listening and the retained transcripts.
  void event_to(Surface surface, json::Value detail) const;
  Result<void> advance_capture();
  Result<void> resume_listening();
  void dictation(Dictation&& message);
  void listening(Listening&& message);
  void voice_error(const Capture& capture, std::string_view sentence) const;
  json::Value listening_detail() const;
  void listening_status() const;
  void retain(Transcript transcript);
  void pause_listening(Capture& capture);
  void stop_on_voice_error(std::string_view sentence);
  void drop_lost_lists();
  void derive_listening();
  Result<VoiceSettings> voice_settings() const;

  void sync_status() const;
  void replay(Surface surface) const;
  void forget_native_reminders();
  Result<json::Value> filter_notification_plan(json::Value state);

  Result<void> present(const std::string& id, const std::filesystem::path& file,
                                           const boundary::Activation& activation);
  bool settled(Pending& pending) const;

  void reminder_step();
  bool notification_current(const json::Value& snapshot, std::string_view list_id, const Reminder& reminder) const;
  void reminder_shown(ReminderShown&& shown);
  void notification_response(const NotificationAction& action);
  void notification_closed(const NotificationClosed& closed);
  void remove_notification(const NotificationKey& key);
  void feedback(PageRequest&& request);
  bool shutdown(bool restart);

  std::filesystem::path workspace_;
  Host host_;
  Sender self_;
  Settings settings_;
  json::Value snapshot_;
  // Whether snapshot_'s tasks stand in the runtime's own order: a merged
  // patch appends the tasks it changed.
  bool snapshot_in_order_ = false;
  json::Value native_;
  std::optional<std::string> last_notice_;
  std::set<Surface> ready_;
  std::map<std::string, Pending> presentations_;
  std::optional<NotificationKey> current_reminder_;
  std::set<NotificationKey> shown_keys_;
  std::shared_ptr<std::atomic<bool>> feedback_running_;
  Captures captures_;
  // The list and settings listening should run with now; none: not at all.
  std::optional<std::pair<std::string, VoiceSettings>> listening_request_;
  // Listening stopped on this error and is not resumed until the voice
  // settings change or the person switches it again; the status the page
  // reads after the error carries it, so the failure is not wiped.
  std::optional<std::string> voice_error_;
  std::optional<VoiceSettings> stored_voice_;
  // Not movable itself, and the worker is moved once out of `start`.
  std::unique_ptr<updates::Updater> updater_;
};

// The "orvel:voice" detail of a retained transcript, in state "ready".
json::Value transcript_detail(const Transcript& transcript);

// Starts the worker thread for `workspace`: start-up, then the message loop
// with its one-second tick, the change listener, and at the end
// "runtime_stop", then `WorkerFailed` when start-up failed and `WorkerExited`.
struct Spawned {
  Sender sender;
  std::thread thread;
};
Result<Spawned> spawn(std::filesystem::path workspace, Host host);

}  // namespace orvel::worker
