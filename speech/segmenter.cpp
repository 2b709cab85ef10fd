/*
 * Cuts a sample stream into utterances by frame energy. Silent frames before speech feed a short
 * pre-roll that opens the next utterance; from the first voiced frame on, all frames are appended
 * until silence lasts for the set pause. A finished utterance stays in utterance_ and has to be
 * taken before new speech begins, which would be appended to it. To end, begin_close() comes
 * before the last samples and close() after them.
 */
#include "speech/internal/segmenter.h"

#include <algorithm>
#include <limits>

#include "speech/messages.h"

namespace orvel::capture {

// A pause of 500 ms becomes 8000 samples.
Segmenter::Segmenter(std::chrono::nanoseconds pause, float threshold)
    // One sample is 62 500 ns; a pause that is not a whole number of them
    // rounds up.
    : pause_samples_((static_cast<std::uint64_t>(pause.count()) + 62499) / 62500),
      threshold_squared_(threshold * threshold) {
  frame_.reserve(frame_samples);
  utterance_.reserve(max_samples);
}

Result<bool> Segmenter::finish_frame() {
  const std::size_t n = frame_.size();
  const float mean = frame_energy_ / static_cast<float>(n);
  const bool voiced = mean >= threshold_squared_;  // NaN compares false: silent
  bool completed = false;
  if (!in_speech_ && !voiced) {
    for (float x : frame_) {
      if (pre_roll_.size() >= pre_roll_samples) pre_roll_.pop_front();
      pre_roll_.push_back(x);
    }
  } else {
    if (!in_speech_) {
      utterance_.insert(utterance_.end(), pre_roll_.begin(), pre_roll_.end());
      pre_roll_.clear();
      in_speech_ = true;
    }
    if (utterance_.size() + n > max_samples) return fail(msg::kUtteranceTooLong);
    utterance_.insert(utterance_.end(), frame_.begin(), frame_.end());
    if (voiced) {
      voiced_samples_ += n;
      silence_samples_ = 0;
    } else {
      silence_samples_ += n;
    }
    if (silence_samples_ >= pause_samples_) {
      const std::size_t tail = std::min(utterance_.size(), pre_roll_samples);
      // Saved before trimming, so that speech soon after the cut still gets its lead-in.
      pre_roll_.insert(pre_roll_.end(), utterance_.end() - static_cast<std::ptrdiff_t>(tail), utterance_.end());
      // Too little voice for speech, such as a click: dropped without being reported.
      if (voiced_samples_ < min_voiced_samples) {
        utterance_.clear();
      } else {
        trim_silence();
        completed = true;
      }
      in_speech_ = false;
      voiced_samples_ = 0;
      silence_samples_ = 0;
    }
  }
  frame_.clear();
  frame_energy_ = 0;
  return completed;
}

void Segmenter::trim_silence() {
  // The min keeps the unsigned subtraction from wrapping when the silence is shorter than what is
  // kept.
  const std::uint64_t excess = silence_samples_ - std::min<std::uint64_t>(silence_samples_, kept_silence_samples);
  utterance_.resize(utterance_.size() - static_cast<std::size_t>(excess));
}

void Segmenter::begin_close() {
  // A finished utterance not yet taken is reopened, with just enough voice counted for close() to
  // keep it.
  if (!in_speech_ && !utterance_.empty()) {
    in_speech_ = true;
    voiced_samples_ = min_voiced_samples;
  }
  // Silence can no longer end an utterance, so what remains comes out as one from close().
  pause_samples_ = std::numeric_limits<std::uint64_t>::max();
}

Result<bool> Segmenter::close() {
  // The last frame may be short; its mean is taken over its own length.
  if (!frame_.empty()) {
    auto judged = finish_frame();
    if (!judged) return judged;
  }
  if (voiced_samples_ < min_voiced_samples) {
    utterance_.clear();
    return false;
  }
  trim_silence();
  return true;
}

}  // namespace orvel::capture
