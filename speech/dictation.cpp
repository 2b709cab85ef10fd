/*
 * Runs one dictation on a detached thread, from opening the microphone to the final text or error.
 * start_dictation gives the caller a CaptureControl and the thread the other end; the two share a
 * cancel flag and a one-place stop channel. record_and_transcribe prepares the decoder, then
 * loops: Feeder moves microphone samples through the Resampler into the Transcription while the
 * loop watches for a stop, a cancel or an error. A stop or the time limit leads on to the
 * transcript; a cancel gives the session up.
 */
#include "speech/dictation.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "records/text.h"
#include "speech/internal/convert.h"
#include "speech/internal/level.h"
#include "speech/messages.h"
#include "speech/internal/microphone.h"
#include "speech/transcribe.h"
#include "base/fail.h"

namespace orvel::capture {
namespace {

// The wait for a stop token paces the recording loop: at 48000 Hz a round handles about 960
// samples. A cancel by the flag alone is seen only at the next round.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

}  // namespace

std::pair<CaptureControl, Receiver<StopToken>> CaptureControl::create() {
  auto [sender, receiver] = make_channel<StopToken>(1);
  return {CaptureControl(std::move(sender), std::make_shared<std::atomic<bool>>(false)), std::move(receiver)};
}

CaptureControl& CaptureControl::operator=(CaptureControl&& other) noexcept {
  // Assigning to itself must not cancel the running session. Otherwise the old session is
  // cancelled before its flag is let go.
  if (this != &other) {
    if (cancelled_) cancelled_->store(true);
    stop_ = std::move(other.stop_);
    cancelled_ = std::move(other.cancelled_);
  }
  return *this;
}

CaptureControl::~CaptureControl() {
  // A moved-from control has no flag. Dropping the control after stop() still cancels, so it must
  // be kept until the final event.
  if (cancelled_) cancelled_->store(true);
}

namespace {

// Moves what the microphone has delivered through the resampler into the
// transcription, so that decoding keeps up with the speaker. `heard` counts
// the device's samples.
class Feeder {
 public:
  Feeder(Microphone& microphone, Resampler& resampler, Transcription& transcription)
      : microphone_(microphone),
        resampler_(resampler),
        transcription_(transcription),
        meter_(microphone.sample_rate()) {
    taken_.reserve(microphone.sample_rate());
    speech_.reserve(kSpeechRate);
  }

  Result<void> pump() {
    {
      SamplesLock lock(microphone_.samples());
      if (lock.poisoned()) return fail(msg::kCaptureFailed);
      // Copied, not swapped: the capture thread keeps its reserved array.
      taken_.assign(lock->begin(), lock->end());
      lock->clear();
    }
    // Counting and metering come before extend, which empties taken_.
    heard_ += taken_.size();
    if (auto level = meter_.add(taken_)) level_ = level;
    resampler_.extend(taken_);
    return flush();
  }

  Result<void> finish() {
    // The last pump must come before the resampler finishes, since input after that is dropped.
    if (auto pumped = pump(); !pumped) return pumped;
    resampler_.finish();
    return flush();
  }

  std::size_t heard() const { return heard_; }
  // The level of the latest window completed since the last call.
  std::optional<float> take_level() { return std::exchange(level_, std::nullopt); }

 private:
  // Past 60 seconds the recording is cut, as the recording limit says.
  Result<void> flush() {
    // Goes on draining past the limit, so that samples do not pile up in the resampler. With fed_
    // at 959990, ten more are kept and the rest dropped.
    while (auto x = resampler_.next()) {
      if (fed_ + speech_.size() < kMaxSpeechSamples) speech_.push_back(*x);
    }
    fed_ += speech_.size();
    auto fed = speech_.empty() ? Result<void>() : transcription_.feed(speech_);
    speech_.clear();
    return fed;
  }

  Microphone& microphone_;
  Resampler& resampler_;
  Transcription& transcription_;
  LevelMeter meter_;
  std::optional<float> level_;
  std::vector<float> taken_;
  std::vector<float> speech_;
  std::size_t heard_ = 0;
  std::size_t fed_ = 0;
};

}  // namespace

Result<std::string> record_and_transcribe(Receiver<StopToken>& stop, Sender<Event>& events,
                                          const std::atomic<bool>& cancelled) {
  const auto gone = [&] { return cancelled.load() || events.closed(); };
  // Before recording starts a waiting stop token cancels too.
  const auto abandoned = [&] { return gone() || stop.try_recv().state != Received<StopToken>::kEmpty; };
  if (gone()) return fail(msg::kDictationCancelled);
  auto model = model_path();
  if (!model) return pass(std::move(model));
  if (abandoned()) return fail(msg::kDictationCancelled);
  // The decoder is ready (or its failure known) before anyone speaks.
  auto begun = Transcription::begin(*model, Role::kDictation, &cancelled);
  if (!begun) return pass(std::move(begun));
  // A null transcription counts as cancelled, not as a failure of its own.
  if (!*begun || abandoned()) return fail(msg::kDictationCancelled);
  Transcription& transcription = **begun;
  auto microphone = Microphone::open(static_cast<std::uint64_t>(kDictationLimit.count()), false);
  if (!microphone) return pass(std::move(microphone));
  auto resampler = Resampler::open(microphone->sample_rate());
  if (!resampler) return pass(std::move(resampler));
  if (abandoned()) return fail(msg::kDictationCancelled);
  if (auto started = microphone->start(); !started) return pass(std::move(started));
  const auto start = std::chrono::steady_clock::now();
  events.try_send(event::Started{start});
  Feeder feeder(*microphone, *resampler, transcription);
  // Running out of time is no error: it leaves the loop as a stop token does, and what was
  // recorded is transcribed.
  while (std::chrono::steady_clock::now() - start < kDictationLimit) {
    if (gone()) return fail(msg::kDictationCancelled);
    if (auto error = microphone->errors().try_recv(); error.value) return fail(*error.value);
    if (auto fed = feeder.pump(); !fed) return pass(std::move(fed));
    if (auto level = feeder.take_level()) events.try_send(event::Level{*level});
    const auto token = stop.recv_for(kStopPoll);
    if (token.state == Received<StopToken>::kValue) break;
    if (token.state == Received<StopToken>::kDisconnected) return fail(msg::kDictationCancelled);
  }
  // Stopped before finish, so that the last pump collects the end of the recording. The errors are
  // read again because one may have come since the loop last looked.
  microphone->stop();
  if (auto error = microphone->errors().try_recv(); error.value) return fail(*error.value);
  if (auto fed = feeder.finish(); !fed) return pass(std::move(fed));
  if (gone()) return fail(msg::kDictationCancelled);
  // Counts device samples, so silence passes here and is left to the decoder; zero means that the
  // device delivered nothing.
  if (feeder.heard() == 0) return fail(msg::kNoAudio);
  // Waits if Levels fill the channel: the worker must learn of processing.
  if (!events.send(event::Processing{})) return fail(msg::kDictationCancelled);
  auto text = transcription.end();
  if (!text) return pass(std::move(text));
  if (!*text) return fail(msg::kNothingRecognised);
  return std::move(**text);
}

Result<CaptureControl> start_dictation(Sender<Event> events) {
  auto [control, stop] = CaptureControl::create();
  std::shared_ptr<std::atomic<bool>> cancelled = control.cancelled();
  try {
    // The thread holds its own share of the flag, as the control may be gone before the thread
    // sees the cancel.
    std::thread thread([stop = std::move(stop), events = std::move(events), cancelled]() mutable {
      pthread_setname_np(pthread_self(), "orvel-dictation");
      auto result = record_and_transcribe(stop, events, *cancelled);
      if (result) {
        events.send(event::Transcript{std::move(*result)});
      } else {
        events.send(event::Failed{std::move(result.error())});
      }
    });
    thread.detach();
  } catch (const std::system_error& error) {
    // std::thread throws this when no thread can be started; the closure then takes both channel
    // ends with it.
    return fail(str_cat(msg::kDictationThread, error.code().message()));
  }
  // A structured binding is not moved by a plain return, and CaptureControl cannot be copied.
  return std::move(control);
}

Result<Dictation> start_dictation() {
  auto [sender, receiver] = make_channel<Event>(kDictationEvents);
  auto control = start_dictation(std::move(sender));
  if (!control) return pass(std::move(control));
  return Dictation{std::move(*control), std::move(receiver)};
}

}  // namespace orvel::capture
