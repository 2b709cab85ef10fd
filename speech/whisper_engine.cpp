// whisper.cpp as the speech engine, with the model "ggml-base.en-q5_1.bin".
#include <ggml.h>
#include <sched.h>
#include <whisper.h>

#include <algorithm>
#include <string>
#include <vector>

#include "speech/internal/engine.h"

namespace orvel::capture::engine {

namespace {

void discard_log(ggml_log_level, const char*, void*) {}

bool abort_inference(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); }

int inference_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int available = CPU_COUNT(&set);
  return available < 1 ? 1 : std::min(available, 4);
}

class WhisperModel final : public Model {
 public:
  WhisperModel(std::shared_ptr<whisper_context> context, whisper_state* state)
      : context_(std::move(context)), state_(state) {}
  ~WhisperModel() override { whisper_free_state(state_); }

  // whisper.cpp takes the utterance whole: the samples wait here.
  bool start() override {
    samples_.clear();
    return true;
  }
  bool feed(std::span<const float> samples, const std::atomic<bool>*) override {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    return true;
  }

  bool finish(const std::atomic<bool>* cancel) override {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.n_threads = inference_threads();
    params.language = "en";
    params.translate = false;
    params.no_context = true;
    params.no_timestamps = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_nst = true;
    params.temperature = 0.0f;
    params.temperature_inc = 0.0f;
    if (cancel != nullptr) {
      params.abort_callback = abort_inference;
      params.abort_callback_user_data = const_cast<std::atomic<bool>*>(cancel);
    }
    const bool ran = whisper_full_with_state(context_.get(), state_, params, samples_.data(),
                                             static_cast<int>(samples_.size())) == 0;
    samples_.clear();
    return ran;
  }

  std::size_t segment_count() override {
    const int n = whisper_full_n_segments_from_state(state_);
    return n < 0 ? 0 : static_cast<std::size_t>(n);
  }
  const char* segment_text(std::size_t index) override {
    return whisper_full_get_segment_text_from_state(state_, static_cast<int>(index));
  }

 private:
  std::shared_ptr<whisper_context> context_;
  whisper_state* state_;
  std::vector<float> samples_;
};

void silence_logging() {
  whisper_log_set(discard_log, nullptr);
  ggml_log_set(discard_log, nullptr);
}

// whisper.cpp has no task-language model.
std::expected<std::unique_ptr<Model>, LoadFailure> make_model(const std::filesystem::path& model, float) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  const std::string path = model.string();
  // A path that cannot travel as a C string cannot name the model.
  if (path.find('\0') != std::string::npos) return std::unexpected(LoadFailure::kUnloadable);
  whisper_context* raw = whisper_init_from_file_with_params_no_state(path.c_str(), params);
  if (raw == nullptr) return std::unexpected(LoadFailure::kUnloadable);
  std::shared_ptr<whisper_context> context(raw, whisper_free);
  whisper_state* state = whisper_init_state(context.get());
  if (state == nullptr) return std::unexpected(LoadFailure::kNoMemory);
  return std::make_unique<WhisperModel>(std::move(context), state);
}

}  // namespace
}  // namespace orvel::capture::engine

// The module's one exported symbol (see speech/CMakeLists.txt).
extern "C" __attribute__((visibility("default"))) const orvel::capture::engine::Module* orvel_speech_engine() {
  using namespace orvel::capture::engine;
  static const Module module{kModuleAbi, sizeof(Module), silence_logging, make_model};
  return &module;
}
