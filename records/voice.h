// Continuous-listening settings and the trigger phrase that turns a
// transcript into an entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/json.h"
#include "base/fail.h"

namespace orvel {

struct VoiceSettings {
  bool enabled = false;
  std::string trigger = "Remind me to";
  uint32_t pause_ms = 1800;
  float voice_threshold = 0.01f;

  // Trigger words, quiet interval 500..5000 ms, threshold 0.001..0.2.
  Result<void> validate() const;

  // {"enabled":…,"trigger":…,"pause_ms":…,"voice_threshold":…}, compact; the
  // threshold is the shortest decimal that reads back to the same float.
  std::string to_json_text() const;
  json::Value to_json() const;

  // Reads the object form (any key order, unknown keys skipped, every key
  // required, no duplicates) or the four values as an array. Does not
  // validate. Errors are the JSON reader's own descriptions.
  static Result<VoiceSettings> from_json_text(std::string_view text);
  static Result<VoiceSettings> from_json(const json::Value& value);

  bool operator==(const VoiceSettings&) const = default;
};

namespace voice {

// Whitespace and the punctuation that may sit between spoken words.
bool separator(char32_t c);

// A single line of at most 128 bytes with at least one word, every word
// holding a letter or digit.
Result<void> validate_trigger(std::string_view text);

}  // namespace voice

// Matches transcripts against the trigger phrase. A trigger spoken across
// utterances ("Remind me" … "to buy milk") or on its own before the content
// is remembered for ten seconds from the first utterance of the sequence.
// One owner at a time; share it only under a lock.
class VoiceTrigger {
 public:
  static constexpr uint64_t kWindowMs = 10000;

  static Result<VoiceTrigger> create(std::string_view trigger);

  // Feeds one transcript taken at `now_ms`. Gives the entry text that follows
  // the trigger, nothing when there is nothing to enter (yet), or the text
  // check's sentence (which also clears any pending match).
  Result<std::optional<std::string>> accept(std::string_view transcript,
                                                                uint64_t now_ms);

  // Matches `text` against `words` from position `matched` on. Gives the
  // total number of trigger words matched and the remaining text, or nothing.
  static std::optional<std::pair<std::size_t, std::string_view>> match_prefix(
      const std::vector<std::string>& words, std::string_view text, std::size_t matched);

  const std::vector<std::string>& words() const { return words_; }
  std::size_t matched() const { return matched_; }
  std::optional<uint64_t> pending_since() const { return pending_since_; }

 private:
  explicit VoiceTrigger(std::vector<std::string> words) : words_(std::move(words)) {}
  void clear() {
    matched_ = 0;
    pending_since_.reset();
  }

  std::vector<std::string> words_;
  std::size_t matched_ = 0;
  std::optional<uint64_t> pending_since_;
};

}  // namespace orvel
