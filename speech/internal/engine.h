// The speech engine under transcription, one of two chosen at build time:
// whisper.cpp where the build finds it, PocketSphinx otherwise. Everything
// around it (model lookup, the decoders and their locks, the sentences, the
// text) is shared and lives in transcribe.cpp.
//
// The engine is a module of its own, orvel-speech-engine.so beside the
// executable, opened by the first `load` and never closed: a process that
// never transcribes never maps the engine or the libraries under it.
#ifndef ORVEL_SPEECH_INTERNAL_ENGINE_H_
#define ORVEL_SPEECH_INTERNAL_ENGINE_H_

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace orvel::capture::engine {

// The model file's name in the models folder beside the executable; the
// library knows it without the engine, as the model is found before it loads.
extern const std::string_view kModelFile;

enum class LoadFailure { kUnloadable, kNoMemory };

// One decoder over the loaded model, with its own working state. An
// utterance is `start`, any number of `feed`s as the audio comes, `finish`.
class Model {
 public:
  virtual ~Model() = default;
  // Begins an utterance; no state from earlier ones carries over.
  virtual bool start() = 0;
  // Decodes 16 kHz samples as they come, or keeps them for `finish`;
  // false when it failed. `cancel` (may be null) aborts the work early.
  virtual bool feed(std::span<const float> samples, const std::atomic<bool>* cancel) = 0;
  // Ends the utterance; the segments below are its result.
  virtual bool finish(const std::atomic<bool>* cancel) = 0;
  virtual std::size_t segment_count() = 0;
  // The text of one segment; null when the engine has none.
  virtual const char* segment_text(std::size_t index) = 0;

  // Keyword spotting of the listening trigger beside the decoding, where
  // the engine has it: `spot` sets the phrase (empty: none) before
  // `start`, and `spotted` answers after `finish` whether it was heard.
  // An engine without it hears every phrase.
  virtual bool spot(std::string_view phrase) {
    (void)phrase;
    return true;
  }
  virtual bool spotted() { return true; }

  bool run(std::span<const float> samples, const std::atomic<bool>* cancel) {
    return start() && feed(samples, cancel) && finish(cancel);
  }
};

// PocketSphinx: the task-language model's share when it is interpolated
// with the generic model (1: the task model alone). The speech benchmark
// chooses it: on held-out task sentences with words the task corpus never
// has, the share with the fewest errors over the flite and espeak-ng voices.
// Alone, a word outside the task vocabulary cannot be heard; interpolated,
// the decoder loads both models and the words of both. whisper.cpp has no
// task-language model and ignores it.
inline constexpr float kTaskWeight = 0.8f;

// A decoder over `model`, through the engine module. A module that is
// missing or does not match this build is kUnloadable, as a broken model is.
std::expected<std::unique_ptr<Model>, LoadFailure> load(const std::filesystem::path& model,
                                                        float task_weight = kTaskWeight);

// What the module's one C entry point, kEntry, answers. The module is
// built from this very header, so `abi` and `size` only catch a module
// left over from another build.
struct Module {
  int abi;
  std::size_t size;
  // The engine's own logging, silenced once before the first load.
  void (*silence_logging)();
  std::expected<std::unique_ptr<Model>, LoadFailure> (*load)(const std::filesystem::path& model, float task_weight);
};
inline constexpr int kModuleAbi = 1;
inline constexpr const char* kModuleName = "orvel-speech-engine.so";
inline constexpr const char* kEntry = "orvel_speech_engine";
using Entry = const Module* (*)();

}  // namespace orvel::capture::engine

#endif  // ORVEL_SPEECH_INTERNAL_ENGINE_H_
