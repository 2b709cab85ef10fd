#include "speech/internal/level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace orvel::capture {
namespace {

// A 440 Hz sine of `peak` amplitude at 16 kHz.
std::vector<float> tone(float peak, std::size_t count = 1600) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = peak * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 16000));
  return out;
}

TEST(InputLevel, MapsTheLoudnessFromSixtyDecibelsDownToFullScale) {
  struct Case {
    const char* what;
    std::vector<float> samples;
    float level;
  };
  const Case cases[] = {
      {"nothing captured", {}, 0},
      {"digital silence", std::vector<float>(1600, 0.0f), 0},
      {"a full-scale square wave (0 dBFS)", {1, -1, 1, -1}, 1},
      {"a full-scale sine (-3 dBFS)", tone(1), 0.9498f},
      {"a sine at 0.1 (-23 dBFS)", tone(0.1f), 0.6165f},
      {"constant -30 dBFS", std::vector<float>(1600, 0.0316228f), 0.5f},
      {"constant -60 dBFS, the floor", std::vector<float>(1600, 0.001f), 0},
      {"constant -80 dBFS, below the floor", std::vector<float>(1600, 0.0001f), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(input_level(c.samples), c.level, 0.002);
  }
}

TEST(LevelMeter, GivesOneLevelPerTenthOfASecond) {
  LevelMeter meter(16000);
  EXPECT_EQ(meter.add(tone(0.1f, 1599)), std::nullopt);
  auto first = meter.add(tone(0.1f, 1));
  ASSERT_TRUE(first.has_value());
  EXPECT_NEAR(*first, 0.6165f, 0.002);
  // Quiet, then loud in one delivery: the latest window counts, and an
  // unfinished one waits.
  std::vector<float> chunk = std::vector<float>(1600, 0.0f);
  const auto loud = tone(1);
  chunk.insert(chunk.end(), loud.begin(), loud.end());
  chunk.resize(chunk.size() + 800, 0.0f);
  auto latest = meter.add(chunk);
  ASSERT_TRUE(latest.has_value());
  EXPECT_NEAR(*latest, 0.9498f, 0.002);
  // The half window of silence is finished by more silence: 0, with nothing
  // of the loud window left over.
  EXPECT_EQ(meter.add(std::vector<float>(800, 0.0f)), 0.0f);
}

}  // namespace
}  // namespace orvel::capture
