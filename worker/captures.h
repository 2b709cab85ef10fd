// The worker's voice state: at most one capture records (a dictation or a
// listening capture), a listening capture that was stopped may still deliver
// its last transcripts, and one dictation may wait for the microphone. Every
// capture gets a number, and its session's events carry it, so an event of
// an earlier capture is recognised as stale.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/events.h"
#include "records/json.h"
#include "records/voice.h"
#include "speech/dictation.h"
#include "base/fail.h"

namespace orvel::worker {

using CaptureNumber = std::uint64_t;  // the first capture has number 1

// Where a capture stands; the page reads it as its word (`state_word`).
enum class CaptureState { starting, recording, capturing, processing, paused, stopped, error };
std::string_view state_word(CaptureState state);

// A dictation asked for by a window and not started yet.
struct DictationRequest {
  std::string session_id;
  std::string draft_id;
  std::optional<std::string> list_id;
  desktop::Surface surface = desktop::Surface::main;

  // The "orvel:voice" detail of the request in `state`.
  json::Value event(CaptureState state) const;
};

// What a listening capture was started with; the trigger keeps its state
// between transcripts.
struct ListeningConfig {
  VoiceSettings settings;
  VoiceTrigger trigger;
};

struct Capture {
  std::optional<ListeningConfig> listening;  // none: a dictation
  std::optional<capture::CaptureControl> control;
  std::string session_id;
  std::optional<std::string> list_id;
  std::optional<std::string> draft_id;
  std::chrono::steady_clock::time_point started;
  CaptureState state = CaptureState::starting;
  CaptureNumber number = 0;
  bool active = true;
  bool stop_requested = false;
  desktop::Surface surface = desktop::Surface::main;

  bool dictation() const { return !listening; }
  // Asks the session to finish and transcribe; with `cancel`, gives it up:
  // the capture turns inactive and its results are discarded.
  void stop(bool cancel);
  // The "orvel:voice" detail in `state`.
  json::Value event(CaptureState state) const;
};

struct Captures {
  std::optional<Capture> current;
  std::optional<Capture> stopping;
  std::optional<DictationRequest> queued;
  CaptureNumber counter = 0;

  // Refused while a dictation waits or records; pauses a listening capture.
  Result<void> queue_dictation(DictationRequest request);
  // The queued request, taken out, when it has this session id.
  std::optional<DictationRequest> cancel_pending(std::string_view session_id);
  // Ends every session: when the worker exits.
  void cancel();
  bool busy() const { return current || stopping || queued; }
};

}  // namespace orvel::worker
