// The default microphone as a stream of mono f32 samples in [-1, 1] at the
// device's own rate, collected into a buffer of fixed capacity.
#ifndef ORVEL_SPEECH_INTERNAL_MICROPHONE_H_
#define ORVEL_SPEECH_INTERNAL_MICROPHONE_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fail.h"
#include "speech/dictation.h"
#include "speech/internal/convert.h"
#include "speech/internal/guarded.h"
#include "speech/messages.h"

namespace orvel::capture {

// The buffer the capture thread fills and the session empties.
using SharedSamples = Guarded<std::vector<float>>;
using SamplesLock = SharedSamples::Lock;

// A message for the session, unless one is already waiting.
inline void report(Sender<std::string>& errors, std::string_view message) {
  errors.try_send(std::string(message));
}

// The microphone-access sentence around the audio library's own text.
std::string microphone_error(std::string_view library_text);

// The data callback: converts and down-mixes each chunk of interleaved
// samples into the shared buffer, never past its capacity.
struct SampleSink {
  Sender<std::string> errors;
  std::shared_ptr<SharedSamples> shared;
  std::uint64_t capacity;
  std::uint32_t channels;
  bool listening;

  template <typename T>
  void operator()(std::span<const T> chunk) {
    SamplesLock lock(*shared);
    if (lock.poisoned()) {
      report(errors, msg::kCaptureFailed);
      return;
    }
    std::vector<float>& samples = *lock;
    const std::uint64_t free = capacity - samples.size();
    const std::size_t frames = chunk.size() / channels;
    if (listening && free < frames) {
      report(errors, msg::kListeningBehind);
      return;
    }
    const float count = static_cast<float>(channels);
    for (std::size_t frame = 0; frame < frames && samples.size() < capacity; ++frame) {
      float sum = 0;
      for (std::uint32_t c = 0; c < channels; ++c) sum += to_float(chunk[frame * channels + c]);
      const float mean = sum / count;
      if (!std::isfinite(mean)) {
        report(errors, msg::kInvalidAudio);
        return;
      }
      samples.push_back(std::clamp(mean, -1.0f, 1.0f));
    }
  }
};

class InputStream;

// One open input stream of the default device.
class Microphone {
 public:
  // Dictation opens 60 seconds, not listening; listening opens 2 seconds.
  // The stream is built, not started.
  static Result<Microphone> open(std::uint64_t buffer_seconds, bool listening);

  Microphone(Microphone&&) noexcept;
  Microphone& operator=(Microphone&&) noexcept;
  ~Microphone();

  // Starts capture; a failure is the microphone-access sentence.
  Result<> start();
  // Drops the stream: capture and its callbacks end. The buffer and the
  // error channel stay readable.
  void stop();

  Receiver<std::string>& errors() { return errors_; }
  SharedSamples& samples() { return *samples_; }
  std::uint32_t sample_rate() const { return sample_rate_; }

 private:
  Microphone(Receiver<std::string> errors, std::unique_ptr<InputStream> stream,
             std::shared_ptr<SharedSamples> samples, std::uint32_t rate);

  Receiver<std::string> errors_;
  std::unique_ptr<InputStream> stream_;
  std::shared_ptr<SharedSamples> samples_;
  std::uint32_t sample_rate_;
};

}  // namespace orvel::capture

#endif  // ORVEL_SPEECH_INTERNAL_MICROPHONE_H_
