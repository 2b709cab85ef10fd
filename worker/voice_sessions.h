// Dictation and continuous listening in the worker: the capture slots,
// listening derived from every snapshot, and the transcripts kept until
// their window accepts them. Sessions post their events straight into the
// worker's channel, each through a lane with its session's own room.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/events.h"
#include "records/json.h"
#include "records/voice.h"
#include "worker/captures.h"
#include "worker/channel.h"
#include "worker/desktop_settings.h"
#include "worker/reach.h"
#include "base/fail.h"

namespace orvel::worker {

class VoiceSessions {
 public:
  // Takes its fields (the listening list and block, the transcripts) from
  // the settings read at start-up.
  VoiceSessions(const Settings& settings, Sender self);
  void write(Settings& settings) const;

  // Page requests.
  Result<json::Value> dictate(const RequestSource& source, const json::Value& command,
                                                  Reach& reach);
  Result<json::Value> end_dictation(const RequestSource& source, const json::Value& command,
                                                        bool cancel, Reach& reach);
  Result<json::Value> ack_transcript(const RequestSource& source, const json::Value& command,
                                                         Reach& reach);
  Result<json::Value> switch_listening(const json::Value& command, bool start, Reach& reach);
  // The runtime's "entry" request for a retained listening transcript.
  Result<json::Value> entry_request(const RequestSource& source, const json::Value& command) const;
  // Lists that still hold spoken text, which an undo must keep.
  void protect_lists(json::Value& protect) const;

  // Session events. While a dictation records, each input level goes to
  // its window as a "recording" event with a "level" from 0 to 1.
  void dictation(Dictation&& message, Reach& reach);
  void listening(Listening&& message, Reach& reach);

  // After a new snapshot: drops what lost lists held; true when the
  // settings changed.
  bool prune(const SnapshotCache& cache);
  // Then ends speech into lost lists, and decides whether listening runs.
  void drop_lost_lists(Reach& reach);
  void derive_listening(Reach& reach);

  // What a window that becomes ready is told about speech.
  void replay(Surface surface, const Pages& pages) const;
  // Speech records, waits or is wanted.
  bool busy() const { return listening_request_ || captures_.busy(); }
  // Ends every session: when the worker exits.
  void cancel() { captures_.cancel(); }

  const Captures& captures() const { return captures_; }
  // Listening should run now, into this list.
  std::optional<std::string> listening_list() const;

 private:
  Result<void> advance_capture(Reach& reach);
  Result<void> resume_listening(Reach& reach);
  void voice_error(const Capture& capture, std::string_view sentence, const Pages& pages) const;
  json::Value listening_detail() const;
  void listening_status(const Pages& pages) const;
  void retain(Transcript transcript, Reach& reach);
  void stop_on_voice_error(std::string_view sentence);

  Sender self_;
  Captures captures_;
  // The list and settings listening should run with now; none: not at all.
  std::optional<std::pair<std::string, VoiceSettings>> listening_request_;
  // Listening stopped on this error and is not resumed until the voice
  // settings change or the person switches it again; the status the page
  // reads after the error carries it, so the failure is not wiped.
  std::optional<std::string> voice_error_;
  std::optional<VoiceSettings> stored_voice_;
  // The person's listening list, and whether they stopped it; kept in the
  // settings file with the transcripts.
  std::optional<std::string> listening_list_;
  bool listening_blocked_ = false;
  std::vector<Transcript> transcripts_;
};

// The "orvel:voice" detail of a retained transcript, in state "ready".
json::Value transcript_detail(const Transcript& transcript);

}  // namespace orvel::worker
