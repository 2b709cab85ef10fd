// Transcription over the whisper.cpp engine, against the stand-in library:
// the order of the checks, the calls and their parameters, the model cache
// and its lock, and how segment texts become one text.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "speech/messages.h"
#include "speech/transcribe.h"
#include "standin.h"

namespace orvel::capture {
namespace {

namespace fs = std::filesystem;

// A script that answers these segment texts.
standin::Script says(std::vector<std::optional<std::string>> segments) {
  standin::Script script;
  script.segments = std::move(segments);
  return script;
}

// Builds a script from the defaults and one change, so that a table of cases can hold it as a
// single expression.
template <typename Change>
standin::Script with(Change change) {
  standin::Script script;
  change(script);
  return script;
}

// Gives each test a directory named after the process and the test. The model cache lasts for the
// whole process, so a path shared between tests would let one test find a model that another had
// loaded.
class WhisperTranscribe : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-whisper-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    model_ = dir_ / "ggml-base.en-q5_1.bin";
    std::ofstream(model_) << "model";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A model file of its own, so that the process-wide cache loads afresh.
  fs::path fresh_model(const std::string& name) {
    fs::path path = dir_ / name;
    std::ofstream(path) << "model";
    return path;
  }

  fs::path dir_;
  fs::path model_;
  // One second of sound at 16 kHz, well within the length limit.
  std::vector<float> second_ = std::vector<float>(16000, 0.1f);
};

TEST_F(WhisperTranscribe, LoadsOnceAndCallsTheLibraryWithTheFixedParameters) {
  standin::reset(says({" Call the dentist."}));
  std::atomic<bool> cancel = false;
  auto text = transcribe_optional(model_, second_, &cancel);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "Call the dentist.");
  const standin::Record first = standin::record();
  const std::vector<std::string> load_calls = {
      "whisper_log_set", "ggml_log_set", "whisper_context_default_params",
      "whisper_init_from_file_with_params_no_state", "whisper_init_state"};
  ASSERT_GE(first.calls.size(), load_calls.size());
  // The two logging calls happen once per process, at the first load, so this comparison needs a
  // process in which no earlier test has loaded the engine.
  EXPECT_EQ(std::vector(first.calls.begin(), first.calls.begin() + 5), load_calls);
  EXPECT_TRUE(first.log_silenced);
  ASSERT_TRUE(first.context_params);
  EXPECT_FALSE(first.context_params->use_gpu);
  EXPECT_FALSE(first.context_params->flash_attn);
  EXPECT_EQ(first.context_params->gpu_device, 0);
  EXPECT_FALSE(first.context_params->dtw_token_timestamps);
  ASSERT_TRUE(first.full_params);
  const whisper_full_params& p = *first.full_params;
  EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(p.greedy.best_of, 1);
  EXPECT_GE(p.n_threads, 1);
  EXPECT_LE(p.n_threads, 4);
  // The record holds a copied pointer, not the text, so the language string must outlive the
  // transcription call.
  EXPECT_STREQ(p.language, "en");
  EXPECT_FALSE(p.translate);
  EXPECT_TRUE(p.no_context);
  EXPECT_TRUE(p.no_timestamps);
  EXPECT_FALSE(p.print_special || p.print_progress || p.print_realtime || p.print_timestamps);
  EXPECT_TRUE(p.suppress_nst);
  EXPECT_EQ(p.temperature, 0.0f);
  EXPECT_EQ(p.temperature_inc, 0.0f);
  EXPECT_NE(p.abort_callback, nullptr);
  // The callback gets the address of the caller's own flag, so a change made during inference is
  // seen at once.
  EXPECT_EQ(p.abort_callback_user_data, &cancel);
  EXPECT_EQ(first.samples, second_.size());

  // The same model spelt with an extra separator reuses the loaded state;
  // without a cancel flag no abort callback is handed over.
  standin::reset(says({" Again."}));
  const fs::path respelt = dir_.string() + "//ggml-base.en-q5_1.bin";
  ASSERT_EQ(transcribe_optional(respelt, second_, nullptr).value(), "Again.");
  const standin::Record second = standin::record();
  // The first call is already the one that prepares inference, which shows that neither context
  // nor state was created again.
  EXPECT_EQ(second.calls.front(), "whisper_full_default_params");
  EXPECT_TRUE(second.loaded_paths.empty());
  EXPECT_EQ(second.full_params->abort_callback, nullptr);
}

TEST_F(WhisperTranscribe, InputIsCheckedBeforeTheModelIsTouched) {
  std::atomic<bool> set = true;
  std::vector<float> nan(10, 0.0f);
  nan[3] = std::nanf("");
  std::vector<float> infinite(10, 0.0f);
  // The bad value is the last sample, so a check that stopped short of the end would miss it.
  infinite[9] = -HUGE_VALF;
  // The first case is both cancelled and empty and must give no text instead of an error, which
  // fixes the order of those two checks. At 16000 samples a second, 960000 samples are exactly 60
  // seconds.
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::atomic<bool>* cancel;
    std::optional<std::string_view> error;  // none: no text
  } cases[] = {
      {"cancelled, even when empty", {}, &set, std::nullopt},
      {"empty", {}, nullptr, msg::kRecordingEmpty},
      {"exactly 60 seconds", std::vector<float>(960000, 0.0f), nullptr, std::nullopt},
      {"one sample more", std::vector<float>(960001, 0.0f), nullptr, msg::kRecordingTooLong},
      {"NaN", nan, nullptr, msg::kRecordingInvalid},
      {"infinite", infinite, nullptr, msg::kRecordingInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With no segments scripted, the accepted 60 second recording also ends without text, the same
    // result as a cancelled one.
    standin::reset(says({}));
    auto result = transcribe_optional(model_, c.samples, c.cancel);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
      // A refused recording must not cause a single library call, not even a load.
      EXPECT_TRUE(standin::record().calls.empty());
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, std::nullopt);
    }
  }
}

TEST_F(WhisperTranscribe, SegmentTextsAreJoinedTrimmedAndBounded) {
  // The limit is 16384 bytes. The filler is 16381, so "bcd" reaches the limit exactly and "bcde"
  // passes it by one. The two leading spaces in those cases are trimmed and do not count.
  const std::string filler(16384 - 3, 'a');
  // When neither text nor error is given, the call succeeds without text. Segments are joined with
  // nothing between them, so the space in "milk and" comes from the second segment. The
  // ideographic and no-break spaces are trimmed like ASCII ones. A lone \xc3 is a two-byte
  // sequence cut short, and \xc0\xaf spells "/" in two bytes where UTF-8 allows one.
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> segments;
    std::optional<std::string> text;
    std::optional<std::string_view> error;
  } cases[] = {
      {"own spacing kept", {" Buy milk", " and eggs."}, "Buy milk and eggs.", {}},
      {"blank first segment dropped", {"   ", "\u3000 Call mom ", "\n"}, "Call mom", {}},
      {"only white space", {" ", "\u00a0\t"}, std::nullopt, {}},
      {"no segments", {}, std::nullopt, {}},
      {"exactly the limit", {"  " + filler, "bcd"}, filler + "bcd", {}},
      {"one byte over", {"  " + filler, "bcde"}, std::nullopt, msg::kTooMuchText},
      {"missing text", {" a", std::nullopt}, std::nullopt, msg::kInvalidText},
      {"not UTF-8", {" caf\xc3"}, std::nullopt, msg::kInvalidText},
      {"overlong form", {"\xc0\xaf"}, std::nullopt, msg::kInvalidText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::reset(says(c.segments));
    auto result = transcribe_optional(model_, second_, nullptr);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.text);
    }
  }
}

TEST_F(WhisperTranscribe, LoadAndInferenceFailuresAreSentencesAndKeepTheCache) {
  standin::reset(says({"loaded"}));
  // Puts the first model in the cache and uses up the once-per-process silencing of the logs; the
  // checks in and after the loop rely on both.
  ASSERT_TRUE(transcribe_optional(model_, second_, nullptr).has_value());
  // The two load failures use model files of their own, since the cached model would be reused
  // without a load and the scripted failure would never happen. "gone.bin" is never created. The
  // inference failure runs on the cached model.
  struct Case {
    const char* name;
    standin::Script script;
    fs::path model;
    std::string_view error;
  } cases[] = {
      {"model gone", standin::Script{}, dir_ / "gone.bin", msg::kModelMissing},
      {"unloadable", with([](auto& s) { s.fail_load = true; }), fresh_model("unloadable.bin"), msg::kModelUnloadable},
      {"no state", with([](auto& s) { s.fail_state = true; }), fresh_model("stateless.bin"), msg::kNoMemory},
      {"inference fails", with([](auto& s) { s.result = 3; }), model_, msg::kInferenceFailed},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::reset(std::move(c.script));
    auto result = transcribe_optional(c.model, second_, nullptr);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    const std::vector<std::string> calls = standin::record().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "whisper_log_set"), 0);  // silenced once per process
  }
  // The first model is still cached: nothing is loaded again.
  standin::reset(says({"Still here"}));
  // This also shows that a failed inference leaves the cached model usable, since the last case
  // ran on it.
  EXPECT_EQ(transcribe_optional(model_, second_, nullptr).value(), "Still here");
  EXPECT_TRUE(standin::record().loaded_paths.empty());
}

TEST_F(WhisperTranscribe, CancellingAbortsInferenceAndStopsAWaitingCaller) {
  std::atomic<bool> cancel = false;
  standin::reset(with([&](auto& s) { s.during_inference = [&] { cancel = true; }; }));
  auto aborted = transcribe_optional(model_, second_, &cancel);
  ASSERT_TRUE(aborted.has_value());
  EXPECT_EQ(*aborted, std::nullopt);
  EXPECT_TRUE(standin::record().abort_seen);

  // A second caller waits while the first holds the model, and gives up
  // without touching the model once it is cancelled.
  std::atomic<bool> inside = false;
  std::atomic<bool> release = false;
  standin::reset(with([&](auto& s) {
    s.segments = {"first"};
    s.during_inference = [&] {
      // Tells the test that the first caller now holds the model; the loop keeps it held until the
      // test sets release.
      inside = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  }));
  std::thread first([&] { EXPECT_EQ(transcribe_optional(model_, second_, nullptr).value(), "first"); });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> waiting_cancel = false;
  // The outer optional tells whether the second thread stored a result at all, the Result whether
  // it succeeded, and the inner optional whether there was text.
  std::optional<Result<std::optional<std::string>>> waited;
  std::thread second([&] { waited = transcribe_optional(model_, second_, &waiting_cancel); });
  // Gives the second caller time to reach the wait. If it starts later than that, it finds its
  // flag already set and returns the same result, so a slow machine does not fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  waiting_cancel = true;
  // Joined before release is set, so the second caller has to return while the model is still
  // held. A wait that ignored the flag would hang here.
  second.join();
  release = true;
  first.join();
  ASSERT_TRUE(waited && waited->has_value());
  EXPECT_EQ(**waited, std::nullopt);
  const std::vector<std::string> calls = standin::record().calls;
  // The single inference belongs to the first caller; the second never got that far.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "whisper_full_with_state"), 1);
}

}  // namespace
}  // namespace orvel::capture
