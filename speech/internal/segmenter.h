// Cuts a 16 kHz mono stream into utterances by frame energy. A pure state
// machine: no threads, no clock, no input or output.
#ifndef ORVEL_SPEECH_INTERNAL_SEGMENTER_H_
#define ORVEL_SPEECH_INTERNAL_SEGMENTER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/fail.h"

namespace orvel::capture {

class Segmenter {
 public:
  static constexpr std::size_t frame_samples = 320;         // 20 ms
  static constexpr std::size_t pre_roll_samples = 4800;     // 300 ms
  static constexpr std::size_t min_voiced_samples = 2560;   // 160 ms
  static constexpr std::size_t kept_silence_samples = 3200; // 200 ms
  static constexpr std::size_t max_samples = 960000;        // 60 s

  // `pause` (0.5 to 5 s) and `threshold` (0.001 to 0.2) are checked by the caller.
  Segmenter(std::chrono::nanoseconds pause, float threshold);

  // Feeds one sample; true when an utterance has just been completed and
  // waits in `utterance()`.
  Result<bool> feed(float x) {
    frame_.push_back(x);
    frame_energy_ += x * x;
    if (frame_.size() < frame_samples) return false;
    return finish_frame();
  }

  // Judges the current frame, full or (at stop) shorter.
  Result<bool> finish_frame();

  // The open or just completed utterance. A caller takes a completed one by
  // swapping in an empty array of capacity `max_samples`.
  std::vector<float>& utterance() { return utterance_; }

  // Closing at stop: `begin_close` before the last samples are fed, then
  // `close` after them, which reports the final utterance if one is kept.
  void begin_close();
  Result<bool> close();

  bool in_speech() const { return in_speech_; }
  std::uint64_t voiced_samples() const { return voiced_samples_; }
  std::uint64_t pause_samples() const { return pause_samples_; }

 private:
  void trim_silence();

  std::vector<float> frame_;
  std::deque<float> pre_roll_;
  std::vector<float> utterance_;
  std::uint64_t pause_samples_;
  std::uint64_t voiced_samples_ = 0;
  std::uint64_t silence_samples_ = 0;
  float threshold_squared_;
  float frame_energy_ = 0;
  bool in_speech_ = false;
};

}  // namespace orvel::capture

#endif  // ORVEL_SPEECH_INTERNAL_SEGMENTER_H_
