// Device samples to f32, and every rate to 16 kHz.
#include "speech/internal/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "audio.h"

namespace orvel::capture {
namespace {

// Signed values are divided by half their range; unsigned ones first lose their midpoint, so u8
// 255 becomes (255 - 128) / 128. The lowest value therefore maps to exactly -1, while the highest
// i8 stops at 127/128. A float of 1.5 passes through unchanged: limiting to the range from -1 to 1
// is left to the sink.
TEST(SampleFormats, EveryDeviceFormatConvertsByItsConvention) {
  struct Case {
    const char* name;
    float got;
    float want;
  } cases[] = {
      {"i8 lowest", to_float(std::int8_t{-128}), -1.0f},
      {"i8 highest", to_float(std::int8_t{127}), 127.0f / 128},
      {"i16 lowest", to_float(std::int16_t{-32768}), -1.0f},
      {"i16 half", to_float(std::int16_t{16384}), 0.5f},
      {"i24 lowest", to_float(Int24{-(1 << 23)}), -1.0f},
      {"i24 highest", to_float(Int24{(1 << 23) - 1}), 1.0f - 0x1p-23f},
      {"i32 lowest", to_float(std::numeric_limits<std::int32_t>::min()), -1.0f},
      {"i32 quarter", to_float(std::int32_t{1 << 29}), 0.25f},
      {"i64 lowest", to_float(std::numeric_limits<std::int64_t>::min()), -1.0f},
      {"i64 half", to_float(std::int64_t{1} << 62), 0.5f},
      {"u8 lowest", to_float(std::uint8_t{0}), -1.0f},
      {"u8 centre", to_float(std::uint8_t{128}), 0.0f},
      {"u8 highest", to_float(std::uint8_t{255}), 127.0f / 128},
      {"u16 centre", to_float(std::uint16_t{32768}), 0.0f},
      {"u16 lowest", to_float(std::uint16_t{0}), -1.0f},
      {"u24 centre", to_float(Uint24{1u << 23}), 0.0f},
      {"u24 highest", to_float(Uint24{(1u << 24) - 1}), 1.0f - 0x1p-23f},
      {"u32 lowest", to_float(std::uint32_t{0}), -1.0f},
      {"u32 three quarters", to_float(std::uint32_t{0xC0000000u}), 0.5f},
      {"u64 centre", to_float(std::uint64_t{1} << 63), 0.0f},
      {"u64 lowest", to_float(std::uint64_t{0}), -1.0f},
      {"f32 unchanged", to_float(1.5f), 1.5f},
      {"f64 narrowed", to_float(0.1), 0.1f},
  };
  // Compared without a tolerance, since the expected values are exact as floats, apart from 0.1,
  // which is rounded the same way on both sides.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// An empty next() means nothing is ready yet, not that the stream is over: after another extend()
// or finish() the same resampler can be drained again.
std::vector<float> drain(Resampler& resampler) {
  std::vector<float> out;
  while (auto x = resampler.next()) out.push_back(*x);
  return out;
}

TEST(Resampler, PassThroughAt16kHzHoldsTheNewestSampleBack) {
  auto opened = Resampler::open(16000);
  ASSERT_TRUE(opened.has_value());
  Resampler& resampler = *opened;
  EXPECT_EQ(resampler.margin(), 2u);
  std::vector<float> in = {0.1f};
  // The larger reserve makes the capacity check below meaningful: extend() must take the samples
  // yet leave the caller its allocation for the next chunk.
  in.reserve(64);
  const auto capacity = in.capacity();
  resampler.extend(in);
  EXPECT_TRUE(in.empty());
  EXPECT_EQ(in.capacity(), capacity);
  EXPECT_TRUE(drain(resampler).empty());  // one sample builds nothing
  in = {0.2f};
  resampler.extend(in);
  // The second sample releases the first and is itself held back; the next chunk then releases 0.2
  // and 0.3 and holds 0.4.
  EXPECT_EQ(drain(resampler), std::vector<float>{0.1f});
  in = {0.3f, 0.4f};
  resampler.extend(in);
  EXPECT_EQ(drain(resampler), (std::vector<float>{0.2f, 0.3f}));
  // No later sample will come to release 0.4, so finish() has to.
  resampler.finish();
  EXPECT_EQ(drain(resampler), std::vector<float>{0.4f});
}

std::vector<float> tone(double hertz, std::uint32_t rate, double seconds) {
  std::vector<float> out(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The phase is computed in double from the index, so no rounding error builds up along the
    // tone.
    out[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hertz * static_cast<double>(i) / rate));
  }
  return out;
}

// Root mean square away from the edges, where the filter starts and ends.
double rms(const std::vector<float>& x) {
  double sum = 0;
  std::size_t n = 0;
  // Leaves out 1600 samples, 0.1 s at 16 kHz, at each end; one second of audio is measured over
  // the middle 12800. The input must be longer than 3200 samples, or n stays 0 and the result is
  // NaN.
  for (std::size_t i = 1600; i + 1600 < x.size(); ++i, ++n) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(n));
}

TEST(SpeechSamples, KeepsTheSpeechBandAndRemovesWhatWouldFoldIntoIt) {
  // A 0.5 tone has an RMS of 0.354. At 48 kHz, keeping every third sample
  // would turn 12 kHz into a 4 kHz tone of the same strength.
  for (std::uint32_t rate : {48000u, 44100u, 32000u}) {
    SCOPED_TRACE(rate);
    // 7 kHz lies just under 8 kHz, the highest frequency a 16 kHz signal can carry, so it must
    // come through at nearly full strength.
    const std::vector<float> kept = speech_samples(tone(7000, rate, 1), rate);
    EXPECT_NEAR(static_cast<double>(kept.size()), 16000, 1);
    EXPECT_NEAR(rms(kept), 0.3536, 0.02);
    // 12 kHz lies above that limit and would fold to 16 - 12 = 4 kHz, so the filter has to remove
    // it before the rate is lowered.
    const std::vector<float> removed = speech_samples(tone(12000, rate, 1), rate);
    EXPECT_NEAR(static_cast<double>(removed.size()), 16000, 1);
    EXPECT_LT(rms(removed), 0.001);  // at least 50 dB down
  }
}

TEST(Resampler, IncrementalOutputEqualsWholeConversion) {
  for (std::uint32_t rate : {48000u, 44100u, 8000u, 22050u}) {
    SCOPED_TRACE(rate);
    std::vector<float> signal(rate / 2);
    for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = std::sin(static_cast<float>(i) * 0.01f);
    const std::vector<float> whole = speech_samples(signal, rate);
    auto opened = Resampler::open(rate);
    ASSERT_TRUE(opened.has_value());
    Resampler& resampler = *opened;
    std::vector<float> incremental;
    // 333 divides none of the signal lengths, so chunk edges fall at shifting places and the last
    // chunk is short: at 48 kHz, 72 full chunks and one of 24 samples.
    for (std::size_t at = 0; at < signal.size(); at += 333) {
      // A fresh copy for each step, because extend() empties the vector it is given.
      std::vector<float> chunk(signal.begin() + at, signal.begin() + std::min(signal.size(), at + 333));
      resampler.extend(chunk);
      for (float x : drain(resampler)) incremental.push_back(x);
    }
    // A live stream waits for at most the filter's delay; the end flushes it.
    EXPECT_GT(resampler.margin(), 0u);
    // Both sizes are unsigned: if the stream had produced more than the whole conversion, the
    // difference would wrap to a huge number and fail this check as well.
    EXPECT_LE(whole.size() - incremental.size(), resampler.margin());
    resampler.finish();
    for (float x : drain(resampler)) incremental.push_back(x);
    ASSERT_EQ(incremental.size(), whole.size());
    for (std::size_t i = 0; i < incremental.size(); ++i) ASSERT_NEAR(incremental[i], whole[i], 1e-5) << i;
    std::vector<float> late = {0.5f, 0.5f};
    // Audio that arrives after finish() must produce no output.
    resampler.extend(late);
    EXPECT_TRUE(drain(resampler).empty());
  }
}

TEST(SpeechSamples, StopsAt60Seconds) {
  // One sample at 44.1 kHz is about 0.36 of a 16 kHz sample, so either none or one is acceptable.
  EXPECT_LE(speech_samples({0.25f}, 44100).size(), 1u);
  EXPECT_TRUE(speech_samples({}, 44100).empty());
  // Covers the rate that needs no conversion, one second over the limit; the 48 kHz case below
  // would give about 1,120,000 samples if it were not cut off.
  const std::vector<float> long16 = speech_samples(std::vector<float>(61 * 16000, 0.5f), 16000);
  EXPECT_EQ(long16.size(), kMaxSpeechSamples);
  EXPECT_EQ(speech_samples(std::vector<float>(70 * 48000, 0.5f), 48000).size(), kMaxSpeechSamples);
}

TEST(SpeechSamples, AgreesWithSoxOnATone) {
  // sox's own resampling of a 440 Hz tone at amplitude 0.5 against ours:
  // within 0.01 away from the edges.
  struct Case {
    const char* source;
    const char* sox;
    std::uint32_t rate;
    bool stereo_s16;
  } cases[] = {
      {"tone-f32-44100-1.raw", "tone44-sox-16000.raw", 44100, false},
      {"tone-s16-48000-2.raw", "tone-sox-16000.raw", 48000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<float> input;
    if (c.stereo_s16) {
      const auto raw = testing::read_raw<std::int16_t>(testing::audio(c.source));
      // Mixes the interleaved left and right samples to their mean, as the sink does for a stereo
      // device. The i + 1 bound skips a last sample without a partner.
      for (std::size_t i = 0; i + 1 < raw.size(); i += 2) input.push_back((to_float(raw[i]) + to_float(raw[i + 1])) / 2);
    } else {
      input = testing::read_raw<float>(testing::audio(c.source));
    }
    const std::vector<float> ours = speech_samples(input, c.rate);
    const std::vector<float> theirs = testing::read_raw<float>(testing::audio(c.sox));
    // The two resamplers may round the length differently, so the loop below stops at the shorter
    // result.
    ASSERT_NEAR(static_cast<double>(ours.size()), static_cast<double>(theirs.size()), 2);
    float worst = 0;
    for (std::size_t i = 200; i + 200 < std::min(ours.size(), theirs.size()); ++i) {
      // Keeps the largest single difference, so one bad sample cannot hide in an average.
      worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    }
    EXPECT_LT(worst, 0.01f);
  }
}

}  // namespace
}  // namespace orvel::capture
