// The desktop worker: the thread "orvel-native" that owns everything that is
// not a window. It routes the shell's messages and the page requests to its
// parts: voice sessions, the reminder desk, the activation presentations,
// running without windows, the updates, the appearance choice and the
// feedback report; it takes each runtime answer into the runtime link's
// snapshot cache and tells every part what it means, passes workspace and
// account operations to the runtime and saves the desktop settings file.
//
// The shell talks to it through a bounded channel of 64 messages and hears
// back through user events of the event loop. Every piece of worker state
// is touched by the worker thread alone; the threads it starts get copies
// and a sender, never references into it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "autostart/autostart.h"
#include "desktop/boundary.h"
#include "records/json.h"
#include "worker/appearance_setting.h"
#include "worker/background.h"
#include "worker/captures.h"
#include "worker/channel.h"
#include "worker/desktop_settings.h"
#include "worker/feedback_runner.h"
#include "worker/notifications.h"
#include "worker/presentations.h"
#include "worker/reach.h"
#include "worker/reminder_desk.h"
#include "worker/snapshot_cache.h"
#include "worker/updates.h"
#include "worker/voice_sessions.h"
#include "base/fail.h"

namespace orvel::worker {

// The page's requests the worker answers itself (Worker::command); the
// other rows of its table step in front of ops of the runtime (runtime/ops.h).
inline constexpr std::array<std::string_view, 21> kWorkerOps = {
    "host_info",        "host_ready",        "scan",            "motion",           "open_url",
    "notifications",    "background",        "background_closed", "dictate",        "stop_dictation",
    "cancel_dictation", "ack_transcript",    "ack_activation",  "start_listening",  "stop_listening",
    "updates_get",      "updates_check",     "updates_download", "updates_configure", "updates_restart",
    "appearance"};
inline constexpr std::string_view thread_name = "orvel-native";

// Writes `text` as a new private file "STEM.EXTENSION" (or "STEM (2)…") in
// the person's Downloads folder and answers its path.
Result<std::filesystem::path> save_download(std::string_view stem, std::string_view extension,
                                                                std::string_view text);

// ---- What the worker reaches outside itself ----

// runtime::execute_parsed in this process.
Result<json::Value> client_runtime(const std::filesystem::path& workspace, const json::Value& request,
                                   std::int64_t now);

// The current UTC time in whole Unix seconds.
std::int64_t now_seconds();

// Sends `command` to the runtime with the current time.
Result<json::Value> execute(const Runtime& runtime, const std::filesystem::path& workspace,
                                                const json::Value& command);

// Opens an outside link with the desktop's opener (xdg-open), without a
// shell; the link must already have passed `boundary::external_url`.
Result<void> open_in_browser(const std::string& url);

struct Host {
  Runtime runtime = client_runtime;
  // Posts a user event to the shell; false once the event loop has gone.
  boundary::Post post;
  std::function<std::string()> zone;
  ShowNotification show = notifications::show;
  PostNotification post_notification = notifications::post;
  std::function<Result<void>(const std::string&)> open_url = open_in_browser;
  Clock clock = now_seconds;
  // Empty: left as it is (the checks of the worker alone).
  StartAtLogin start_at_login;
  // A page's snapshot before it is ready carries every task up to this
  // many; a larger workspace sends the visible list's first, so that the
  // page's first screen does not wait for the intake of every list.
  std::size_t whole_first_answer = 2000;
};

// ---- The worker ----

class Worker final : private Reach {
 public:
  // Start-up up to the loop: the settings file, "timezone", "runtime_start"
  // and its native state, then the updater's launch job. A failure answers
  // its sentence and changes nothing. worker/startup.h runs the same with
  // the runtime's start on a thread of its own.
  static Result<Worker> start(std::filesystem::path workspace, Host host, Sender self);
  // The worker as the settings read at start-up make it; `open` takes the
  // answer of the runtime's start.
  Worker(std::filesystem::path workspace, Host host, Sender self, Settings settings);
  Result<void> open(Result<json::Value> started);

  // Handles one message; answers false when the worker is to end.
  bool handle(Message&& message);
  // The one-second tick: the desktop's answer about starting at login,
  // activations, the reminder step, then the daily update check.
  void tick();

  // A page request's answer (every op but "feedback").
  Result<json::Value> command(const RequestSource& source, const json::Value& command);

  // A native state from the runtime: the plan filtered, the snapshot and
  // the sync state kept when newer.
  Result<void> accept_native(json::Value state) override;
  void notice(std::string_view message) { pages_.notice(message); }
  using Reach::cache;

  // The settings record as it would be saved now: each part writes its own
  // fields.
  Settings settings() const;
  const VoiceSessions& voice() const { return voice_; }

 private:
  // Reach's half the worker answers, for the parts.
  Result<void> save() override;
  void snapshot_moved() override;
  Result<json::Value> forward(json::Value command) override;

  Result<json::Value> host_ready(const RequestSource& source);
  // After every read or save of `now`.
  void follow_settings(const Settings& now);
  bool shutdown(bool restart);

  Host host_;
  VoiceSessions voice_;
  ReminderDesk desk_;
  Presentations presentations_;
  BackgroundRunning background_;
  Updates updates_;
  AppearanceSetting appearance_;
  FeedbackRunner feedback_;
};

// Starts the worker thread for `workspace`: start-up, then the message loop
// with its one-second tick, the change listener, and at the end
// "runtime_stop", then `WorkerFailed` when start-up failed and `WorkerExited`.
struct Spawned {
  Sender sender;
  std::thread thread;
};
Result<Spawned> spawn(std::filesystem::path workspace, Host host);

}  // namespace orvel::worker
