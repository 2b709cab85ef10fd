// Device bytes of any format and layout through the data callback, the
// conversion to 16 kHz (whole and incremental) and the segmenter.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "speech/internal/convert.h"
#include "speech/internal/microphone.h"
#include "speech/internal/segmenter.h"

namespace {

using namespace orvel::capture;

template <typename T>
void deliver(SampleSink& sink, const std::uint8_t* data, std::size_t size) {
  // Bytes that fill no whole T are left out: 10 bytes as std::int32_t make 2 samples. They are
  // copied because `data` need not be aligned for T.
  std::vector<T> chunk(size / sizeof(T));
  if (!chunk.empty()) std::memcpy(chunk.data(), data, chunk.size() * sizeof(T));
  sink(std::span<const T>(chunk));
}

}  // namespace

// The first four bytes pick the case and the rest are the samples: 13, 65, 5, 1 mean std::int16_t
// (13 % 12 = 1), 2 channels, 48000 Hz and listening.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t format = data[0] % 12;
  const std::uint32_t channels = 1 + data[1] % 64;
  constexpr std::uint32_t kRates[] = {8000, 11025, 16000, 22050, 44100, 48000, 96000, 384000, 1, 7};
  // 16000 takes the path without a filter; at 1 Hz the delay measurement in Resampler::open feeds
  // nothing.
  const std::uint32_t rate = kRates[data[2] % 10];
  const bool listening = data[3] & 1;
  data += 4;
  size -= 4;

  auto [sender, receiver] = make_channel<std::string>(1);
  auto shared = std::make_shared<SharedSamples>();
  const std::uint64_t capacity = 2048;
  shared->value.reserve(capacity);
  SampleSink sink{std::move(sender), shared, capacity, channels, listening};
  switch (format) {
    case 0: deliver<std::int8_t>(sink, data, size); break;
    case 1: deliver<std::int16_t>(sink, data, size); break;
    case 2: deliver<Int24>(sink, data, size); break;
    case 3: deliver<std::int32_t>(sink, data, size); break;
    case 4: deliver<std::int64_t>(sink, data, size); break;
    case 5: deliver<std::uint8_t>(sink, data, size); break;
    case 6: deliver<std::uint16_t>(sink, data, size); break;
    case 7: deliver<Uint24>(sink, data, size); break;
    case 8: deliver<std::uint32_t>(sink, data, size); break;
    case 9: deliver<std::uint64_t>(sink, data, size); break;
    case 10: deliver<float>(sink, data, size); break;
    default: deliver<double>(sink, data, size); break;
  }
  std::vector<float> samples = shared->value;
  if (samples.size() > capacity) __builtin_trap();
  for (float x : samples) {
    // Written as a negated range so that a NaN, which fails both comparisons, traps too.
    if (!(x >= -1.0f && x <= 1.0f)) __builtin_trap();
  }

  auto resampler = Resampler::open(rate);
  if (!resampler) return 0;
  // extend empties its argument, and `samples` is needed again for the whole conversion.
  std::vector<float> chunk = samples;
  resampler->extend(chunk);
  resampler->finish();
  Segmenter segmenter(std::chrono::milliseconds(500), 0.01f);
  while (auto x = resampler->next()) {
    if (!segmenter.feed(*x)) break;
  }
  segmenter.begin_close();
  (void)segmenter.close();
  const std::vector<float> whole = speech_samples(std::move(samples), rate);
  // At 1 Hz, 2048 samples would last 2048 seconds; speech_samples keeps 61 of them and must still
  // stop at 960000 outputs.
  if (whole.size() > kMaxSpeechSamples) __builtin_trap();
  return 0;
}
