#include "speech/transcribe.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

#include "base/utf8.h"
#include "records/unicode.h"
#include "speech/internal/engine.h"
#include "speech/internal/guarded.h"
#include "speech/internal/convert.h"
#include "speech/messages.h"
#include "base/fail.h"

namespace orvel::capture {
namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(20);

struct Cached {
  std::filesystem::path path;
  std::unique_ptr<engine::Model> model;
};
using Cache = Guarded<std::optional<Cached>>;

// One cache per role: loaded once, replaced only for another path. Never
// destroyed, as a loading thread may outlive the process's static objects.
Cache& model_cache(Role role) {
  static Cache& dictation = *new Cache;
  static Cache& listening = *new Cache;
  return role == Role::kDictation ? dictation : listening;
}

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

namespace {

// The role's lock, taken by polling so that a cancel is seen within 20 ms;
// none when cancelled.
std::unique_ptr<Cache::Lock> acquire(Role role, const std::atomic<bool>* cancel) {
  Cache& cache = model_cache(role);
  for (;;) {
    auto lock = std::make_unique<Cache::Lock>(cache, std::try_to_lock);
    if (lock->owns()) return lock;
    lock.reset();
    if (set(cancel)) return nullptr;
    std::this_thread::sleep_for(kLockPoll);
  }
}

// The held cache's decoder for `model`, loaded if need be.
Result<engine::Model*> loaded(Cache::Lock& lock, const std::filesystem::path& model) {
  if (lock.poisoned()) return fail(msg::kModelPoisoned);
  std::optional<Cached>& cached = *lock;
  if (!cached || cached->path != model) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(model, error)) return fail(msg::kModelMissing);
    auto made = engine::load(model);
    if (!made) return fail(made.error() == engine::LoadFailure::kNoMemory ? msg::kNoMemory : msg::kModelUnloadable);
    cached.reset();
    cached.emplace(Cached{model, std::move(*made)});
  }
  return cached->model.get();
}

}  // namespace

// A trigger the engine cannot spot leaves the transcript to the matcher.
static void spot(engine::Model& decoder, Role role, std::string_view trigger) {
  if (!decoder.spot(role == Role::kListening ? trigger : std::string_view())) (void)decoder.spot({});
}

Result<void> prepare(const std::filesystem::path& model, Role role, std::string_view trigger) {
  auto lock = acquire(role, nullptr);
  auto decoder = loaded(*lock, model);
  if (!decoder) return pass(std::move(decoder));
  spot(**decoder, role, trigger);
  return {};
}

struct Transcription::Held {
  std::unique_ptr<Cache::Lock> lock;
  engine::Model* model;
};

Transcription::Transcription(std::unique_ptr<Held> held, const std::atomic<bool>* cancel)
    : held_(std::move(held)), cancel_(cancel) {}
Transcription::Transcription(Transcription&&) noexcept = default;
Transcription& Transcription::operator=(Transcription&&) noexcept = default;
Transcription::~Transcription() = default;

Result<std::optional<Transcription>> Transcription::begin(const std::filesystem::path& model, Role role,
                                                          const std::atomic<bool>* cancel,
                                                          std::string_view trigger) {
  if (set(cancel)) return std::nullopt;
  auto lock = acquire(role, cancel);
  if (!lock) return std::nullopt;
  auto decoder = loaded(*lock, model);
  if (!decoder) return pass(std::move(decoder));
  if (set(cancel)) return std::nullopt;
  spot(**decoder, role, trigger);
  if (!(*decoder)->start()) return fail(msg::kInferenceFailed);
  return std::optional<Transcription>(Transcription(std::make_unique<Held>(std::move(lock), *decoder), cancel));
}

Result<void> Transcription::feed(std::span<const float> samples) {
  if (set(cancel_) || failed_) return {};
  if (samples.size() > kMaxSpeechSamples - fed_) return fail(msg::kRecordingTooLong);
  for (float x : samples) {
    if (!std::isfinite(x)) return fail(msg::kRecordingInvalid);
  }
  fed_ += samples.size();
  if (!held_->model->feed(samples, cancel_)) {
    if (set(cancel_)) return {};
    failed_ = true;
    return fail(msg::kInferenceFailed);
  }
  return {};
}

Result<std::optional<std::string>> Transcription::end() {
  if (set(cancel_)) return std::nullopt;
  if (failed_) return fail(msg::kInferenceFailed);
  if (fed_ == 0) return fail(msg::kRecordingEmpty);
  const bool ran = held_->model->finish(cancel_);
  if (set(cancel_)) return std::nullopt;
  if (!ran) return fail(msg::kInferenceFailed);
  spotted_ = held_->model->spotted();
  return assemble(*held_->model);
}

Result<std::optional<std::string>> transcribe_optional(const std::filesystem::path& model,
                                                       std::span<const float> samples,
                                                       const std::atomic<bool>* cancel, Role role) {
  if (set(cancel)) return std::nullopt;
  if (samples.empty()) return fail(msg::kRecordingEmpty);
  if (samples.size() > kMaxSpeechSamples) return fail(msg::kRecordingTooLong);
  for (float x : samples) {
    if (!std::isfinite(x)) return fail(msg::kRecordingInvalid);
  }
  auto begun = Transcription::begin(model, role, cancel);
  if (!begun) return pass(std::move(begun));
  if (!*begun) return std::nullopt;
  if (auto fed = (*begun)->feed(samples); !fed) return pass(std::move(fed));
  return (*begun)->end();
}

}  // namespace orvel::capture
