// The dictation session: its control handle, its events and their order,
// cancellation, and whole dictations from ALSA's file device.
#include "speech/dictation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "audio.h"
#include "entry/parse.h"
#include "speech/messages.h"

namespace orvel::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(CaptureControl, StopLeavesOneTokenAndDroppingCancels) {
  auto [control, stop] = CaptureControl::create();
  control.stop();
  control.stop();
  EXPECT_EQ(stop.try_recv().state, Received<StopToken>::kValue);
  EXPECT_EQ(stop.try_recv().state, Received<StopToken>::kEmpty);
  const auto cancelled = control.cancelled();
  EXPECT_FALSE(cancelled->load());
  {
    CaptureControl dropped = std::move(control);
  }
  EXPECT_TRUE(cancelled->load());
  EXPECT_EQ(stop.try_recv().state, Received<StopToken>::kDisconnected);
}

// Every event until the final one, but the levels.
std::vector<Event> events_of(Receiver<Event>& events) {
  std::vector<Event> seen;
  while (auto event = events.recv()) {
    if (std::holds_alternative<event::Level>(*event)) continue;
    seen.push_back(std::move(*event));
    if (seen.back().index() <= 1) break;
  }
  return seen;
}

std::string failure(const std::vector<Event>& events) {
  const auto* failed = events.empty() ? nullptr : std::get_if<event::Failed>(&events.back());
  return failed ? failed->message : "(no failure)";
}

class FileDictation : public ::testing::Test {
 protected:
  void play(const std::string& file) {
    testing::use_alsa_config(dir_.path(), testing::alsa_config(testing::audio(file), "S16_LE", 48000, 2));
  }
  // Plays `file`, stops the dictation once it has started and heard the
  // file, and returns the events that follow Started.
  std::vector<Event> stopped_after_playing(const std::string& file) {
    play(file);
    auto dictation = start_dictation();
    EXPECT_TRUE(dictation.has_value()) << dictation.error();
    if (!dictation) return {};
    auto first = dictation->events.recv();
    EXPECT_TRUE(first && std::holds_alternative<event::Started>(*first));
    std::this_thread::sleep_for(300ms);  // the file device delivers at once
    dictation->control.stop();
    return events_of(dictation->events);
  }
  testing::TempDir dir_;
};

TEST_F(FileDictation, AStopBeforeRecordingCancels) {
  play("dentist-s16-48000-2.raw");
  auto [control, stop] = CaptureControl::create();
  auto [sender, receiver] = make_channel<Event>(kDictationEvents);
  control.stop();
  auto result = record_and_transcribe(stop, sender, *control.cancelled());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), msg::kDictationCancelled);
  EXPECT_EQ(receiver.try_recv().state, Received<Event>::kEmpty);  // no Started
}

TEST_F(FileDictation, ACancelledSessionEndsWithOneFailedEvent) {
  play("long-s16-48000-2.raw");
  auto dictation = start_dictation();
  ASSERT_TRUE(dictation.has_value()) << dictation.error();
  auto first = dictation->events.recv();
  ASSERT_TRUE(first && std::holds_alternative<event::Started>(*first));
  dictation->control.cancel();
  const std::vector<Event> rest = events_of(dictation->events);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(failure(rest), msg::kDictationCancelled);
  EXPECT_FALSE(dictation->events.recv().has_value());  // the thread ended and closed the channel
}

TEST_F(FileDictation, TheWorkerLeavingWhileRecordingCancels) {
  // Each way the worker can leave: its cancel, dropping the control handle
  // (the stop channel disconnects) or dropping the event receiver.
  enum class Leave { kCancel, kDropControl, kDropEvents };
  for (Leave leave : {Leave::kCancel, Leave::kDropControl, Leave::kDropEvents}) {
    SCOPED_TRACE(static_cast<int>(leave));
    play("long-s16-48000-2.raw");
    auto [control, stop] = CaptureControl::create();
    auto [sender, receiver] = make_channel<Event>(kDictationEvents);
    const auto cancelled = control.cancelled();
    std::optional<Result<std::string>> result;
    std::thread session([&, stop = std::move(stop), sender = std::move(sender)]() mutable {
      result = record_and_transcribe(stop, sender, *cancelled);
    });
    auto first = receiver.recv();
    ASSERT_TRUE(first && std::holds_alternative<event::Started>(*first));
    if (leave == Leave::kCancel) control.cancel();
    if (leave == Leave::kDropControl) {
      CaptureControl gone = std::move(control);
    }
    if (leave == Leave::kDropEvents) receiver.reset();
    session.join();
    ASSERT_TRUE(result && !result->has_value());
    EXPECT_EQ(result->error(), msg::kDictationCancelled);
  }
}

TEST_F(FileDictation, AStoppedDictationAnswersItsTranscriptAfterStartedAndProcessing) {
  const std::vector<Event> rest = stopped_after_playing("dentist-s16-48000-2.raw");
  ASSERT_EQ(rest.size(), 2u) << failure(rest);
  EXPECT_TRUE(std::holds_alternative<event::Processing>(rest[0]));
  const auto* text = std::get_if<event::Transcript>(&rest[1]);
  ASSERT_NE(text, nullptr) << failure(rest);
  EXPECT_FALSE(text->text.empty());
}

TEST_F(FileDictation, SilenceIsNotRecognised) {
  const std::vector<Event> rest = stopped_after_playing("silence-s16-48000-2.raw");
  EXPECT_EQ(failure(rest), msg::kNothingRecognised);
}

TEST_F(FileDictation, ANewUsersSpokenReminderBecomesThatTask) {
  // flite's slt voice, 16 kHz mono as committed, through the microphone,
  // the session's decoder and the quick-entry parser a saved draft goes
  // through.
  testing::use_alsa_config(dir_.path(), testing::alsa_config(fs::path(ORVEL_SPEECH_DATA) / "task-1.raw", "S16_LE", 16000, 1));
  auto dictation = start_dictation();
  ASSERT_TRUE(dictation.has_value()) << dictation.error();
  auto first = dictation->events.recv();
  ASSERT_TRUE(first && std::holds_alternative<event::Started>(*first));
  std::this_thread::sleep_for(300ms);
  dictation->control.stop();
  const std::vector<Event> rest = events_of(dictation->events);
  const auto* text = rest.empty() ? nullptr : std::get_if<event::Transcript>(&rest.back());
  ASSERT_NE(text, nullptr) << failure(rest);
  EXPECT_EQ(text->text, "remind me to call the dentist on friday at five");
  // Monday 5 January 2026, 04:00 in New York.
  auto task = parse::parse_entry_with_defaults(text->text, 1767603600, "America/New_York", AlarmMode::on, Repeat::none);
  ASSERT_TRUE(task.has_value()) << task.error();
  EXPECT_EQ(task->title, "call the dentist");
  // Friday 9 January, 05:00 in New York: the parser reads a bare hour as
  // written ("at five pm" is 17:00).
  EXPECT_EQ(task->due_at, 1767952800);
  EXPECT_EQ(task->timezone, "America/New_York");
  EXPECT_EQ(task->repeat, Repeat::none);
}

// orvel-dictate copied into a folder of its own, with or without models.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

ToolRun run_tool(const fs::path& tool, const std::string& args) {
  const fs::path out = tool.parent_path() / "out.txt";
  const fs::path err = tool.parent_path() / "err.txt";
  const std::string command = "'" + tool.string() + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int raw = std::system(command.c_str());
  auto slurp = [](const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

// The speech engine module goes with it, unless `engine` is false.
fs::path copy_tool(const fs::path& dir, bool engine = true) {
  const fs::path tool = dir / "orvel-dictate";
  fs::copy_file(ORVEL_DICTATE_TOOL, tool);
  const fs::path module = fs::path(ORVEL_DICTATE_TOOL).parent_path() / "orvel-speech-engine.so";
  if (engine) fs::create_symlink(fs::canonical(module), dir / module.filename());
  return tool;
}

TEST_F(FileDictation, TheToolAnswersTheSpokenTaskExactlyWithAGrammar) {
  play("dentist-s16-48000-2.raw");
  const fs::path tool = copy_tool(dir_.path());
  const fs::path models = dir_.path() / "models";
  const fs::path shipped = fs::path(ORVEL_DICTATE_TOOL).parent_path() / "models";
  fs::create_directory(models);
  for (const char* name : {"en-us", "cmudict-en-us.dict"}) {
    fs::create_symlink(fs::canonical(shipped / name), models / name);
  }
  // A grammar of task phrases in place of the generic language model.
  std::ofstream(models / "en-us.lm.bin") << "#JSGF V1.0;\ngrammar tasks;\n"
                                            "public <task> = remind me to <action> [on <day>];\n"
                                            "<action> = call the dentist | buy milk | pay the bill | water the plants;\n"
                                            "<day> = monday | tuesday | friday | sunday;\n";
  const ToolRun run = run_tool(tool, "--seconds 1");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "remind me to call the dentist on friday\n");
}

TEST_F(FileDictation, TheToolSaysWhatIsMissingAndNothingElse) {
  // No default device at all: the model is looked up and loaded first, and
  // ALSA's own diagnostics stay off standard error.
  testing::use_alsa_config(dir_.path(), "pcm.other { type null }\n");
  struct Case {
    const char* name;
    bool models;
    bool engine;
    std::string_view error;
  } cases[] = {
      {"no models", false, true,
       "The bundled speech model is missing. Reinstall Orvel, or run speech/setup.sh for a development build."},
      {"models, no microphone", true, true, "No microphone is available. Connect one and try again."},
      {"models, no engine module", true, false, "The bundled dictation model could not be loaded. Reinstall the app."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir copy;
    const fs::path tool = copy_tool(copy.path(), c.engine);
    if (c.models) fs::create_directory_symlink(fs::path(ORVEL_DICTATE_TOOL).parent_path() / "models", copy.path() / "models");
    const ToolRun run = run_tool(tool, "--seconds 1");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(c.error) + "\n");
  }
}

}  // namespace
}  // namespace orvel::capture
