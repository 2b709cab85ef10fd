// The speech engine under transcription, one of two chosen at build time:
// whisper.cpp where the build finds it, PocketSphinx otherwise. Everything
// around it (model lookup, the cache and its lock, the sentences, the text)
// is shared and lives in transcribe.cpp.
#ifndef ORVEL_SPEECH_ENGINE_H_
#define ORVEL_SPEECH_ENGINE_H_

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

namespace orvel::capture::engine {

// The model file's name in the models folder beside the executable.
extern const std::string_view kModelFile;

enum class LoadFailure { kUnloadable, kNoMemory };

// A loaded model with its working state, reused across transcriptions.
class Model {
 public:
  virtual ~Model() = default;
  // Runs inference over 16 kHz samples; false when it failed. `cancel`
  // (may be null) aborts it early.
  virtual bool run(std::span<const float> samples, const std::atomic<bool>* cancel) = 0;
  virtual std::size_t segment_count() = 0;
  // The text of one segment; null when the engine has none.
  virtual const char* segment_text(std::size_t index) = 0;
};

// Silences the engine's own logging; called once per process before the
// first load.
void silence_logging();

std::expected<std::unique_ptr<Model>, LoadFailure> load(const std::filesystem::path& model);

}  // namespace orvel::capture::engine

#endif  // ORVEL_SPEECH_ENGINE_H_
