/*
 * Runs a listening session on a detached thread: microphone samples pass through the resampler
 * into the segmenter, and the open utterance travels in pieces to an inference thread, whose
 * results come back over a second channel and leave as events. The capture loop offers and polls
 * instead of blocking on either side. Once it ends, the microphone stops, a plain stop flushes the
 * remaining audio, the outstanding results are drained, and only then is the inference thread
 * joined.
 */
#include "speech/listening.h"

#include <pthread.h>

#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "records/text.h"
#include "speech/internal/convert.h"
#include "speech/messages.h"
#include "speech/internal/microphone.h"
#include "speech/internal/segmenter.h"
#include "speech/transcribe.h"
#include "base/fail.h"

namespace orvel::capture {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStopPoll = std::chrono::milliseconds(20);
constexpr auto kSilentMicrophone = std::chrono::seconds(5);
constexpr std::uint64_t kBufferSeconds = 2;
// An open utterance goes to the decoder in pieces of 100 ms; this many may
// wait for it before listening is behind.
constexpr std::size_t kPieceSamples = 1600;
// At 1600 samples a piece, 64 pieces are 102400 samples, a backlog of 6.4 seconds.
constexpr std::size_t kWaitingPieces = 64;

std::string owned(std::string_view sentence) { return std::string(sentence); }

// Reads the worker's side of the session: a closed event channel or a
// dropped control handle cancels, a stop token stops.
bool watch(Receiver<StopToken>& stop, Sender<ListeningEvent>& events, std::atomic<bool>& cancelled,
           bool& stopped) {
  // Neither flag is cleared here. `stopped` has to remember the token, because the call that sees
  // it also takes it out of the channel.
  if (events.closed()) cancelled.store(true);
  switch (stop.try_recv().state) {
    case Received<StopToken>::kValue: stopped = true; break;
    case Received<StopToken>::kDisconnected: cancelled.store(true); break;
    case Received<StopToken>::kEmpty: break;
  }
  return stopped || cancelled.load();
}

// The capture loop's resources and its own state.
struct Loop {
  Loop(Microphone& microphone, Segmenter& segmenter, Resampler& resampler, Receiver<StopToken>& stop,
       Sender<ListeningEvent>& events, Sender<Utterance>& utterances, Receiver<Transcribed>& results,
       std::atomic<bool>& cancelled, bool& stopped, std::optional<ListeningEvent>& pending)
      : microphone(microphone),
        segmenter(segmenter),
        resampler(resampler),
        stop(stop),
        events(events),
        utterances(utterances),
        results(results),
        cancelled(cancelled),
        stopped(stopped),
        pending(pending) {}

  Microphone& microphone;
  Segmenter& segmenter;
  Resampler& resampler;
  Receiver<StopToken>& stop;
  Sender<ListeningEvent>& events;
  Sender<Utterance>& utterances;
  Receiver<Transcribed>& results;
  std::atomic<bool>& cancelled;
  bool& stopped;
  std::optional<ListeningEvent>& pending;

  std::vector<float> drain;
  std::size_t streamed = 0;  // samples of the open utterance already sent
  std::size_t in_flight = 0;
  std::size_t fed = 0;
  bool announced = false;
  Clock::time_point last_audio;

  // Takes every finished transcription without waiting. Sets `done` when
  // the loop has to end.
  std::optional<std::string> collect(bool& done) {
    for (;;) {
      Received<Transcribed> got = results.try_recv();
      if (got.state != Received<Transcribed>::kValue) break;
      Transcribed& record = *got.value;
      // Set before the checks and cleared at the end of the round, so each return inside the loop
      // ends the session, even one without a message, while running out of results does not.
      done = true;
      if (!record.result) return std::move(record.result.error());
      watch(stop, events, cancelled, stopped);
      if (cancelled.load()) return std::nullopt;
      if (*record.result) {
        ListeningEvent transcript{ListeningEvent::Transcript{std::move(**record.result), record.at}};
        if (events.try_send(transcript) != Offer::taken) {
          pending = std::move(transcript);
          return owned(msg::kTranscriptsBehind);
        }
      }
      // Only the last outstanding result changes the state shown: with two in flight, the first
      // sends no state and the second sends Capturing or Listening.
      if (in_flight == 1) {
        ListeningEvent next = announced ? ListeningEvent{ListeningEvent::Capturing{}}
                                        : ListeningEvent{ListeningEvent::Listening{}};
        if (auto message = emit_listening(events, std::move(next))) return message;
      }
      --in_flight;
      done = false;
    }
    return std::nullopt;
  }

  // Sends the open utterance's samples not yet sent; `more` while it is
  // still being spoken.
  bool send_piece(bool more) {
    std::vector<float>& open = segmenter.utterance();
    // With 3200 samples open and 1600 streamed, samples 1600 to 3199 are sent. An utterance now
    // shorter than `streamed` gives an empty piece, which still tells the decoder through `more`
    // whether the utterance is over.
    const std::size_t from = std::min(streamed, open.size());
    Utterance piece{std::vector<float>(open.begin() + static_cast<std::ptrdiff_t>(from), open.end()), Clock::now(),
                    more};
    if (utterances.try_send(std::move(piece)) != Offer::taken) return false;
    streamed = open.size();
    return true;
  }

  // Ends the utterance the segmenter has just cut: its last piece goes to
  // the inference thread, which has decoded the rest already.
  std::optional<std::string> hand_over() {
    // The last piece copies its samples out before the buffer is cleared, and `streamed` returns
    // to 0 because it is a position in that buffer.
    if (!send_piece(false)) return owned(msg::kProcessingBehind);
    segmenter.utterance().clear();
    streamed = 0;
    if (auto message = emit_listening(events, ListeningEvent{ListeningEvent::Processing{}})) return message;
    ++in_flight;
    announced = false;
    return std::nullopt;
  }

  // Streams the open utterance once it has enough voiced sound to be kept.
  std::optional<std::string> stream() {
    // A piece once sent cannot be taken back, so nothing goes out before 2560 voiced samples (160
    // ms); the first piece then carries everything gathered so far.
    if (segmenter.voiced_samples() < Segmenter::min_voiced_samples) return std::nullopt;
    if (segmenter.utterance().size() < streamed + kPieceSamples) return std::nullopt;
    if (!send_piece(true)) return owned(msg::kProcessingBehind);
    return std::nullopt;
  }

  // Feeds 16 kHz samples until a frame completes (`framed`). Sets `done`
  // when the loop has to end.
  std::optional<std::string> segment(bool& done, bool& framed) {
    // Returns after one completed frame even if more samples are ready, so `run` looks at the
    // stop, the microphone's errors and the results after every 20 ms of audio.
    while (auto sample = resampler.next()) {
      auto completed = segmenter.feed(*sample);
      if (!completed) {
        done = true;
        return std::move(completed.error());
      }
      // `fed` counts the same samples as the segmenter's frames, so a multiple of 320 marks a
      // frame just judged.
      if (++fed % Segmenter::frame_samples != 0) continue;
      framed = true;
      if (*completed) {
        done = true;
        // A stop seen here leaves the utterance for the final flush.
        if (watch(stop, events, cancelled, stopped)) return std::nullopt;
        if (auto message = hand_over()) return message;
        done = false;
      } else if (auto message = stream()) {
        done = true;
        return message;
      }
      if (segmenter.voiced_samples() < Segmenter::min_voiced_samples) {
        announced = false;
      } else if (!announced) {
        // Not reported when full: tried again at the next frame.
        announced = events.try_send(ListeningEvent{ListeningEvent::Capturing{}}) == Offer::taken;
      }
      return std::nullopt;
    }
    return std::nullopt;
  }

  std::optional<std::string> run() {
    last_audio = Clock::now();
    if (watch(stop, events, cancelled, stopped)) return std::nullopt;
    if (auto started = microphone.start(); !started) return std::move(started.error());
    if (auto message = emit_listening(events, ListeningEvent{ListeningEvent::Listening{}})) return message;
    // After the first swap the capture callback pushes into this array, and the room reserved for
    // two seconds keeps it from allocating there.
    drain.reserve(2 * static_cast<std::size_t>(microphone.sample_rate()));
    for (;;) {
      if (watch(stop, events, cancelled, stopped)) return std::nullopt;
      if (auto error = microphone.errors().try_recv(); error.value) return std::move(*error.value);
      bool done = false;
      if (auto message = collect(done); done) return message;
      if (results.disconnected()) return owned(msg::kProcessingStopped);
      bool framed = false;
      if (auto message = segment(done, framed); done) return message;
      if (framed) continue;
      {
        // The swap holds the lock only briefly, however much audio waits. It leaves the callback
        // an empty buffer, as `extend` has taken everything out of `drain`.
        SamplesLock lock(microphone.samples());
        if (lock.poisoned()) return owned(msg::kListeningCaptureFailed);
        lock->swap(drain);
      }
      if (!drain.empty()) {
        last_audio = Clock::now();
        resampler.extend(drain);
        continue;
      }
      // Measures time without any samples at all; a quiet room still delivers samples and so
      // restarts it.
      if (Clock::now() - last_audio >= kSilentMicrophone) return owned(msg::kNoAudio);
      switch (stop.recv_for(kStopPoll).state) {
        case Received<StopToken>::kValue: stopped = true; return std::nullopt;
        case Received<StopToken>::kDisconnected: cancelled.store(true); return std::nullopt;
        case Received<StopToken>::kEmpty: break;
      }
    }
  }
};

// What the buffer still held at a stop, cut as the last utterance.
// Only what was not streamed yet (`streamed` samples) is answered.
Result<std::optional<std::vector<float>>> final_flush(Microphone& microphone, Resampler& resampler,
                                                      Segmenter& segmenter, std::size_t streamed) {
  SamplesLock lock(microphone.samples());
  if (lock.poisoned()) return fail(msg::kListeningCaptureFailed);
  resampler.extend(*lock);
  // Has to come before the samples are pulled, or the filter's delay would stay inside and the
  // last word could lose its end.
  resampler.finish();
  segmenter.begin_close();
  while (auto sample = resampler.next()) {
    if (auto fed = segmenter.feed(*sample); !fed) return pass(std::move(fed));
  }
  auto closed = segmenter.close();
  if (!closed) return pass(std::move(closed));
  if (!*closed) return std::nullopt;
  const std::vector<float>& open = segmenter.utterance();
  // With 8000 samples kept and 6400 streamed, the last 1600 are answered. If closing left fewer
  // than were streamed, the tail is empty but still returned, because the decoder needs a last
  // piece to finish.
  std::vector<float> tail(open.begin() + static_cast<std::ptrdiff_t>(std::min(streamed, open.size())), open.end());
  return std::optional<std::vector<float>>(std::move(tail));
}

bool settings_valid(std::chrono::nanoseconds pause) { return pause >= kShortestPause && pause <= kLongestPause; }

}  // namespace

std::optional<std::string> emit_listening(Sender<ListeningEvent>& events, ListeningEvent event) {
  if (events.try_send(std::move(event)) != Offer::taken) return owned(msg::kListeningEventsBehind);
  return std::nullopt;
}

// Decodes utterances one after another on the inference thread. Unless the thread is ending, each
// last piece is answered by exactly one result, be it text, nothing or an error; the capture
// loop's `in_flight` count relies on that.
void infer_utterances(const std::filesystem::path& model, Receiver<Utterance>& utterances,
                      Sender<Transcribed>& results, const std::atomic<bool>& cancelled, std::string_view trigger) {
  std::optional<Transcription> open;
  std::optional<std::string> failure;  // of the open utterance; it still ends with its last piece
  std::optional<Clock::time_point> spotted_at;
  while (std::optional<Utterance> piece = utterances.recv()) {
    if (cancelled.load()) return;
    // True only at the first piece of an utterance, as both are reset after the last. A failed
    // start is therefore not tried again for the pieces that follow.
    if (!open && !failure) {
      auto begun = Transcription::begin(model, Role::kListening, &cancelled, trigger);
      if (!begun) {
        failure = std::move(begun.error());
      } else if (!*begun) {
        return;
      } else {
        open = std::move(**begun);
      }
    }
    if (open && !failure) {
      if (auto fed = open->feed(piece->samples); !fed) failure = std::move(fed.error());
    }
    if (piece->more) continue;
    Result<std::optional<std::string>> result =
        failure ? Result<std::optional<std::string>>(fail(*failure)) : open->end();
    if (!trigger.empty() && open && result && *result) {
      // Heard without the trigger, and not just after one: not for us.
      if (open->spotted()) {
        // The time is when the last piece was sent, so slow decoding does not use up the window.
        // An utterance let through by the window does not renew it; only the trigger does.
        spotted_at = piece->at;
      } else if (!spotted_at || piece->at - *spotted_at > kTriggerWindow) {
        // An empty success is still sent, so `in_flight` falls and the state shown can return to
        // Listening.
        result = std::optional<std::string>();
      }
    }
    open.reset();
    failure.reset();
    if (cancelled.load()) return;
    piece->samples.clear();
    if (!results.send(Transcribed{std::move(result), std::move(piece->samples), piece->at})) return;
  }
}

// Delivers what is still to come after capture. Closing the utterance channel is what ends it: the
// inference thread works off the queue and leaves, its result channel closes, and the loop returns
// the first error it kept.
std::optional<std::string> drain_listening(Receiver<StopToken>& stop, Sender<ListeningEvent>& events,
                                           Receiver<Transcribed>& results, std::atomic<bool>& cancelled,
                                           bool& stopped, std::optional<Sender<Utterance>>& utterances,
                                           std::optional<Utterance> final_utterance) {
  std::optional<std::string> kept;
  const auto keep = [&](std::string message) {
    if (!kept) kept = std::move(message);
  };
  for (;;) {
    watch(stop, events, cancelled, stopped);
    if (cancelled.load()) return kept;
    if (utterances) {
      if (!final_utterance) {
        // Without a last piece, an utterance left open in the inference thread is dropped and
        // gives no result.
        utterances.reset();
      } else {
        switch (utterances->try_send(*final_utterance)) {
          case Offer::taken: utterances.reset(); break;
          // Tried again next round. A blocking send could hang here, since the inference thread
          // may itself be waiting for its one result slot to be emptied below.
          case Offer::full: break;
          case Offer::closed: return owned(msg::kProcessingStopped);
        }
      }
    }
    Received<Transcribed> got = results.recv_for(kStopPoll);
    if (got.state == Received<Transcribed>::kEmpty) continue;
    if (got.state == Received<Transcribed>::kDisconnected) return kept;
    Transcribed& record = *got.value;
    if (!record.result) {
      keep(std::move(record.result.error()));
    } else if (*record.result) {
      if (!events.send(ListeningEvent{ListeningEvent::Transcript{std::move(**record.result), record.at}})) {
        return kept;
      }
    }
  }
}

std::optional<std::string> listen(Receiver<StopToken>& stop, Sender<ListeningEvent>& events,
                                  std::atomic<bool>& cancelled, std::chrono::nanoseconds pause, float threshold,
                                  std::string_view trigger) {
  bool stopped = false;
  // Finding and loading the model and opening the device can take time, so a stop or cancel is
  // looked for between the steps and ends the session without a message.
  if (watch(stop, events, cancelled, stopped)) return std::nullopt;
  auto model = model_path();
  if (!model) return std::move(model.error());
  if (watch(stop, events, cancelled, stopped)) return std::nullopt;
  // Loaded before the microphone opens: a broken model ends the session
  // now, and the first utterance does not wait for the disk.
  if (auto prepared = prepare(*model, Role::kListening, trigger); !prepared) return std::move(prepared.error());
  if (watch(stop, events, cancelled, stopped)) return std::nullopt;
  auto microphone = Microphone::open(kBufferSeconds, true);
  if (!microphone) return std::move(microphone.error());
  if (watch(stop, events, cancelled, stopped)) return std::nullopt;

  Segmenter segmenter(pause, threshold);
  auto opened = Resampler::open(microphone->sample_rate());
  if (!opened) return std::move(opened.error());
  Resampler& resampler = *opened;
  auto [utterance_sender, utterance_receiver] = make_channel<Utterance>(kWaitingPieces);
  auto [result_sender, result_receiver] = make_channel<Transcribed>(1);
  bool inference_failed = false;
  std::thread inference;
  try {
    // The thread owns its ends of both channels, so leaving for whatever reason closes them, which
    // is how the capture loop and the drain notice.
    inference = std::thread([&, model = *model, utterances = std::move(utterance_receiver),
                             results = std::move(result_sender), trigger = std::string(trigger)]() mutable {
      // Thread names are limited to 15 characters.
      pthread_setname_np(pthread_self(), "orvel-listen-in");
      try {
        infer_utterances(model, utterances, results, cancelled, trigger);
      } catch (...) {
        inference_failed = true;
      }
    });
  } catch (const std::system_error& error) {
    return str_cat(msg::kInferenceThread, error.code().message());
  }

  // From here to the join there is no early return: destroying a thread that is still joinable
  // would terminate the process.
  std::optional<Sender<Utterance>> utterances(std::move(utterance_sender));
  std::optional<ListeningEvent> pending;
  Loop loop(*microphone, segmenter, resampler, stop, events, *utterances, result_receiver, cancelled, stopped, pending);
  std::optional<std::string> capture_message = loop.run();
  microphone->stop();
  const Clock::time_point stopped_at = Clock::now();
  if (!cancelled.load()) {
    events.send(ListeningEvent{ListeningEvent::Stopping{}});
    // Goes out before the drain, so the held transcript stays ahead of later ones.
    if (pending) events.send(std::move(*pending));
  }
  std::optional<Utterance> final_utterance;
  if (!capture_message && stopped && !cancelled.load()) {
    auto flushed = final_flush(*microphone, resampler, segmenter, loop.streamed);
    if (!flushed) {
      capture_message = std::move(flushed.error());
    } else if (*flushed) {
      final_utterance = Utterance{std::move(**flushed), stopped_at};
    }
  }
  std::optional<std::string> drain_message =
      drain_listening(stop, events, result_receiver, cancelled, stopped, utterances, std::move(final_utterance));
  // Tells an inference thread that is still decoding to give up, so the join does not wait for
  // work nobody will read.
  cancelled.store(true);
  // A drain that ended early still holds the utterance sender; the
  // inference thread must see the channel close to end.
  utterances.reset();
  // Frees an inference thread blocked on a full result slot, which would otherwise keep the join
  // waiting.
  result_receiver.reset();
  inference.join();
  if (capture_message) return capture_message;
  if (drain_message) return drain_message;
  // A plain bool is enough, because the join orders the thread's write before this read.
  if (inference_failed) return owned(msg::kProcessingStopped);
  return std::nullopt;
}

Result<CaptureControl> start_listening(Sender<ListeningEvent> events, std::chrono::nanoseconds pause, float threshold,
                                      std::string trigger) {
  if (!settings_valid(pause)) return fail(msg::kListeningPause);
  // NaN compares false with both limits and would slip through without the `isfinite` test.
  if (!std::isfinite(threshold) || threshold < kLowestThreshold || threshold > kHighestThreshold) {
    return fail(msg::kVoiceThreshold);
  }
  auto [control, stop] = CaptureControl::create();
  std::shared_ptr<std::atomic<bool>> cancelled = control.cancelled();
  try {
    // The detached thread outlives this call, so it takes its values by move or copy and shares
    // only the cancel flag with the control.
    std::thread thread([stop = std::move(stop), events = std::move(events), cancelled, pause, threshold,
                        trigger = std::move(trigger)]() mutable {
      pthread_setname_np(pthread_self(), "orvel-listening");
      std::optional<std::string> message = listen(stop, events, *cancelled, pause, threshold, trigger);
      // Follows the return of `listen`, which makes it the last event; without a message the
      // session ended by a stop or a cancel.
      events.send(ListeningEvent{ListeningEvent::Ended{std::move(message)}});
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return fail(str_cat(msg::kListeningThread, error.code().message()));
  }
  return std::move(control);
}

Result<ListeningSession> start_listening(std::chrono::nanoseconds pause, float threshold, std::string trigger) {
  auto [sender, receiver] = make_channel<ListeningEvent>(kListeningEvents);
  auto control = start_listening(std::move(sender), pause, threshold, std::move(trigger));
  if (!control) return pass(std::move(control));
  return ListeningSession{std::move(*control), std::move(receiver)};
}

}  // namespace orvel::capture
