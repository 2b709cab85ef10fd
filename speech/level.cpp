/*
 * Puts the mean square of samples on a decibel scale from 0 to 1, for one span or for fixed
 * windows whose running sum carries over between calls.
 */
#include "speech/internal/level.h"

#include <algorithm>
#include <cmath>

namespace orvel::capture {
namespace {

constexpr double kFloorDb = -60;

float level_of_mean_square(double mean_square) {
  // Silence would reach log10(0); the negated test also turns a NaN into 0.
  if (!(mean_square > 0)) return 0;
  // 10·log10 of the mean square is 20·log10 of the RMS.
  const double db = 10 * std::log10(mean_square);
  // At -30 dB this is 1 - 0.5 = 0.5.
  return static_cast<float>(std::clamp(1 - db / kFloorDb, 0.0, 1.0));
}

}  // namespace

float input_level(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double squares = 0;
  for (float x : samples) squares += static_cast<double>(x) * x;
  return level_of_mean_square(squares / static_cast<double>(samples.size()));
}

// A rate below 10 would otherwise give a window of 0.
LevelMeter::LevelMeter(std::uint32_t sample_rate) : window_(std::max<std::size_t>(1, sample_rate / 10)) {}

std::optional<float> LevelMeter::add(std::span<const float> samples) {
  std::optional<float> level;
  for (float x : samples) {
    squares_ += static_cast<double>(x) * x;
    if (++filled_ == window_) {
      level = level_of_mean_square(squares_ / static_cast<double>(window_));
      filled_ = 0;
      squares_ = 0;
    }
  }
  return level;
}

}  // namespace orvel::capture
