// The input level shown while a dictation records: how loud the last tenth
// of a second of captured audio was, on a 0 to 1 scale.
#ifndef ORVEL_SPEECH_LEVEL_H_
#define ORVEL_SPEECH_LEVEL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvel::capture {

// The level of samples in [-1, 1]: their RMS in dBFS, -60 dB and below
// shown as 0 and full scale as 1, so normal speech fills the middle.
float input_level(std::span<const float> samples);

// Cuts the captured stream into windows of 100 ms, so a level comes at most
// ten times a second.
class LevelMeter {
 public:
  explicit LevelMeter(std::uint32_t sample_rate);

  // Takes the next captured samples; the level of the last window they
  // completed, if any.
  std::optional<float> add(std::span<const float> samples);

 private:
  std::size_t window_;
  std::size_t filled_ = 0;
  double squares_ = 0;
};

}  // namespace orvel::capture

#endif  // ORVEL_SPEECH_LEVEL_H_
