// The engine linked in, for the checks over the stand-in library: the
// module's own entry called directly, in place of opening the module.
#include "speech/internal/engine.h"

extern "C" const orvel::capture::engine::Module* orvel_speech_engine();

namespace orvel::capture::engine {

const std::string_view kModelFile = "ggml-base.en-q5_1.bin";

std::expected<std::unique_ptr<Model>, LoadFailure> load(const std::filesystem::path& model, float task_weight) {
  static const Module* const module = [] {
    const Module* linked = orvel_speech_engine();
    linked->silence_logging();
    return linked;
  }();
  return module->load(model, task_weight);
}

}  // namespace orvel::capture::engine
