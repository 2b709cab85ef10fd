// Continuous listening: the default microphone stays open until the worker
// stops or cancels, the segmenter cuts the sound into utterances, and a
// second thread decodes each one while it is still being spoken, so its
// transcript is ready when the pause ends it.
#ifndef ORVEL_SPEECH_LISTENING_H_
#define ORVEL_SPEECH_LISTENING_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/fail.h"
#include "speech/dictation.h"

namespace orvel::capture {

struct ListeningEvent {
  // Capture runs and no utterance with enough voiced sound is open.
  struct Listening {};
  // The open utterance has reached `Segmenter::min_voiced_samples`.
  struct Capturing {};
  // An utterance has been handed to transcription.
  struct Processing {};
  // Capture has ended; transcripts may still follow.
  struct Stopping {};
  struct Transcript {
    std::string text;  // non-empty
    std::chrono::steady_clock::time_point at;  // when the utterance was cut
  };
  // The last event of every session: why it ended, when a failure did.
  struct Ended {
    std::optional<std::string> message;
  };

  std::variant<Listening, Capturing, Processing, Stopping, Transcript, Ended> value;
};

inline constexpr std::size_t kListeningEvents = 8;
inline constexpr std::chrono::milliseconds kShortestPause{500};
inline constexpr std::chrono::milliseconds kLongestPause{5000};
inline constexpr float kLowestThreshold = 0.001f;
inline constexpr float kHighestThreshold = 0.2f;

// An utterance at 16 kHz on its way to transcription, whole or in pieces
// while it is spoken: a piece with `more` set is continued by the next.
struct Utterance {
  std::vector<float> samples;
  std::chrono::steady_clock::time_point at;  // of the last piece: when it was cut
  bool more = false;
};

// How long a spotted trigger opens listening for the utterances after it,
// as the trigger may stand alone before the task.
inline constexpr std::chrono::seconds kTriggerWindow{10};

// One finished transcription on its way back; `samples` is emptied, its
// capacity kept for the next utterance.
struct Transcribed {
  Result<std::optional<std::string>> result;
  std::vector<float> samples;
  std::chrono::steady_clock::time_point at;
};

struct ListeningSession {
  CaptureControl control;
  Receiver<ListeningEvent> events;
};

// Checks the settings and starts the thread "orvel-listening", which ends
// with `ListeningEvent::Ended`. With a `trigger`, only utterances in which
// the engine spots it (or that follow one within `kTriggerWindow`) are
// transcribed.
Result<ListeningSession> start_listening(std::chrono::nanoseconds pause, float threshold, std::string trigger = {});
// The same into `events`, which should have room for kListeningEvents.
Result<CaptureControl> start_listening(Sender<ListeningEvent> events, std::chrono::nanoseconds pause, float threshold,
                                      std::string trigger = {});

// The session body: the sentence of the failure that ended it, if any.
std::optional<std::string> listen(Receiver<StopToken>& stop, Sender<ListeningEvent>& events,
                                  std::atomic<bool>& cancelled, std::chrono::nanoseconds pause, float threshold,
                                  std::string_view trigger = {});

// Sends without waiting; a full or closed channel drops the event and
// answers the keep-up sentence.
std::optional<std::string> emit_listening(Sender<ListeningEvent>& events, ListeningEvent event);

// The inference thread's body: transcribes utterances in order until the
// channel closes, `cancelled` is set or the session stops taking results.
// One record answers each whole utterance.
void infer_utterances(const std::filesystem::path& model, Receiver<Utterance>& utterances,
                      Sender<Transcribed>& results, const std::atomic<bool>& cancelled,
                      std::string_view trigger = {});

// After capture: hands the final utterance over, then forwards the
// transcripts still in flight until the inference thread is done. Answers
// the first failure seen. `utterances` is dropped once the final utterance
// is on its way (or there is none).
std::optional<std::string> drain_listening(Receiver<StopToken>& stop, Sender<ListeningEvent>& events,
                                           Receiver<Transcribed>& results, std::atomic<bool>& cancelled,
                                           bool& stopped, std::optional<Sender<Utterance>>& utterances,
                                           std::optional<Utterance> final_utterance);

}  // namespace orvel::capture

#endif  // ORVEL_SPEECH_LISTENING_H_
