// One dictation: record the default microphone for at most 60 seconds,
// convert to 16 kHz and transcribe on the device, on a thread of its own.
#ifndef ORVEL_SPEECH_DICTATION_H_
#define ORVEL_SPEECH_DICTATION_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "base/fail.h"
#include "base/channel.h"

namespace orvel::capture {

// The speech sessions' channels are the base ones.
using channel::make_channel;
using channel::Offer;
using channel::Received;
using channel::Receiver;
using channel::Sender;

// A stop request: finish now and transcribe.
struct StopToken {};

// The worker's handle on one speech session. Dropping it cancels.
class CaptureControl {
 public:
  static std::pair<CaptureControl, Receiver<StopToken>> create();

  CaptureControl(CaptureControl&&) noexcept = default;
  CaptureControl& operator=(CaptureControl&& other) noexcept;
  ~CaptureControl();

  // Asks the session to finish; a token already waiting, or a session that
  // has ended, makes this do nothing.
  void stop() { stop_.try_send(StopToken{}); }
  // Gives up, also aborting a running transcription.
  void cancel() { cancelled_->store(true); }

  const std::shared_ptr<std::atomic<bool>>& cancelled() const { return cancelled_; }

 private:
  CaptureControl(Sender<StopToken> stop, std::shared_ptr<std::atomic<bool>> cancelled)
      : stop_(std::move(stop)), cancelled_(std::move(cancelled)) {}

  Sender<StopToken> stop_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

namespace event {
struct Transcript {
  std::string text;  // non-empty
};
struct Failed {
  std::string message;
};
struct Started {
  std::chrono::steady_clock::time_point at;
};
struct Processing {};
// How loud the last 100 ms of the recording were, 0 to 1 (`input_level`).
struct Level {
  float level;
};
}  // namespace event

// A session's events: at most one Started, then Levels while it records, at
// most one Processing, then exactly one final Transcript or Failed.
using Event = std::variant<event::Transcript, event::Failed, event::Started, event::Processing, event::Level>;

// Capacity of a dictation's event channel: one more than its Started and
// Processing, which never find it full; a Level that does is dropped, the
// next one says the same.
inline constexpr std::size_t kDictationEvents = 3;
inline constexpr std::chrono::seconds kDictationLimit{60};

struct Dictation {
  CaptureControl control;
  Receiver<Event> events;
};

// Starts the thread "orvel-dictation", which reports into `events` (sent
// without waiting but the final one, so give it room for kDictationEvents).
Result<CaptureControl> start_dictation(Sender<Event> events);
// The same into a channel of its own.
Result<Dictation> start_dictation();

// The session body: the text, or the sentence that says why there is none.
Result<std::string> record_and_transcribe(Receiver<StopToken>& stop, Sender<Event>& events,
                                          const std::atomic<bool>& cancelled);

}  // namespace orvel::capture

#endif  // ORVEL_SPEECH_DICTATION_H_
