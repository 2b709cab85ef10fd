// Device samples to mono f32, and any rate to the 16 kHz that segmenting and
// transcription expect.
#ifndef ORVEL_SPEECH_CONVERT_H_
#define ORVEL_SPEECH_CONVERT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <variant>
#include <vector>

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

// The input of a converter: read from the front, filled at the back.
using QueuedSamples = std::deque<float>;

// Linear interpolation from `rate` to 16 kHz: output n is the input at
// position n × rate / 16000. At 16 kHz it passes samples through.
class Converter {
 public:
  Converter(std::uint32_t rate, QueuedSamples input);

  // The next output, or none once the input is used up.
  std::optional<float> next();

  QueuedSamples& input() { return input_; }

 private:
  QueuedSamples input_;
  bool pass_through_;
  std::uint64_t from_ = 1;  // F: input samples per T outputs
  std::uint64_t to_ = 1;    // T
  std::uint64_t produced_ = 0;
  std::uint64_t position_ = 0;  // input index of `current_`
  float current_ = 0;
  float following_ = 0;
  bool has_following_ = false;
  bool ended_ = false;
};

// Incremental conversion for a stream that arrives bit by bit.
class Resampler {
 public:
  explicit Resampler(std::uint32_t rate);

  // Moves every sample out of `samples`, which keeps its capacity.
  void extend(std::vector<float>& samples);

  // One 16 kHz sample, while enough input waits that the interpolation never
  // runs off the end of a live stream.
  std::optional<float> next();

  std::size_t margin() const { return margin_; }

 private:
  std::vector<float> pending_;
  std::optional<Converter> converter_;
  std::size_t margin_;
  std::uint32_t rate_;
};

// A whole recording at 16 kHz, at most 60 seconds of it.
std::vector<float> speech_samples(std::vector<float> recording, std::uint32_t rate);

}  // namespace orvel::capture

#endif  // ORVEL_SPEECH_CONVERT_H_
