// orvel-dictate [--seconds N]: one dictation from the default input, stopped
// after N seconds of recording (default 10). The transcript goes to standard output with
// status 0; otherwise the sentence goes to standard error with status 1.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <variant>

#include "speech/dictation.h"
#include "speech/messages.h"

namespace {

constexpr std::string_view kUsage = "usage: orvel-dictate [--seconds N]  (N from 1 to 60)\n";

int usage() {
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg != "--seconds" || i + 1 >= argc) return usage();
    const std::string_view value = argv[++i];
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc() || end != value.data() + value.size() || seconds < 1 || seconds > 60) return usage();
  }
  auto dictation = orvel::capture::start_dictation();
  if (!dictation) {
    std::fprintf(stderr, "%s\n", dictation.error().c_str());
    return 1;
  }
  namespace event = orvel::capture::event;
  // The seconds count from the start of recording, once the model is ready.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool stopped = false;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (!stopped && deadline && now >= *deadline) {
      dictation->control.stop();
      stopped = true;
    }
    const auto wait = stopped || !deadline ? std::chrono::steady_clock::duration(std::chrono::milliseconds(100))
                                           : *deadline - now;
    auto got = dictation->events.recv_for(wait);
    if (got.state == got.kDisconnected) {
      std::fprintf(stderr, "%s\n", orvel::capture::msg::kModelPoisoned.data());
      return 1;
    }
    if (!got.value) continue;
    if (const auto* started = std::get_if<event::Started>(&*got.value)) {
      deadline = started->at + std::chrono::seconds(seconds);
    }
    if (const auto* text = std::get_if<event::Transcript>(&*got.value)) {
      std::printf("%s\n", text->text.c_str());
      return 0;
    }
    if (const auto* failed = std::get_if<event::Failed>(&*got.value)) {
      std::fprintf(stderr, "%s\n", failed->message.c_str());
      return 1;
    }
  }
}
