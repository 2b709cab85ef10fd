/*
 * Brings mono float samples to kSpeechRate, either as a live stream or as a whole recording.
 * Resampler::open sets up the soxr filter and measures its delay, extend pushes input through it
 * into ready_, next pops that queue one sample at a time, and finish flushes the tail, after which
 * further input is dropped. Input already at kSpeechRate has no filter and goes straight into
 * ready_. speech_samples takes the same path in one go and caps the result.
 */
#include "speech/internal/convert.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "speech/messages.h"

namespace orvel::capture {

namespace {

// The pass-through's hold-back, in samples.
constexpr std::size_t kPassThroughMargin = 2;

soxr_t make_soxr(std::uint32_t rate) {
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_t soxr = soxr_create(rate, kSpeechRate, 1, &error, &io, &quality, nullptr);
  return error == nullptr ? soxr : nullptr;
}

// Output room for `input` samples at `rate`, with the filter's tail.
std::size_t output_room(std::size_t input, std::uint32_t rate) {
  // 48000 samples at 48000 Hz give 48000 × 16000 / 48000 + 1024 = 17024. The product needs 64
  // bits, and the rate must not be zero.
  return static_cast<std::size_t>(static_cast<std::uint64_t>(input) * kSpeechRate / rate) + 1024;
}

}  // namespace

struct Resampler::Filter {
  explicit Filter(soxr_t soxr, std::uint32_t rate) : soxr(soxr), rate(rate) {}
  ~Filter() { soxr_delete(soxr); }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Runs `samples` (none at the end: the flush) through the filter into
  // `out`, growing it only when its capacity is short.
  void run(const float* samples, std::size_t count, std::vector<float>& out) {
    // The size of `out` serves as the room here: what it held is overwritten, and the last resize
    // cuts it to what was made.
    const std::size_t room = output_room(count, rate);
    if (out.size() < room) out.resize(room);
    std::size_t used = 0;
    std::size_t made = 0;
    for (;;) {
      std::size_t done = 0;
      std::size_t produced = 0;
      soxr_process(soxr, samples == nullptr ? nullptr : samples + used, count - used, &done, out.data() + made,
                   out.size() - made, &produced);
      used += done;
      made += produced;
      // A full buffer may mean that more output waits inside soxr, so it goes round again even
      // when all input is used.
      if (made == out.size()) {
        out.resize(out.size() * 2);
        continue;
      }
      // A flush has used == count from the start (0 == 0), so it ends only when a call yields
      // nothing.
      if (samples == nullptr ? produced == 0 : used == count) break;
    }
    out.resize(made);
  }

  soxr_t soxr;
  std::uint32_t rate;
};

Resampler::Resampler(std::uint32_t rate, std::unique_ptr<Filter> filter, std::size_t margin)
    : filter_(std::move(filter)), margin_(margin) {
  scratch_.reserve(2 * static_cast<std::size_t>(rate) + margin);
}

Resampler::~Resampler() = default;

Result<Resampler> Resampler::open(std::uint32_t rate) {
  if (rate == kSpeechRate) return Resampler(rate, nullptr, kPassThroughMargin);
  soxr_t soxr = make_soxr(rate);
  if (soxr == nullptr) return fail(msg::kNoMemory);
  auto filter = std::make_unique<Filter>(soxr, rate);
  // The filter's delay, measured once on silence fed a little at a time:
  // the most it keeps back from a stream until more input comes or the
  // stream ends.
  std::vector<float> silence(16, 0.0f);
  std::vector<float> out;
  double most = 0;
  // At 48000 Hz this feeds 9600 samples, a fifth of a second, in 600 steps of 16. Below 5 Hz the
  // loop does not run and the margin is 0.
  for (std::uint32_t fed = 0; fed < rate / 5; fed += 16) {
    filter->run(silence.data(), silence.size(), out);
    most = std::max(most, soxr_delay(soxr));
  }
  const auto margin = static_cast<std::size_t>(std::ceil(most));
  // Forgets the silence, which would otherwise come out ahead of the recording.
  soxr_clear(soxr);
  return Resampler(rate, std::move(filter), margin);
}

void Resampler::extend(std::vector<float>& samples) {
  if (!finished_) {
    if (!filter_) {
      ready_.insert(ready_.end(), samples.begin(), samples.end());
    } else if (!samples.empty()) {
      filter_->run(samples.data(), samples.size(), scratch_);
      ready_.insert(ready_.end(), scratch_.begin(), scratch_.end());
    }
  }
  samples.clear();
}

std::optional<float> Resampler::next() {
  // Without a filter one sample stays back until finish: of two queued, next gives the first and
  // then none. The filter does its own holding back, so there all of ready_ may go.
  const std::size_t kept = !filter_ && !finished_ ? kPassThroughMargin - 1 : 0;
  if (ready_.size() <= kept) return std::nullopt;
  const float x = ready_.front();
  ready_.pop_front();
  return x;
}

void Resampler::finish() {
  if (finished_) return;
  finished_ = true;
  if (!filter_) return;
  filter_->run(nullptr, 0, scratch_);
  ready_.insert(ready_.end(), scratch_.begin(), scratch_.end());
}

std::vector<float> speech_samples(std::vector<float> recording, std::uint32_t rate) {
  if (rate == kSpeechRate) {
    if (recording.size() > kMaxSpeechSamples) recording.resize(kMaxSpeechSamples);
    return recording;
  }
  // Input past the 60 seconds (and a second for the filter) is never heard.
  const std::uint64_t needed = (static_cast<std::uint64_t>(kMaxSpeechSamples) + kSpeechRate) * rate / kSpeechRate;
  // At 48000 Hz the limit is 976000 × 3 = 2928000 samples, 61 seconds.
  if (recording.size() > needed) recording.resize(static_cast<std::size_t>(needed));
  auto resampler = Resampler::open(rate);
  if (!resampler) return {};
  std::vector<float> out;
  out.reserve(std::min(output_room(recording.size(), rate), kMaxSpeechSamples));
  resampler->extend(recording);
  // extend left it empty but with its capacity; this asks for the memory back before the output is
  // collected.
  recording.shrink_to_fit();
  resampler->finish();
  while (out.size() < kMaxSpeechSamples) {
    const auto sample = resampler->next();
    if (!sample) break;
    out.push_back(*sample);
  }
  return out;
}

}  // namespace orvel::capture
