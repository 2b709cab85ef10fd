// Decoding while the audio comes: a transcript ready soon after the last
// sample, the roles' own decoders, each utterance independent of the ones
// before, and a broken model known before anyone speaks.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio.h"
#include "records/voice.h"
#include "speech/listening.h"
#include "speech/internal/segmenter.h"
#include "speech/internal/convert.h"
#include "speech/internal/engine.h"
#include "speech/messages.h"
#include "speech/transcribe.h"

namespace orvel::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The first `seconds` of a 48 kHz stereo recording as the app hears it.
std::vector<float> heard(const char* name, std::size_t seconds) {
  const auto raw = testing::read_raw<std::int16_t>(testing::audio(name));
  std::vector<float> mono;
  for (std::size_t i = 0; i + 1 < raw.size() && mono.size() < seconds * 48000; i += 2) {
    mono.push_back((to_float(raw[i]) + to_float(raw[i + 1])) / 2);
  }
  return speech_samples(std::move(mono), 48000);
}

fs::path model() {
  auto path = model_path();
  EXPECT_TRUE(path.has_value()) << path.error();
  return path.value_or(fs::path());
}

Result<std::optional<std::string>> whole(Role role, const std::vector<float>& samples) {
  return transcribe_optional(model(), samples, nullptr, role);
}

// The calling thread's CPU time.
struct ThreadClock {
  using duration = std::chrono::nanoseconds;
  static duration now() {
    timespec at{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    return std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec);
  }
};

TEST(Streaming, TheTranscriptOfAFiveSecondRecordingIsReadySoonAfterItsLastSample) {
  // The recording arrives in 20 ms pieces on a simulated clock: a piece
  // comes every 20 ms, and the decoder starts on it when it arrives or when
  // it is done with the one before, whichever is later. Only the decoder's
  // own work moves the clock past the audio. That work is read from the
  // thread's CPU clock, so a busy machine does not count against it.
  using Clock = ThreadClock;
  const std::vector<float> speech = heard("long-s16-48000-2.raw", 5);
  ASSERT_EQ(speech.size(), 80000u);
  ASSERT_TRUE(prepare(model(), Role::kDictation).has_value());
  auto begun = Transcription::begin(model(), Role::kDictation, nullptr);
  ASSERT_TRUE(begun.has_value() && begun->has_value());
  Transcription& transcription = **begun;
  Clock::duration busy_until{};
  Clock::duration arrived{};
  const auto work = [&](auto step) {
    const Clock::duration from = std::max(arrived, busy_until);
    const auto started = Clock::now();
    step();
    busy_until = from + (Clock::now() - started);
  };
  constexpr std::size_t kPiece = 320;
  for (std::size_t at = 0; at < speech.size(); at += kPiece) {
    arrived += 20ms;
    work([&] { ASSERT_TRUE(transcription.feed(std::span(speech).subspan(at, kPiece)).has_value()); });
  }
  Result<std::optional<std::string>> text = std::nullopt;
  work([&] { text = transcription.end(); });
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_TRUE(text->has_value());
  EXPECT_LT(busy_until - arrived, 400ms);
}

TEST(Streaming, EachUtteranceStartsAfreshWhateverTheDecoderHeardBefore) {
  // Listening's decoder hears the phrase first; dictation's hears a loud
  // hum before it. Both must give the same text.
  const std::vector<float> phrase = heard("phrase-dentist.raw", 5);
  std::vector<float> hum(5 * 16000);
  for (std::size_t i = 0; i < hum.size(); ++i) hum[i] = 0.9f * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
  const auto fresh = whole(Role::kListening, phrase);
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  ASSERT_TRUE(whole(Role::kDictation, hum).has_value());
  const auto after = whole(Role::kDictation, phrase);
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(after->value_or("(none)"), fresh->value_or("(none)"));
}

TEST(Streaming, DictationDoesNotWaitForAnOpenListeningUtterance) {
  auto listening = Transcription::begin(model(), Role::kListening, nullptr);
  ASSERT_TRUE(listening.has_value() && listening->has_value());
  ASSERT_TRUE((*listening)->feed(std::vector<float>(16000, 0.0f)).has_value());
  // Dictation's own decoder answers while listening's is held.
  EXPECT_TRUE(whole(Role::kDictation, std::vector<float>(16000, 0.0f)).has_value());
  // A second listening utterance waits, and a cancel frees it.
  std::atomic<bool> cancel = true;
  auto waiting = Transcription::begin(model(), Role::kListening, &cancel);
  ASSERT_TRUE(waiting.has_value());
  EXPECT_FALSE(waiting->has_value());
}

TEST(Streaming, ABrokenModelFailsAtTheStartAndTooMuchAudioIsRefused) {
  testing::TempDir dir;
  const fs::path real = model().parent_path();
  for (const char* name : {"en-us", "cmudict-en-us.dict"}) fs::create_symlink(real / name, dir.path() / name);
  const fs::path broken = dir.path() / "en-us.lm.bin";
  std::ofstream(broken) << "not a language model";
  auto begun = Transcription::begin(broken, Role::kDictation, nullptr);
  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error(), "The bundled dictation model could not be loaded. Reinstall the app.");
  EXPECT_EQ(prepare(dir.path() / "gone.lm.bin", Role::kDictation).error(),
            "The bundled dictation model is missing. Reinstall the app.");

  auto open = Transcription::begin(model(), Role::kDictation, nullptr);
  ASSERT_TRUE(open.has_value() && open->has_value());
  Transcription& transcription = **open;
  EXPECT_EQ(transcription.end().error(), "The recording is empty. Record your task again.");
  ASSERT_TRUE(transcription.feed(std::vector<float>(kMaxSpeechSamples - 1, 0.0f)).has_value());
  EXPECT_EQ(transcription.feed(std::vector<float>(2, 0.0f)).error(), "Recordings must be 60 seconds or shorter.");
  EXPECT_EQ(transcription.feed(std::vector<float>{NAN}).error(),
            "The recording contains invalid audio. Record your task again.");
}

std::vector<float> recording(const std::string& name) {
  std::vector<float> out;
  for (std::int16_t x : testing::read_raw<std::int16_t>(fs::path(ORVEL_SPEECH_DATA) / name)) out.push_back(to_float(x));
  return out;
}

TEST(TaskModel, TenTaskRecordingsAreTranscribedExactly) {
  const char* sentences[] = {
      "remind me to call the dentist on friday at five",
      "buy milk tomorrow",
      "pay the rent on monday",
      "water the plants every sunday",
      "take out the trash tonight",
      "call mom tomorrow at six pm",
      "book a table for dinner on saturday",
      "send the report to my manager",
      "pick up the kids at half past three",
      "walk the dog every morning",
  };
  // The task model alone; the app's share of it is the benchmark's choice.
  auto alone = engine::load(model(), 1.0f);
  ASSERT_TRUE(alone.has_value());
  for (std::size_t i = 0; i < std::size(sentences); ++i) {
    ASSERT_TRUE((*alone)->run(recording("task-" + std::to_string(i + 1) + ".raw"), nullptr));
    ASSERT_EQ((*alone)->segment_count(), 1u) << sentences[i];
    EXPECT_STREQ((*alone)->segment_text(0), sentences[i]);
  }
}

TEST(TaskModel, AWordTheTaskCorpusNeverHasIsHeardThroughTheGenericModel) {
  // "locksmith" is in no task sentence; the app's decoder mixes in the
  // generic model for such words.
  const std::vector<float> said = recording("open-1.raw");
  const auto text = whole(Role::kDictation, said);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(text->value_or("(none)"), "call the locksmith on monday");
  auto alone = engine::load(model(), 1.0f);
  ASSERT_TRUE(alone.has_value());
  ASSERT_TRUE((*alone)->run(said, nullptr));
  const std::string heard = (*alone)->segment_count() > 0 ? (*alone)->segment_text(0) : "";
  EXPECT_EQ(heard.find("locksmith"), std::string::npos) << heard;
}

// The engine module and the engine library, as far as this process has
// mapped them.
std::string mapped_engine() {
  std::ifstream in("/proc/self/maps");
  const std::string maps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string found;
  for (const std::string name : {engine::kModuleName, ORVEL_SPEECH_ENGINE_LIBRARY}) {
    if (maps.find("/" + name) != std::string::npos) found += (found.empty() ? "" : " ") + name;
  }
  return found.empty() ? "none" : found;
}

// A process that never transcribes never maps the engine. The check runs in
// a process of its own, where no other test has loaded it yet.
TEST(EngineModule, IsMappedByTheFirstTranscriptionAndNotBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "before: %s\n", mapped_engine().c_str());
        const auto text = whole(Role::kDictation, recording("task-1.raw"));
        std::fprintf(stderr, "heard: %s\n", text ? text->value_or("(none)").c_str() : text.error().c_str());
        std::fprintf(stderr, "after: %s\n", mapped_engine().c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      std::string("before: none\nheard: remind me to call the dentist on friday at five\nafter: orvel-speech-engine.so ") +
          ORVEL_SPEECH_ENGINE_LIBRARY + "\n");
}

// The utterances the segmenter cuts from a 16 kHz recording.
std::vector<std::vector<float>> utterances_of(const std::vector<float>& samples) {
  Segmenter segmenter(500ms, 0.01f);
  std::vector<std::vector<float>> out;
  for (float x : samples) {
    auto cut = segmenter.feed(x);
    if (cut && *cut) {
      out.push_back(segmenter.utterance());
      segmenter.utterance().clear();
    }
  }
  return out;
}

struct Heard {
  std::vector<float> samples;
  std::chrono::milliseconds at;  // after the first
};

// Listening's decoding of these utterances with the trigger "Remind me to",
// then the worker's matcher: the tasks, and how many records came back.
std::pair<std::vector<std::string>, std::size_t> tasks_heard(const std::vector<Heard>& heard) {
  auto [utterance_sender, utterance_receiver] = make_channel<Utterance>(512);
  auto [result_sender, result_receiver] = make_channel<Transcribed>(8);
  const auto start = std::chrono::steady_clock::now();
  for (const Heard& h : heard) {
    // Streamed in pieces, as listening sends them.
    for (std::size_t from = 0; from < h.samples.size(); from += 1600) {
      const std::size_t to = std::min(h.samples.size(), from + 1600);
      EXPECT_EQ(utterance_sender.try_send(Utterance{std::vector<float>(h.samples.begin() + from, h.samples.begin() + to),
                                                    start + h.at, to < h.samples.size()}),
                Offer::taken);
    }
  }
  utterance_sender.reset();
  std::atomic<bool> cancelled = false;
  infer_utterances(model(), utterance_receiver, result_sender, cancelled, "Remind me to");
  result_sender.reset();
  auto trigger = VoiceTrigger::create("Remind me to");
  EXPECT_TRUE(trigger.has_value());
  std::vector<std::string> tasks;
  std::size_t records = 0;
  while (auto record = result_receiver.recv()) {
    ++records;
    EXPECT_TRUE(record->result.has_value()) << record->result.error();
    if (!record->result || !*record->result) continue;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(record->at - start).count();
    auto task = trigger->accept(**record->result, static_cast<std::uint64_t>(ms));
    EXPECT_TRUE(task.has_value());
    if (task && *task) tasks.push_back(**task);
  }
  return {tasks, records};
}

TEST(TriggerSpotting, OnlyTheUtteranceWithTheTriggerGivesATask) {
  // The trigger and a task, three seconds' pause, then a task without it.
  const auto spoken = utterances_of(testing::read_raw<float>(testing::audio("trigger-f32-16000-1.raw")));
  ASSERT_EQ(spoken.size(), 2u);
  std::vector<float> noise(2 * 16000);
  std::uint32_t state = 1;
  for (float& x : noise) {
    state = state * 1664525u + 1013904223u;
    x = 0.2f * (static_cast<float>(state >> 8) / static_cast<float>(1 << 24) - 0.5f);
  }
  const auto [tasks, records] = tasks_heard({
      {std::vector<float>(2 * 16000, 0.0f), 0ms},
      {noise, 3s},
      {spoken[0], 10s},
      // Outside the trigger's window.
      {spoken[1], 21s},
  });
  EXPECT_EQ(records, 4u);
  EXPECT_EQ(tasks, std::vector<std::string>{"buy milk tomorrow at nine"});
}

TEST(TriggerSpotting, ATriggerSaidAcrossTwoUtterancesStillGivesTheTask) {
  // "remind me", a pause of a second and a half, "to pay the rent on monday".
  const auto spoken = utterances_of(testing::read_raw<float>(testing::audio("split-f32-16000-1.raw")));
  ASSERT_EQ(spoken.size(), 2u);
  const auto [tasks, records] = tasks_heard({{spoken[0], 0ms}, {spoken[1], 2500ms}});
  EXPECT_EQ(records, 2u);
  EXPECT_EQ(tasks, std::vector<std::string>{"pay the rent on monday"});
}

}  // namespace
}  // namespace orvel::capture
