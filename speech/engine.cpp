// The engine module as the library reaches it: opened beside the
// executable on the first load, as the models are found there.
#include <dlfcn.h>

#include <system_error>

#include "speech/internal/engine.h"

namespace orvel::capture::engine {

const std::string_view kModelFile = ORVEL_SPEECH_MODEL_FILE;

namespace {

// Null when the module is missing or from another build; not retried, as
// nothing puts it beside a running executable. Never closed: the decoders
// it made are kept until the process ends. Bound lazily, as the window
// module is, and linked with no undefined symbol of ours.
const Module* opened() {
  static const Module* const module = []() -> const Module* {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return nullptr;
    void* handle = ::dlopen((executable.parent_path() / kModuleName).c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kEntry));
    const Module* found = entry == nullptr ? nullptr : entry();
    if (found == nullptr || found->abi != kModuleAbi || found->size != sizeof(Module)) return nullptr;
    found->silence_logging();
    return found;
  }();
  return module;
}

}  // namespace

std::expected<std::unique_ptr<Model>, LoadFailure> load(const std::filesystem::path& model, float task_weight) {
  const Module* module = opened();
  if (module == nullptr) return std::unexpected(LoadFailure::kUnloadable);
  return module->load(model, task_weight);
}

}  // namespace orvel::capture::engine
