// Continuous listening: its settings, whole sessions from ALSA's file
// device fed at a microphone's pace, the ways the worker leaves, and the
// inference thread and the drain on their own channels.
#include "speech/listening.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "speech/messages.h"
#include "speech/transcribe.h"

namespace orvel::capture {
namespace {

using namespace std::chrono_literals;
using testing::PacedInput;

constexpr float kThreshold = 0.01f;

// Every event until Ended, which is kept last.
std::vector<ListeningEvent> events_of(Receiver<ListeningEvent>& events) {
  std::vector<ListeningEvent> seen;
  while (auto event = events.recv()) {
    seen.push_back(std::move(*event));
    if (std::holds_alternative<ListeningEvent::Ended>(seen.back().value)) break;
  }
  return seen;
}

// The events as letters: L listening, C capturing, P processing, S
// stopping, T transcript, E ended.
std::string shape(const std::vector<ListeningEvent>& events) {
  std::string out;
  for (const ListeningEvent& event : events) out += "LCPSTE"[event.value.index()];
  return out;
}

// Capture ended: Stopping, then only the transcripts still in flight, then
// Ended.
bool finishes_after_stopping(const std::string& shape) {
  const std::size_t stopping = shape.find('S');
  return stopping != std::string::npos && shape.find_first_not_of('T', stopping + 1) == shape.size() - 1 &&
         shape.back() == 'E';
}

std::string ended_with(const std::vector<ListeningEvent>& events) {
  const auto* ended = events.empty() ? nullptr : std::get_if<ListeningEvent::Ended>(&events.back().value);
  if (ended == nullptr) return "(not ended)";
  return ended->message.value_or("");
}

std::vector<std::string> transcripts(const std::vector<ListeningEvent>& events) {
  std::vector<std::string> texts;
  for (const ListeningEvent& event : events) {
    if (const auto* t = std::get_if<ListeningEvent::Transcript>(&event.value)) texts.push_back(t->text);
  }
  return texts;
}

class FileListening : public ::testing::Test {
 protected:
  // The three phrases with 1.5 s between them, 16 kHz f32 mono, at half
  // speed so that a slow engine finishes each before the next is cut.
  void play_three(PacedInput::After after = PacedInput::After::kSilence, std::chrono::milliseconds stall = {}) {
    input_.emplace(dir_.path(), testing::audio("three-f32-16000-1.raw"), 32000, 3200, after, stall);
    testing::use_alsa_config(dir_.path(), testing::alsa_config(input_->path(), "FLOAT_LE", 16000, 1));
  }
  // One phrase with half a second of silence either side, 48 kHz s16 stereo.
  void play_dentist(PacedInput::After after = PacedInput::After::kSilence, std::chrono::milliseconds stall = {}) {
    input_.emplace(dir_.path(), testing::audio("dentist-s16-48000-2.raw"), 192000, 4, after, stall);
    testing::use_alsa_config(dir_.path(), testing::alsa_config(input_->path(), "S16_LE", 48000, 2));
  }
  // Whether the whole file was played within a minute.
  bool played() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!input_->played() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return input_->played();
  }

  testing::TempDir dir_;
  std::optional<PacedInput> input_;
};

TEST_F(FileListening, StartRefusesSettingsOutsideTheirRanges) {
  // Without a default device an accepted session ends at once with the
  // microphone sentence and no other event.
  testing::use_alsa_config(dir_.path(), "pcm.other { type null }\n");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::chrono::nanoseconds pause;
    float threshold;
    std::string_view error;  // empty: accepted
  } cases[] = {
      {499ms, 0.01f, msg::kListeningPause},   {5001ms, 0.01f, msg::kListeningPause},
      {499999999ns, 0.01f, msg::kListeningPause},
      {500ms, 0.0009f, msg::kVoiceThreshold}, {500ms, 0.2001f, msg::kVoiceThreshold},
      {500ms, nan, msg::kVoiceThreshold},     {500ms, inf, msg::kVoiceThreshold},
      {500ms, 0.001f, ""},                    {5000ms, 0.2f, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pause.count()) + " ns, " + std::to_string(c.threshold));
    auto session = start_listening(c.pause, c.threshold);
    if (!c.error.empty()) {
      ASSERT_FALSE(session.has_value());
      EXPECT_EQ(session.error(), c.error);
      continue;
    }
    ASSERT_TRUE(session.has_value()) << session.error();
    const auto events = events_of(session->events);
    EXPECT_EQ(shape(events), "E");
    EXPECT_EQ(ended_with(events), msg::kNoMicrophone);
  }
}

TEST_F(FileListening, EachUtteranceIsAnnouncedCutAndTranscribedThenAStopEndsCleanly) {
  play_three();
  auto session = start_listening(500ms, kThreshold);
  ASSERT_TRUE(session.has_value()) << session.error();
  // Read as the worker does, while the session runs.
  auto reading = std::async(std::launch::async, [&] { return events_of(session->events); });
  EXPECT_TRUE(played());
  std::this_thread::sleep_for(2s);  // the last pause
  session->control.stop();
  const auto events = reading.get();
  const std::string seen = shape(events);
  ASSERT_EQ(ended_with(events), "") << seen;
  // Each utterance is announced before it is cut; how the transcripts and
  // the returns to listening fall between depends on the engine's speed.
  EXPECT_EQ(seen.front(), 'L') << seen;
  EXPECT_TRUE(finishes_after_stopping(seen)) << seen;
  // A voice too short to keep may be announced and dropped on a loaded
  // machine; what counts is that each cut follows an announcement.
  std::string cuts;
  for (char c : seen) {
    if ((c == 'C' && !cuts.ends_with('C')) || c == 'P') cuts += c;
  }
  EXPECT_EQ(cuts, "CPCPCP") << seen;
  const auto texts = transcripts(events);
  EXPECT_GE(texts.size(), 2u) << seen;
  for (const std::string& text : texts) EXPECT_FALSE(text.empty());
  // A transcript never comes before its utterance was cut, and they arrive
  // in the order of cutting.
  int cut = 0, told = 0;
  std::chrono::steady_clock::time_point last{};
  for (const ListeningEvent& event : events) {
    if (std::holds_alternative<ListeningEvent::Processing>(event.value)) ++cut;
    if (const auto* t = std::get_if<ListeningEvent::Transcript>(&event.value)) {
      EXPECT_LT(told++, cut) << seen;
      EXPECT_GT(t->at, last);
      last = t->at;
    }
  }
}

TEST_F(FileListening, AStopWhileSpeakingTranscribesTheFinalUtteranceAfterStopping) {
  play_dentist();
  auto session = start_listening(500ms, kThreshold);
  ASSERT_TRUE(session.has_value()) << session.error();
  // Capture starts once the model is loaded.
  auto first = session->events.recv();
  ASSERT_TRUE(first.has_value());
  std::this_thread::sleep_for(1800ms);  // half a second of silence, then the phrase
  session->control.stop();
  auto events = events_of(session->events);
  events.insert(events.begin(), std::move(*first));
  EXPECT_EQ(shape(events), "LCSTE") << ended_with(events);
  EXPECT_EQ(ended_with(events), "");
}

TEST_F(FileListening, AMicrophoneThatFallsSilentEndsTheSessionAfterFiveSeconds) {
  play_dentist(PacedInput::After::kStall, 7s);
  auto session = start_listening(500ms, kThreshold);
  ASSERT_TRUE(session.has_value()) << session.error();
  const auto events = events_of(session->events);
  const std::string seen = shape(events);
  EXPECT_EQ(ended_with(events), msg::kNoAudio) << seen;
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 'L');
  EXPECT_TRUE(finishes_after_stopping(seen)) << seen;
}

TEST_F(FileListening, TheWorkerLeavingWhileAnUtteranceIsTranscribedCancelsQuietly) {
  // Each way the worker can leave: its cancel, dropping the control handle
  // (the stop channel disconnects) or dropping the event receiver.
  enum class Leave { kCancel, kDropControl, kDropEvents };
  for (Leave leave : {Leave::kCancel, Leave::kDropControl, Leave::kDropEvents}) {
    SCOPED_TRACE(static_cast<int>(leave));
    play_three();
    auto [control, stop] = CaptureControl::create();
    auto [sender, receiver] = make_channel<ListeningEvent>(kListeningEvents);
    const auto cancelled = control.cancelled();
    std::optional<std::optional<std::string>> result;
    std::thread session([&, stop = std::move(stop), sender = std::move(sender)]() mutable {
      result = listen(stop, sender, *cancelled, 500ms, kThreshold);
    });
    std::string before;
    while (before.empty() || before.back() != 'P') {
      auto event = receiver.recv();
      ASSERT_TRUE(event.has_value());
      before += "LCPSTE"[event->value.index()];
    }
    if (leave == Leave::kCancel) control.cancel();
    if (leave == Leave::kDropControl) {
      CaptureControl gone = std::move(control);
    }
    if (leave == Leave::kDropEvents) receiver.reset();
    session.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value_or("(none)"), "(none)");
    if (leave != Leave::kDropEvents) {
      // No Stopping and nothing of what was in flight.
      std::string after;
      while (receiver.try_recv().state == Received<ListeningEvent>::kValue) after += '.';
      EXPECT_EQ(after, "");
    }
    input_.reset();
  }
}

// The drain on its own: a stand-in inference side answers records.
struct Drain {
  Drain() {
    auto [stop_control, stop_receiver] = CaptureControl::create();
    control.emplace(std::move(stop_control));
    stop.emplace(std::move(stop_receiver));
    cancelled = control->cancelled();
  }
  std::optional<CaptureControl> control;
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::optional<Receiver<StopToken>> stop;
  std::pair<Sender<ListeningEvent>, Receiver<ListeningEvent>> events = make_channel<ListeningEvent>(kListeningEvents);
  std::pair<Sender<Transcribed>, Receiver<Transcribed>> results = make_channel<Transcribed>(1);
  std::pair<Sender<Utterance>, Receiver<Utterance>> utterances = make_channel<Utterance>(1);
  bool stopped = true;

  std::optional<Sender<Utterance>> sender;

  std::optional<std::string> run(std::optional<Utterance> final_utterance) {
    sender.emplace(std::move(utterances.first));
    return drain_listening(*stop, events.first, results.second, *cancelled, stopped, sender,
                           std::move(final_utterance));
  }
};

// The events waiting now.
std::vector<ListeningEvent> queued(Receiver<ListeningEvent>& events) {
  std::vector<ListeningEvent> seen;
  for (auto got = events.try_recv(); got.value; got = events.try_recv()) seen.push_back(std::move(*got.value));
  return seen;
}

Transcribed text(const char* words) { return {std::optional<std::string>(words), {}, {}}; }
Transcribed failure(std::string_view sentence) { return {fail(sentence), {}, {}}; }
Transcribed nothing() { return {std::optional<std::string>(), {}, {}}; }

TEST(ListeningDrain, ForwardsTranscriptsInOrderAndEndsWithTheFirstFailure) {
  Drain drain;
  std::thread inference([&, results = std::move(drain.results.first), utterances = std::move(drain.utterances.second)]() mutable {
    results.send(text("buy milk"));
    results.send(failure(msg::kInferenceFailed));
    results.send(nothing());
    // The final utterance arrives after what was already in flight.
    auto final_utterance = utterances.recv();
    EXPECT_TRUE(final_utterance.has_value());
    results.send(text("call the dentist"));
    results.send(failure(msg::kTooMuchText));
    EXPECT_FALSE(utterances.recv().has_value());  // the drain let go of the channel
  });
  const auto message = drain.run(Utterance{std::vector<float>(16000, 0.1f), {}});
  inference.join();
  EXPECT_EQ(message.value_or("(none)"), msg::kInferenceFailed);
  EXPECT_FALSE(drain.sender.has_value());
  const auto events = queued(drain.events.second);
  EXPECT_EQ(transcripts(events), (std::vector<std::string>{"buy milk", "call the dentist"}));
  EXPECT_EQ(shape(events), "TT");
}

TEST(ListeningDrain, AFinalUtteranceWaitsForRoomButNotForAnInferenceThreadThatIsGone) {
  {
    // The channel still holds an utterance: the final one is offered again
    // until it fits.
    Drain drain;
    ASSERT_EQ(drain.utterances.first.try_send(Utterance{{0.5f}, {}}), Offer::taken);
    std::thread inference([&, results = std::move(drain.results.first),
                           utterances = std::move(drain.utterances.second)]() mutable {
      std::this_thread::sleep_for(100ms);
      auto waiting = utterances.recv();
      auto final_utterance = utterances.recv();
      ASSERT_TRUE(waiting && final_utterance);
      EXPECT_EQ(final_utterance->samples.size(), 3u);
      results.send(text("pay the bill"));
    });
    const auto message = drain.run(Utterance{{0.1f, 0.2f, 0.3f}, {}});
    inference.join();
    EXPECT_FALSE(message.has_value()) << *message;
    EXPECT_EQ(transcripts(queued(drain.events.second)), std::vector<std::string>{"pay the bill"});
  }
  {
    // Nobody takes utterances any more: that failure replaces one kept.
    Drain drain;
    drain.utterances.second.reset();
    ASSERT_EQ(drain.results.first.try_send(failure(msg::kInferenceFailed)), Offer::taken);
    const auto message = drain.run(Utterance{{0.1f}, {}});
    EXPECT_EQ(message.value_or("(none)"), msg::kProcessingStopped);
  }
}

TEST(ListeningDrain, LeavingEndsItAndDiscardsWhatIsInFlight) {
  // Each way the worker leaves, before the drain starts (a transcript is
  // then waiting) and while it waits for the inference thread.
  enum class Leave { kCancel, kDropControl, kDropEvents };
  for (Leave leave : {Leave::kCancel, Leave::kDropControl, Leave::kDropEvents}) {
    for (bool early : {true, false}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(leave)) + (early ? " early" : " while waiting"));
      Drain drain;
      Sender<Transcribed> results = std::move(drain.results.first);
      const auto go = [&] {
        if (leave == Leave::kCancel) drain.control->cancel();
        if (leave == Leave::kDropControl) drain.control.reset();
        if (leave == Leave::kDropEvents) drain.events.second.reset();
      };
      std::thread worker([&] {
        if (early) return;
        std::this_thread::sleep_for(50ms);
        go();
      });
      if (early) {
        ASSERT_EQ(results.try_send(text("water the plants")), Offer::taken);
        go();
      }
      const auto message = drain.run(std::nullopt);
      worker.join();
      EXPECT_FALSE(message.has_value());
      EXPECT_TRUE(drain.cancelled->load());
      if (leave != Leave::kDropEvents) {
        EXPECT_EQ(shape(queued(drain.events.second)), "");
      }
    }
  }
}

TEST(ListeningInference, ReturnsEachArrayEmptiedAndStopsOnceCancelled) {
  auto model = model_path();
  ASSERT_TRUE(model.has_value()) << model.error();
  auto [utterance_sender, utterance_receiver] = make_channel<Utterance>(1);
  auto [result_sender, result_receiver] = make_channel<Transcribed>(1);
  std::atomic<bool> cancelled = false;
  std::thread inference([&, utterances = std::move(utterance_receiver), results = std::move(result_sender)]() mutable {
    infer_utterances(*model, utterances, results, cancelled);
  });
  const auto at = std::chrono::steady_clock::now();
  std::vector<float> silence(16000, 0.0f);
  silence.reserve(32000);
  ASSERT_TRUE(utterance_sender.send(Utterance{std::move(silence), at}));
  auto record = result_receiver.recv();
  ASSERT_TRUE(record.has_value());
  ASSERT_TRUE(record->result.has_value()) << record->result.error();
  EXPECT_FALSE(record->result->has_value()) << **record->result;  // nothing said
  EXPECT_TRUE(record->samples.empty());
  EXPECT_GE(record->samples.capacity(), 32000u);
  EXPECT_EQ(record->at, at);
  // Once cancelled, an utterance is dropped and the thread ends.
  cancelled = true;
  ASSERT_TRUE(utterance_sender.send(Utterance{std::vector<float>(16000, 0.1f), at}));
  inference.join();
  EXPECT_EQ(result_receiver.try_recv().state, Received<Transcribed>::kDisconnected);
}

}  // namespace
}  // namespace orvel::capture
