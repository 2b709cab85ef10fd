// The worker's channel and what travels on it: page requests and window
// news from the shell, session events from speech, and the results of the
// worker's own threads. Bounded at 64 messages; a speech session posts
// through a lane of its own room.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/channel.h"
#include "desktop/boundary.h"
#include "desktop/events.h"
#include "records/json.h"
#include "records/records.h"
#include "speech/dictation.h"
#include "speech/listening.h"
#include "update/updater.h"
#include "worker/notifications.h"
#include "base/fail.h"

namespace orvel::worker {

inline constexpr std::size_t channel_capacity = 64;

using desktop::RequestSource;
using desktop::Surface;

// The first capture has number 1; a capture's events carry its number.
using CaptureNumber = std::uint64_t;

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
// A speech session's event, posted by the session itself.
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
// The runtime's answer to the worker's start-up, from the thread that asked
// for it while the worker answered what needs no workspace.
struct RuntimeStarted {
  Result<json::Value> state;
};
using Message = std::variant<PageRequest, ActivationMessage, ViewReset, RuntimeChanged, Dictation, Listening,
                             ReminderShown, NotificationClosed, NotificationAction, UpdateMessage, Shutdown,
                             RuntimeStarted>;

using Offer = channel::Offer;
// A default one belongs to a worker that has gone.
using Sender = channel::Sender<Message>;
// Dropping it fails later sends.
using Receiver = channel::Receiver<Message>;

// A channel of `channel_capacity` messages.
std::pair<Sender, Receiver> make_channel();

}  // namespace orvel::worker
