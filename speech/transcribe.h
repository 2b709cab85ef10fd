// On-device transcription of 16 kHz mono audio into English text. Dictation
// and listening each have a decoder of their own over the same model files,
// loaded once per process, so one never waits for the other; within a role
// transcriptions run one at a time.
#ifndef ORVEL_SPEECH_TRANSCRIBE_H_
#define ORVEL_SPEECH_TRANSCRIBE_H_

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fail.h"

namespace orvel::capture {

// The longest text a transcription answers, in bytes.
inline constexpr std::size_t kMaxTranscriptBytes = 16384;

enum class Role { kDictation, kListening };

// The model file in the "models" folder beside the running executable.
Result<std::filesystem::path> model_path();

// Loads the role's decoder (and its spotter of `trigger`) if it is not
// loaded yet, so that the first transcription does not wait for the disk.
// Waits while the role's decoder is in use.
Result<void> prepare(const std::filesystem::path& model, Role role, std::string_view trigger = {});

// One utterance decoded while it is spoken: `begin` takes the role's
// decoder (loading it if need be), `feed` decodes audio as it arrives, and
// `end` answers the text, which is ready soon after the last sample.
// Dropping a transcription abandons it.
class Transcription {
 public:
  // Waits while the role's decoder is in use; none when `cancel` (may be
  // null, else it must outlive the transcription) is set before or while
  // waiting. A listening transcription spots `trigger` (may be empty) in
  // what it hears.
  static Result<std::optional<Transcription>> begin(const std::filesystem::path& model, Role role,
                                                    const std::atomic<bool>* cancel,
                                                    std::string_view trigger = {});

  Transcription(Transcription&&) noexcept;
  Transcription& operator=(Transcription&&) noexcept;
  ~Transcription();

  // At most 60 seconds in all; samples must be finite.
  Result<void> feed(std::span<const float> samples);

  // The text; none when nothing was recognised or the cancel flag was set.
  Result<std::optional<std::string>> end();

  // After `end`: whether the trigger was heard (always, without one).
  bool spotted() const { return spotted_; }

 private:
  struct Held;
  explicit Transcription(std::unique_ptr<Held> held, const std::atomic<bool>* cancel);

  std::unique_ptr<Held> held_;
  const std::atomic<bool>* cancel_;
  std::size_t fed_ = 0;
  bool failed_ = false;
  bool spotted_ = true;
};

// The text of a whole recording; none when nothing was recognised or
// `cancel` (may be null) was set before or during the work.
Result<std::optional<std::string>> transcribe_optional(const std::filesystem::path& model,
                                                       std::span<const float> samples,
                                                       const std::atomic<bool>* cancel,
                                                       Role role = Role::kDictation);

}  // namespace orvel::capture

#endif  // ORVEL_SPEECH_TRANSCRIBE_H_
