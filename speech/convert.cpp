#include "speech/convert.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace orvel::capture {

Converter::Converter(std::uint32_t rate, QueuedSamples input)
    : input_(std::move(input)), pass_through_(rate == kSpeechRate) {
  if (pass_through_) return;
  const std::uint64_t g = std::gcd<std::uint64_t>(rate, kSpeechRate);
  from_ = rate / g;
  to_ = kSpeechRate / g;
  if (input_.empty()) {
    ended_ = true;
    return;
  }
  current_ = input_.front();
  input_.pop_front();
  if (!input_.empty()) {
    following_ = input_.front();
    input_.pop_front();
    has_following_ = true;
  }
}

std::optional<float> Converter::next() {
  if (pass_through_) {
    if (input_.empty()) return std::nullopt;
    const float x = input_.front();
    input_.pop_front();
    return x;
  }
  if (ended_) return std::nullopt;
  const std::uint64_t k = produced_ % to_;
  const std::uint64_t i = produced_ / to_ * from_ + from_ * k / to_;
  const std::uint64_t weight = from_ * k % to_;
  while (position_ < i) {
    if (!has_following_) {
      ended_ = true;
      return std::nullopt;
    }
    current_ = following_;
    ++position_;
    has_following_ = !input_.empty();
    if (has_following_) {
      following_ = input_.front();
      input_.pop_front();
    }
  }
  ++produced_;
  if (!has_following_) {
    ended_ = true;
    return current_;
  }
  return ((following_ - current_) * static_cast<float>(weight)) / static_cast<float>(to_) + current_;
}

Resampler::Resampler(std::uint32_t rate)
    : margin_((rate + kSpeechRate - 1) / kSpeechRate + 1), rate_(rate) {
  pending_.reserve(2 * static_cast<std::size_t>(rate) + margin_);
}

void Resampler::extend(std::vector<float>& samples) {
  if (converter_) {
    converter_->input().insert(converter_->input().end(), samples.begin(), samples.end());
  } else {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    if (pending_.size() >= 2) {
      converter_.emplace(rate_, QueuedSamples(pending_.begin(), pending_.end()));
      pending_.clear();
    }
  }
  samples.clear();
}

std::optional<float> Resampler::next() {
  if (!converter_ || converter_->input().size() < margin_) return std::nullopt;
  return converter_->next();
}

std::vector<float> speech_samples(std::vector<float> recording, std::uint32_t rate) {
  if (rate == kSpeechRate) {
    if (recording.size() > kMaxSpeechSamples) recording.resize(kMaxSpeechSamples);
    return recording;
  }
  Converter converter(rate, QueuedSamples(recording.begin(), recording.end()));
  recording.clear();
  recording.shrink_to_fit();
  std::vector<float> out;
  const std::uint64_t expected = static_cast<std::uint64_t>(converter.input().size() + 2) * kSpeechRate / rate + 1;
  out.reserve(std::min<std::uint64_t>(expected, kMaxSpeechSamples));
  while (out.size() < kMaxSpeechSamples) {
    const auto sample = converter.next();
    if (!sample) break;
    out.push_back(*sample);
  }
  return out;
}

}  // namespace orvel::capture
