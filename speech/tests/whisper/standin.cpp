/*
 * Answers the speech library's calls from a script and records what it was asked, so that tests
 * can check calls and parameters without a real model. A test installs a script with reset, runs a
 * transcription and reads the result with record. The script and the record are process-wide and
 * share one mutex. Each library function notes its name before it does anything else.
 */
#include "standin.h"

#include <cstring>

struct whisper_context {
  std::string path;
};
struct whisper_state {
  whisper_context* context;
};

namespace standin {
namespace {

std::mutex mutex;
Script script;
Record seen;

// Locks the mutex itself, and the mutex is not recursive, so callers must call this before they
// take the lock.
void note(const char* call) {
  std::lock_guard lock(mutex);
  seen.calls.push_back(call);
}

}  // namespace

void reset(Script next) {
  std::lock_guard lock(mutex);
  script = std::move(next);
  seen = Record{};
}

Record record() {
  std::lock_guard lock(mutex);
  return seen;
}

}  // namespace standin

using standin::note;

void ggml_log_set(ggml_log_callback callback, void*) {
  note("ggml_log_set");
  std::lock_guard lock(standin::mutex);
  standin::seen.log_silenced = callback != nullptr;
}

void whisper_log_set(ggml_log_callback, void*) { note("whisper_log_set"); }

// Each value is the opposite of what the test expects in the recorded parameters, so a field the
// engine forgets to set shows up.
whisper_context_params whisper_context_default_params() {
  note("whisper_context_default_params");
  return whisper_context_params{true, true, 1, true};
}

whisper_context* whisper_init_from_file_with_params_no_state(const char* path, whisper_context_params params) {
  note("whisper_init_from_file_with_params_no_state");
  std::lock_guard lock(standin::mutex);
  standin::seen.context_params = params;
  standin::seen.loaded_paths.push_back(path);
  if (standin::script.fail_load) return nullptr;
  return new whisper_context{path};
}

whisper_state* whisper_init_state(whisper_context* context) {
  note("whisper_init_state");
  if (standin::script.fail_state) return nullptr;
  return new whisper_state{context};
}

void whisper_free(whisper_context* context) {
  note("whisper_free");
  delete context;
}

void whisper_free_state(whisper_state* state) {
  note("whisper_free_state");
  delete state;
}

whisper_full_params whisper_full_default_params(whisper_sampling_strategy strategy) {
  note("whisper_full_default_params");
  // Value initialisation leaves the abort callback null; thread count, best_of, language and the
  // like are set to values the engine has to override.
  whisper_full_params p{};
  p.strategy = strategy;
  p.n_threads = 8;
  p.print_progress = true;
  p.print_timestamps = true;
  p.temperature_inc = 0.2f;
  p.greedy.best_of = 5;
  p.language = "auto";
  return p;
}

int whisper_full_with_state(whisper_context*, whisper_state*, whisper_full_params params, const float*,
                            int n_samples) {
  note("whisper_full_with_state");
  std::function<void()> during;
  {
    std::lock_guard lock(standin::mutex);
    standin::seen.full_params = params;
    standin::seen.samples = static_cast<std::size_t>(n_samples);
    during = standin::script.during_inference;
  }
  // Runs on a copy with the mutex released: a hook may block for long, and other threads must
  // still be able to make calls and read the record.
  if (during) during();
  // Asked after the hook, so a cancel flag set by the hook is seen here. An abort takes precedence
  // over the scripted result.
  const bool aborted = params.abort_callback != nullptr && params.abort_callback(params.abort_callback_user_data);
  std::lock_guard lock(standin::mutex);
  standin::seen.abort_seen = aborted;
  return aborted ? -6 : standin::script.result;
}

int whisper_full_n_segments_from_state(whisper_state*) {
  note("whisper_full_n_segments_from_state");
  std::lock_guard lock(standin::mutex);
  return static_cast<int>(standin::script.segments.size());
}

const char* whisper_full_get_segment_text_from_state(whisper_state*, int segment) {
  note("whisper_full_get_segment_text_from_state");
  std::lock_guard lock(standin::mutex);
  const auto& text = standin::script.segments.at(static_cast<std::size_t>(segment));
  // The pointer refers to the script's own string and is valid until the next reset.
  return text ? text->c_str() : nullptr;
}

