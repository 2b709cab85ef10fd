#include "speech/transcribe.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/utf8.h"
#include "records/unicode.h"
#include "speech/engine.h"
#include "speech/guarded.h"
#include "speech/convert.h"
#include "speech/messages.h"

namespace orvel::capture {
namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(20);

struct Cached {
  std::filesystem::path path;
  std::unique_ptr<engine::Model> model;
};

// The process-wide model cache: loaded once, replaced only for another path.
Guarded<std::optional<Cached>>& model_cache() {
  static Guarded<std::optional<Cached>> cache;
  return cache;
}

std::once_flag logging;

bool set(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

Result<std::optional<std::string>> assemble(engine::Model& model) {
  std::string text;
  const std::size_t count = model.segment_count();
  for (std::size_t i = 0; i < count; ++i) {
    const char* raw = model.segment_text(i);
    if (raw == nullptr) return fail(msg::kInvalidText);
    std::string_view segment(raw);
    if (!crdt::valid_utf8(segment)) return fail(msg::kInvalidText);
    if (text.empty()) segment = unicode::trim_start(segment);
    if (text.size() + segment.size() > kMaxTranscriptBytes) return fail(msg::kTooMuchText);
    text += segment;
  }
  text.resize(unicode::trim_end(text).size());
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

Result<std::filesystem::path> model_path() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  if (!executable.has_parent_path()) return fail(msg::kModelNotBundled);
  std::filesystem::path candidate = executable.parent_path() / "models" / engine::kModelFile;
  if (!std::filesystem::is_regular_file(candidate, error)) return fail(msg::kModelNotBundled);
  return candidate;
}

Result<std::optional<std::string>> transcribe_optional(const std::filesystem::path& model,
                                                       std::span<const float> samples,
                                                       const std::atomic<bool>* cancel) {
  if (set(cancel)) return std::nullopt;
  if (samples.empty()) return fail(msg::kRecordingEmpty);
  if (samples.size() > kMaxSpeechSamples) return fail(msg::kRecordingTooLong);
  for (float x : samples) {
    if (!std::isfinite(x)) return fail(msg::kRecordingInvalid);
  }
  auto& cache = model_cache();
  std::optional<Guarded<std::optional<Cached>>::Lock> lock;
  for (;;) {
    lock.emplace(cache, std::try_to_lock);
    if (lock->owns()) break;
    lock.reset();
    if (set(cancel)) return std::nullopt;
    std::this_thread::sleep_for(kLockPoll);
  }
  if (lock->poisoned()) return fail(msg::kModelPoisoned);
  if (set(cancel)) return std::nullopt;
  std::optional<Cached>& cached = **lock;
  if (!cached || cached->path != model) {
    std::call_once(logging, engine::silence_logging);
    std::error_code error;
    if (!std::filesystem::is_regular_file(model, error)) return fail(msg::kModelMissing);
    auto loaded = engine::load(model);
    if (!loaded) {
      return fail(loaded.error() == engine::LoadFailure::kNoMemory ? msg::kNoMemory : msg::kModelUnloadable);
    }
    cached.reset();
    cached.emplace(Cached{model, std::move(*loaded)});
  }
  if (set(cancel)) return std::nullopt;
  const bool ran = cached->model->run(samples, cancel);
  if (set(cancel)) return std::nullopt;
  if (!ran) return fail(msg::kInferenceFailed);
  return assemble(*cached->model);
}

}  // namespace orvel::capture
