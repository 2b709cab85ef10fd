// On-device transcription of 16 kHz mono audio into English text. One
// process-wide model cache serialises every transcription of the process.
#ifndef ORVEL_SPEECH_TRANSCRIBE_H_
#define ORVEL_SPEECH_TRANSCRIBE_H_

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "records/result.h"

namespace orvel::capture {

// The longest text a transcription answers, in bytes.
inline constexpr std::size_t kMaxTranscriptBytes = 16384;

// The model file in the "models" folder beside the running executable.
Result<std::filesystem::path> model_path();

// The text of the recording; none when nothing was recognised or `cancel`
// (may be null) was set before or during the work.
Result<std::optional<std::string>> transcribe_optional(const std::filesystem::path& model,
                                                       std::span<const float> samples,
                                                       const std::atomic<bool>* cancel);

}  // namespace orvel::capture

#endif  // ORVEL_SPEECH_TRANSCRIBE_H_
