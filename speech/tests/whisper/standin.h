// What the whisper.cpp stand-in saw, and what it answers.
#ifndef ORVEL_STANDIN_STANDIN_H_
#define ORVEL_STANDIN_STANDIN_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "whisper.h"

namespace standin {

struct Script {
  std::vector<std::optional<std::string>> segments;  // none: a null text
  int result = 0;                                    // of whisper_full_with_state
  bool fail_load = false;
  bool fail_state = false;
  // Runs inside whisper_full_with_state, before it answers.
  std::function<void()> during_inference;
};

struct Record {
  std::vector<std::string> calls;  // function names in call order
  std::vector<std::string> loaded_paths;
  std::optional<whisper_context_params> context_params;
  std::optional<whisper_full_params> full_params;
  std::size_t samples = 0;
  bool abort_seen = false;  // the abort callback answered true during inference
  bool log_silenced = false;
};

// Replaces the script and clears the record.
void reset(Script script);
Record record();

}  // namespace standin

#endif  // ORVEL_STANDIN_STANDIN_H_
