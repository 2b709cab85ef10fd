// Device samples to mono f32, and any rate to the 16 kHz that segmenting and
// transcription expect, through a low-pass filter so that nothing above
// 8 kHz folds back into the band the model listens to.
#ifndef ORVEL_SPEECH_INTERNAL_CONVERT_H_
#define ORVEL_SPEECH_INTERNAL_CONVERT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "base/fail.h"

namespace orvel::capture {

inline constexpr std::uint32_t kSpeechRate = 16000;
// 60 seconds at 16 kHz: the longest recording transcription accepts.
inline constexpr std::size_t kMaxSpeechSamples = 960000;

// 24-bit samples travel in 32-bit containers.
struct Int24 {
  std::int32_t value;  // -2^23 .. 2^23-1
};
struct Uint24 {
  std::uint32_t value;  // 0 .. 2^24-1
};

// Linear PCM to [-1, 1]: integers become floats first and are then scaled;
// unsigned values are re-centred in integer arithmetic before that.
inline float to_float(std::int8_t x) { return static_cast<float>(x) * 0x1p-7f; }
inline float to_float(std::int16_t x) { return static_cast<float>(x) * 0x1p-15f; }
inline float to_float(Int24 x) { return static_cast<float>(x.value) * 0x1p-23f; }
inline float to_float(std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; }
inline float to_float(std::int64_t x) { return static_cast<float>(x) * 0x1p-63f; }
inline float to_float(std::uint8_t x) { return static_cast<float>(static_cast<int>(x) - 128) * 0x1p-7f; }
inline float to_float(std::uint16_t x) { return static_cast<float>(static_cast<int>(x) - 32768) * 0x1p-15f; }
inline float to_float(Uint24 x) {
  return static_cast<float>(static_cast<std::int32_t>(x.value) - (1 << 23)) * 0x1p-23f;
}
inline float to_float(std::uint32_t x) {
  return static_cast<float>(static_cast<std::int32_t>(x - 0x80000000u)) * 0x1p-31f;
}
inline float to_float(std::uint64_t x) {
  return static_cast<float>(static_cast<std::int64_t>(x - 0x8000000000000000u)) * 0x1p-63f;
}
inline float to_float(float x) { return x; }
inline float to_float(double x) { return static_cast<float>(x); }

// Band-limited conversion to 16 kHz for a stream that arrives bit by bit,
// on libsoxr. At 16 kHz samples pass through unchanged.
class Resampler {
 public:
  // Fails only when the filter cannot be built (out of memory).
  static Result<Resampler> open(std::uint32_t rate);

  Resampler(Resampler&&) noexcept = default;
  Resampler& operator=(Resampler&&) noexcept = default;
  ~Resampler();

  // Moves every sample out of `samples`, which keeps its capacity.
  void extend(std::vector<float>& samples);

  // One 16 kHz sample, while the filter has one ready. The pass-through
  // holds its newest sample back, as a live stream may still continue it.
  std::optional<float> next();

  // The end of the stream: what the filter still holds (its delay) comes
  // out, and later samples are not taken.
  void finish();

  // The 16 kHz samples the filter holds back until more input or `finish`:
  // the longest a sample can wait before the segmenter sees it.
  std::size_t margin() const { return margin_; }

 private:
  struct Filter;
  Resampler(std::uint32_t rate, std::unique_ptr<Filter> filter, std::size_t margin);

  std::unique_ptr<Filter> filter_;  // none at 16 kHz
  std::deque<float> ready_;
  std::vector<float> scratch_;
  std::size_t margin_;
  bool finished_ = false;
};

// A whole recording at 16 kHz, at most 60 seconds of it.
std::vector<float> speech_samples(std::vector<float> recording, std::uint32_t rate);

}  // namespace orvel::capture

#endif  // ORVEL_SPEECH_INTERNAL_CONVERT_H_
