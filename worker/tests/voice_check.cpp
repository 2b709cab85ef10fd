// Dictation and always-listen in the worker with real sessions: ALSA's file
// device plays espeak-ng speech as the microphone at a microphone's pace,
// and a grammar of task phrases stands in for the language model.
#include <algorithm>

#include <gtest/gtest.h>

#include "speech/tests/audio.h"
#include "worker/messages.h"
#include "worker/tests/worker_support.h"
#include "worker/worker.h"

namespace orvel::worker {
namespace {

using namespace std::chrono_literals;
using capture::testing::PacedInput;
using desktop::Surface;
using testing::Harness;
using testing::kList;
using testing::native_state;

using testing::main_page;
// The page chooses this id when it starts a dictation. Stopping or cancelling must name it again,
// and level events carry it back as `sessionId`.
const std::string kSession = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

// Members are destroyed in reverse order, so the input and the receiver go before the worker, and
// `h`, which supplied the worker's host, goes last. Keep that in mind when adding or moving
// members.
class FileMicrophone : public ::testing::Test {
 protected:
  Harness h;
  std::optional<Worker> worker;
  std::optional<Receiver> receiver;
  std::optional<PacedInput> input;
  std::uint64_t revision = 1;

  void play_milk() {
    // 192000 bytes a second is real time for this recording: 48000 frames of two 16-bit channels.
    // The input must exist before the next line, which writes its path into the ALSA
    // configuration.
    input.emplace(h.workspace.parent_path(), capture::testing::audio("milk-s16-48000-2.raw"), 192000, 4, PacedInput::After::kSilence);
    capture::testing::use_alsa_config(h.workspace.parent_path(), capture::testing::alsa_config(input->path(), "S16_LE", 48000, 2));
  }
  // At half speed, so that a slow engine keeps up.
  void play_trigger_then_plain() {
    // Mono 32-bit samples at 16000 a second make 64000 bytes a second, so 32000 is half speed.
    input.emplace(h.workspace.parent_path(), capture::testing::audio("trigger-f32-16000-1.raw"), 32000, 3200, PacedInput::After::kSilence);
    capture::testing::use_alsa_config(h.workspace.parent_path(), capture::testing::alsa_config(input->path(), "FLOAT_LE", 16000, 1));
  }
  void start() {
    // Stands in for saving preferences: the voice settings sent come back with a pause of 1000 ms,
    // in a snapshot whose revision is one higher on each call, so it is newer than the last.
    h.runtime->ops["preferences"] = [this](const json::Value& request) {
      json::Value s = native_state(0, ++revision)["snapshot"];
      s["voice"] = request["voice"];
      s["voice"]["pause_ms"] = 1000u;
      return s;
    };
    // The test holds the receiving end, so session events reach the worker only while `pump` runs.
    auto [sender, rx] = make_channel();
    receiver.emplace(std::move(rx));
    auto w = Worker::start(h.workspace, h.host(), sender);
    ASSERT_TRUE(w) << w.error();
    worker.emplace(std::move(*w));
    ASSERT_TRUE(worker->command(main_page, {{"op", "host_ready"}}));
  }
  // Hands on the sessions' events until `done` holds.
  template <typename Done>
  void pump(Done done, std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      // Waiting at most 100 ms a turn lets `done` be checked again even when no message comes, as
      // with `input->played()`, which is read straight from the input.
      auto m = receiver->receive(std::min(deadline, std::chrono::steady_clock::now() + 100ms));
      if (m) worker->handle(std::move(*m));
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the sessions did not get there";
    }
  }
  // Level updates are events of the same name, so they are filtered out to leave just the changes
  // of state.
  std::vector<std::string> states(std::string_view kind) {
    std::vector<std::string> out;
    for (const auto& d : h.posted->dispatched("orvel:voice"))
      if (d.detail["kind"] == kind && !d.detail.contains("level")) out.push_back(d.detail["state"].get<std::string>());
    return out;
  }
  std::string notices() {
    std::string out;
    for (const auto& d : h.posted->dispatched("orvel:error")) out += d.detail.dump() + "\n";
    return out;
  }
  // Reads the settings file, so it shows what was really saved and not what the worker holds in
  // memory.
  std::vector<Transcript> stored() { return read_settings(settings_path(h.workspace)).value().transcripts; }
};

TEST_F(FileMicrophone, ADictationStoppedWhileRecordingGivesTheSpokenTask) {
  play_milk();
  start();
  ASSERT_TRUE(worker->command(main_page, {{"op", "dictate"}, {"session_id", kSession}, {"draft_id", "d1"}, {"list_id", kList}}));
  // `current` is tested first because it is empty when no capture is under way.
  pump([&] { return worker->voice().captures().current && worker->voice().captures().current->state == CaptureState::recording; });
  pump([&] { return input->played(); });
  auto stopped = worker->command(main_page, {{"op", "stop_dictation"}, {"session_id", kSession}});
  ASSERT_TRUE(stopped);
  // Stopping answers at once with "processing". The transcript comes later through session events,
  // hence the further `pump` before the file is read.
  EXPECT_EQ(*stopped, json::Value({{"state", "processing"}}));
  pump([&] { return !worker->voice().captures().current; });
  EXPECT_EQ(states("dictation"), (std::vector<std::string>{"starting", "recording", "processing", "processing", "ready"}));
  auto kept = stored();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].transcript, "buy milk tomorrow at nine");
  EXPECT_EQ(kept[0].draft_id, "d1");
}

TEST_F(FileMicrophone, ARecordingDictationShowsItsLevelRisingWhenTheSpeechBegins) {
  play_milk();
  start();
  ASSERT_TRUE(worker->command(main_page, {{"op", "dictate"}, {"session_id", kSession}, {"draft_id", "d1"}, {"list_id", kList}}));
  pump([&] { return input->played(); });
  // Cancelled and not stopped, since only the levels gathered during recording matter here.
  ASSERT_TRUE(worker->command(main_page, {{"op", "cancel_dictation"}, {"session_id", kSession}}));
  pump([&] { return !worker->voice().captures().current; });
  std::vector<double> levels;
  for (const auto& d : h.posted->dispatched("orvel:voice")) {
    if (!d.detail.contains("level")) continue;
    EXPECT_EQ(d.detail["state"], "recording");
    EXPECT_EQ(d.detail["sessionId"], kSession);
    levels.push_back(d.detail["level"].get<double>());
  }
  // Half a second of silence, then the spoken task.
  ASSERT_GE(levels.size(), 10u);
  // The recording opens with silence, so the first level must be exactly zero. The peak above 0.5
  // then has to come from the speech, on a scale from 0 to 1.
  EXPECT_EQ(levels.front(), 0.0);
  EXPECT_GT(*std::ranges::max_element(levels), 0.5);
  EXPECT_TRUE(std::ranges::all_of(levels, [](double l) { return l >= 0 && l <= 1; }));
}

TEST_F(FileMicrophone, OnlyTheUtteranceWithTheTriggerIsRetained) {
  play_trigger_then_plain();
  start();
  auto on = worker->command(main_page, {{"op", "start_listening"}, {"list_id", kList}});
  ASSERT_TRUE(on) << on.error();
  ASSERT_EQ(*on, json::Value({{"listening", true}})) << notices();
  pump([&] { return input->played(); });
  // Both utterances were cut and transcribed before listening is stopped.
  pump([&] { return std::ranges::count(states("listening"), "processing") >= 2 && !stored().empty(); });
  ASSERT_TRUE(worker->command(main_page, {{"op", "stop_listening"}}));
  // Stopping does not end the work at once, so the saved transcripts are read only when no capture
  // is busy.
  pump([&] { return !worker->voice().captures().busy(); });
  auto kept = stored();
  // Two utterances went through processing but one transcript was saved: the other is discarded
  // after being transcribed, not before.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].kind, "listening");
  EXPECT_EQ(kept[0].transcript, "buy milk tomorrow at nine");
  EXPECT_EQ(kept[0].list_id, kList);
  EXPECT_EQ(states("listening").back(), "stopped");
  // Discarding an utterance is normal operation and must not show the user an error.
  EXPECT_TRUE(h.posted->dispatched("orvel:error").empty());
}

}  // namespace
}  // namespace orvel::worker
