// Dictation and listening in the worker on a scripted runtime. Sessions are
// real, but no microphone exists here: a session's own events wait in the
// worker's channel until a test hands them on, and the tests play the
// events a session would send, by capture number.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "speech/messages.h"
#include "worker/messages.h"
#include "worker/tests/worker_support.h"
#include "worker/worker.h"

namespace orvel::worker {
namespace {

using desktop::Surface;
using desktop::UiEvent;
using testing::Harness;
using testing::kList;
using testing::native_state;
namespace ev = capture::event;
using LE = capture::ListeningEvent;

using testing::main_page;
using testing::quick_page;
// Already in the plain lower-case form the worker stores, so a test can send another spelling of
// it and still compare events and files with this constant.
const std::string kSession = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
// Well formed but not in the lists the worker starts with, so naming it in a dictation is answered
// as a missing list, not an invalid one. Tests bring it in later through snapshot().
const std::string kOtherList = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Goes through VoiceSettings::to_json so that fields not set here keep their defaults and two
// calls differ only in what was passed. The pause matters when a test needs a changed setting:
// 2000 after the usual 1800.
json::Value voice(bool enabled, std::uint32_t pause_ms = 1800) {
  VoiceSettings v;
  v.enabled = enabled;
  v.pause_ms = pause_ms;
  return v.to_json();
}

// The draft and list are fixed, and the expected events name them as "draft-1" and kList. Only the
// spelling of the session id varies.
json::Value dictate(std::string session = kSession) {
  return {{"op", "dictate"}, {"session_id", std::move(session)}, {"draft_id", "draft-1"}, {"list_id", kList}};
}

// Wraps the worker fixture with a scripted source of snapshots and a reader of posted voice
// events. Tests drive the worker through page commands and worker->handle(), then compare what was
// posted, what the worker holds and what reached the settings file.
class VoiceTest : public testing::WorkerFixture {
 public:
  // The last revision handed to the worker. snapshot() and the scripted "preferences" answer both
  // raise it before use, so the two sources share one rising sequence and the first new state
  // carries 2.
  std::uint64_t revision = 1;

  // Has to run before a session opens the audio library. The file defines only a device called
  // "other", so opening the default one finds nothing. The stream is a temporary, closed and
  // flushed at the end of its statement, before the variable points to the file.
  void SetUp() override {
    // No capture device at all: sessions end on their own with a sentence.
    std::ofstream(h.dir / "asound.conf") << "pcm.other { type null }\n";
    setenv("ALSA_CONFIG_PATH", (h.dir / "asound.conf").c_str(), 1);
  }

  // A newer snapshot with these lists and voice settings, as the change
  // listener brings it.
  void snapshot(json::Value lists, json::Value voice_settings, std::string entry_list = kList) {
    // Raised first, so the state built below is newer than everything the worker has been given
    // and cannot pass for an old one.
    ++revision;
    json::Value state = native_state(revision, revision);
    // These replace whole parts of the snapshot. A list left out of the argument is therefore
    // deleted as far as the worker can tell, which is how tests play a deletion.
    state["snapshot"]["lists"] = std::move(lists);
    state["snapshot"]["voice"] = std::move(voice_settings);
    state["snapshot"]["entryDefaults"]["listId"] = std::move(entry_list);
    worker->handle(RuntimeChanged{std::move(state)});
  }
  static json::Value lists(std::initializer_list<std::string> ids) {
    json::Value out = json::Value::array();
    for (const auto& id : ids) out.push_back({{"id", id}});
    return out;
  }
  // The runtime answers "preferences" with a snapshot holding the settings sent.
  void script_preferences() {
    h.runtime->ops["preferences"] = [this](const json::Value& request) {
      // Starts from a copy of the worker's cached snapshot, so lists and entry defaults stay as
      // they were and only the voice settings change. The revision and its cursor are set to the
      // same number.
      json::Value s = worker->cache().snapshot();
      s["revision"] = ++revision;
      s["cursor"] = {{"revision", revision}};
      s["voice"] = request["voice"];
      return s;
    };
  }
  // The main page ready and listening switched on into the one list.
  void start_listening() {
    start();
    // Needed before start_listening, because that command sends the runtime a "preferences"
    // request to switch the setting on.
    script_preferences();
    ok(main_page, {{"op", "host_ready"}});
    // Drops the events of readiness, so a test's first voice_events() begins with those caused by
    // start_listening.
    voice_events();
    EXPECT_EQ(ok(main_page, {{"op", "start_listening"}, {"list_id", kList}}), json::Value({{"listening", true}}));
  }
  // "orvel:voice" details posted since the last call, as "kind:state".
  std::vector<std::string> voice_events(std::vector<json::Value>* details = nullptr) {
    std::vector<std::string> out;
    auto all = h.posted->dispatched("orvel:voice");
    // The harness returns every event posted so far. Starting at seen_ gives only the new ones:
    // after a call that saw 2, a third event is returned alone.
    for (std::size_t i = seen_; i < all.size(); ++i) {
      out.push_back(all[i].detail["kind"].get<std::string>() + ":" + all[i].detail["state"].get<std::string>());
      // Appended without clearing, so the vector lines up with the returned names only when the
      // caller passes an empty one.
      if (details) details->push_back(all[i].detail);
    }
    seen_ = all.size();
    return out;
  }
  // Gives 0 when nothing is being captured. A fresh worker numbers its first capture 1, so 0
  // cannot be mistaken for a real one.
  CaptureNumber current() const { return worker->voice().captures().current ? worker->voice().captures().current->number : 0; }
  // Reads the file again instead of asking worker->settings(), so a check on it proves that the
  // change was saved and not only held in memory.
  std::vector<Transcript> stored() { return read_settings(settings_path(h.workspace)).value().transcripts; }

 private:
  std::size_t seen_ = 0;
};

TEST_F(VoiceTest, DictationRequestsAreCheckedBeforeAnythingStarts) {
  start();
  ok(main_page, {{"op", "host_ready"}});
  struct Case {
    const char* name;
    json::Value command;
    std::string_view error;
  } cases[] = {
      {"no session", {{"op", "dictate"}, {"draft_id", "d"}}, messages::session_invalid},
      {"session not a uuid", {{"op", "dictate"}, {"session_id", "abc"}, {"draft_id", "d"}}, messages::session_invalid},
      {"draft with a space", {{"op", "dictate"}, {"session_id", kSession}, {"draft_id", "a b"}}, messages::draft_invalid},
      {"draft too long", {{"op", "dictate"}, {"session_id", kSession}, {"draft_id", std::string(81, 'a')}},
       messages::draft_invalid},
      {"list a number", {{"op", "dictate"}, {"session_id", kSession}, {"draft_id", "d"}, {"list_id", 4}},
       messages::dictation_list_invalid},
      {"unknown list", {{"op", "dictate"}, {"session_id", kSession}, {"draft_id", "d"}, {"list_id", kOtherList}},
       messages::dictation_list_missing},
      {"stop of nothing", {{"op", "stop_dictation"}, {"session_id", kSession}}, messages::dictation_not_active},
      {"cancel with a bad id", {{"op", "cancel_dictation"}, {"session_id", "x"}}, messages::session_invalid},
  };
  // All cases run against one worker, so a refused request that left something behind would change
  // a later answer: "stop of nothing" relies on none of the dictate cases having begun a session.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused(main_page, c.command), c.error);
  }
  EXPECT_FALSE(worker->voice().captures().busy());
  EXPECT_TRUE(voice_events().size() == 1);  // the replayed listening state only
}

TEST_F(VoiceTest, ADictationRunsToARetainedTranscriptThatItsWindowAccepts) {
  start();
  ok(main_page, {{"op", "host_ready"}});
  voice_events();
  // Upper case and braces are read; the stored id is the plain lower-case form.
  EXPECT_EQ(ok(main_page, dictate("{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}")), json::Value({{"state", "starting"}}));
  // Only one dictation runs at a time across the windows. The quick page is turned away even
  // though it sends the same session id.
  EXPECT_EQ(refused(quick_page, dictate()), messages::dictation_busy);
  CaptureNumber n = current();
  // With n at 1, the late transcript below carries 0, which belongs to no capture of this worker.
  ASSERT_EQ(n, 1u);
  worker->handle(Dictation{n, ev::Started{std::chrono::steady_clock::now()}});
  worker->handle(Dictation{n - 1, ev::Transcript{"late"}});  // an earlier capture's: ignored
  // The command answers and posts "processing" at once, without waiting for the session. The
  // session's own Processing event then posts it again, which is why the list below holds it
  // twice.
  EXPECT_EQ(ok(main_page, {{"op", "stop_dictation"}, {"session_id", kSession}}), json::Value({{"state", "processing"}}));
  worker->handle(Dictation{n, ev::Processing{}});
  worker->handle(Dictation{n, ev::Transcript{"buy milk tomorrow at nine"}});
  std::vector<json::Value> details;
  EXPECT_EQ(voice_events(&details), (std::vector<std::string>{"listening:stopped", "dictation:starting",
                                                              "dictation:recording", "dictation:processing",
                                                              "dictation:processing", "dictation:ready"}));
  // Compares the whole object, so an extra or lost key fails too. The session id is the plain form
  // although the command sent braces and capitals.
  EXPECT_EQ(details.back(), json::Value({{"kind", "dictation"},
                                         {"sessionId", kSession},
                                         {"listId", kList},
                                         {"draftId", "draft-1"},
                                         {"transcript", "buy milk tomorrow at nine"},
                                         {"surface", "main"},
                                         {"state", "ready"}}));
  // The transcript is the session's final event, so the microphone is free from here on. What
  // still holds this window back is the unaccepted transcript.
  EXPECT_FALSE(worker->voice().captures().current);

  // Kept in the file until accepted; the window cannot dictate again until
  // then, and a reload shows it again.
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].transcript, "buy milk tomorrow at nine");
  EXPECT_EQ(refused(main_page, dictate()), messages::transcript_pending);
  worker->handle(ViewReset{Surface::main});
  ok(main_page, {{"op", "host_ready"}});
  EXPECT_EQ(voice_events(), (std::vector<std::string>{"dictation:ready", "listening:stopped"}));
  // The answer is the same whether or not anything was removed, so only the file shows that the
  // quick page's acknowledgement had no effect on the main window's transcript.
  EXPECT_EQ(ok(quick_page, {{"op", "ack_transcript"}, {"session_id", kSession}}), json::Value({{"acknowledged", true}}));
  EXPECT_EQ(stored().size(), 1u);  // another window's acknowledgement
  ok(main_page, {{"op", "ack_transcript"}, {"session_id", kSession}});
  EXPECT_TRUE(stored().empty());
}

TEST_F(VoiceTest, TheInputLevelReachesTheDictatingWindowOnlyWhileItRecords) {
  start();
  ok(quick_page, {{"op", "host_ready"}});
  ok(quick_page, dictate());
  CaptureNumber n = current();
  voice_events();
  worker->handle(Dictation{n, ev::Level{0.25f}});  // before recording: not shown
  worker->handle(Dictation{n, ev::Started{std::chrono::steady_clock::now()}});
  // The levels used here are sums of powers of two, so the float equals the 0.5 in the expected
  // JSON exactly. A value such as 0.1f would not equal 0.1 once widened.
  worker->handle(Dictation{n, ev::Level{0.5f}});
  worker->handle(Dictation{n + 1, ev::Level{0.75f}});  // another capture's
  ok(quick_page, {{"op", "stop_dictation"}, {"session_id", kSession}});
  worker->handle(Dictation{n, ev::Level{0.875f}});  // after the stop: "processing" holds
  std::vector<json::Value> details;
  // Started gives the first "recording", the 0.5 level the second, and the stop command
  // "processing". The other three levels leave no event.
  EXPECT_EQ(voice_events(&details),
            (std::vector<std::string>{"dictation:recording", "dictation:recording", "dictation:processing"}));
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[1], json::Value({{"kind", "dictation"},
                                     {"state", "recording"},
                                     {"sessionId", kSession},
                                     {"listId", kList},
                                     {"listening", false},
                                     {"draftId", "draft-1"},
                                     {"level", 0.5}}));
  auto levels = h.posted->dispatched("orvel:voice");
  // The harness list reaches back to the start of the test, unlike voice_events(), so it is cut
  // down to the events with a level before the target window is checked.
  std::erase_if(levels, [](const auto& d) { return !d.detail.contains("level"); });
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].target, Surface::quick_add);
}

TEST_F(VoiceTest, EveryEndOfADictationReachesItsWindow) {
  struct Case {
    const char* name;
    // Takes the fixture and the number as arguments because the table is built before any worker
    // is started. The number is known only once the loop has begun the dictation.
    std::function<void(VoiceTest&, CaptureNumber)> play;
    std::vector<std::string> after_start;
    std::string message;
  } cases[] = {
      {"cancelled while starting: a second stopped for the session's own end",
       [](VoiceTest& t, CaptureNumber) {
         // The command posts "stopped" at once, but the capture stays until the real session
         // reports its end through the channel. pump() waits for that, and it brings the second
         // "stopped".
         EXPECT_EQ(t.ok(main_page, {{"op", "cancel_dictation"}, {"session_id", kSession}}),
                   json::Value({{"state", "stopped"}}));
         t.pump([&] { return !t.worker->voice().captures().current; });
       },
       {"dictation:stopped", "dictation:stopped"}, ""},
      {"only white space", [](VoiceTest& t, CaptureNumber n) { t.worker->handle(Dictation{n, ev::Transcript{" \n\t"}}); },
       {"dictation:stopped"}, ""},
      {"a failed session",
       [](VoiceTest& t, CaptureNumber n) {
         t.worker->handle(Dictation{n, ev::Failed{std::string(capture::msg::kNoAudio)}});
       },
       {"dictation:error"}, std::string(capture::msg::kNoAudio)},
      {"no speech model here: the session's own failure",
       [](VoiceTest& t, CaptureNumber) { t.pump([&] { return !t.worker->voice().captures().current; }); },
       {"dictation:error"}, std::string(capture::msg::kModelNotBundled)},
      {"its list deleted while recording",
       [](VoiceTest& t, CaptureNumber n) {
         t.worker->handle(Dictation{n, ev::Started{std::chrono::steady_clock::now()}});
         // The new snapshot lacks kList, so the dictation is stopped at once while its capture
         // stays. The transcript that follows is dropped: it ends the capture with another
         // "stopped" instead of "ready", and nothing is stored.
         t.snapshot(lists({kOtherList}), voice(false), kOtherList);
         EXPECT_TRUE(t.worker->voice().captures().current);  // until its final event
         t.worker->handle(Dictation{n, ev::Transcript{"buy milk"}});
       },
       {"dictation:recording", "dictation:stopped", "listening:stopped", "dictation:stopped"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    ok(main_page, {{"op", "host_ready"}});
    voice_events();
    ok(main_page, dictate());
    EXPECT_EQ(voice_events(), (std::vector<std::string>{"listening:stopped", "dictation:starting"}));
    c.play(*this, current());
    std::vector<json::Value> details;
    EXPECT_EQ(voice_events(&details), c.after_start);
    if (!c.message.empty()) {
      EXPECT_EQ(details.back()["message"], c.message);
    }
    EXPECT_FALSE(worker->voice().captures().current);
    EXPECT_TRUE(stored().empty());
    // The worker goes before its file is removed, so it cannot write the file again. The next case
    // then starts without settings or transcripts from this one.
    worker.reset();
    receiver.reset();
    std::filesystem::remove(settings_path(h.workspace));
  }
}

TEST_F(VoiceTest, ListeningFollowsTheEntryListAndGivesWayToADictation) {
  start_listening();
  // Listening is a shared setting, so the command passes it to the runtime. The chosen list is
  // kept in the worker's own settings, checked next.
  EXPECT_EQ(h.runtime->seen("preferences").back()["voice"]["enabled"], true);
  EXPECT_EQ(worker->settings().listening_list, kList);
  CaptureNumber listening = current();
  ASSERT_EQ(listening, 1u);
  worker->handle(Listening{listening, {LE::Listening{}}});
  // Once as the capture starts, once as the state after the snapshot.
  EXPECT_EQ(voice_events(), (std::vector<std::string>{"listening:starting", "listening:starting", "listening:recording"}));

  // A dictation waits for the microphone: listening pauses, hands over at
  // Stopping, and comes back once both have ended.
  ok(main_page, dictate());
  // The dictation has been accepted but has no capture yet, since the listening session still
  // holds the microphone.
  EXPECT_EQ(current(), listening);
  worker->handle(Listening{listening, {LE::Stopping{}}});
  CaptureNumber dictation = current();
  EXPECT_EQ(dictation, 2u);
  // Two captures exist for a while: the dictation is the current one, and the listening session
  // sits here until its Ended event arrives.
  EXPECT_TRUE(worker->voice().captures().stopping);
  worker->handle(Listening{listening, {LE::Ended{}}});
  worker->handle(Dictation{dictation, ev::Failed{std::string(capture::msg::kNoAudio)}});
  EXPECT_EQ(voice_events(), (std::vector<std::string>{"listening:paused", "dictation:starting", "listening:paused",
                                                      "listening:paused", "dictation:error", "listening:starting"}));
  // Dictation and listening draw from one counter: 1 was listening, 2 the dictation, 3 is
  // listening again. Events can therefore be matched by number alone.
  CaptureNumber resumed = current();
  EXPECT_EQ(resumed, 3u);

  // The entry list changes: listening follows it with a new capture.
  snapshot(lists({kList, kOtherList}), voice(true), kOtherList);
  // kList still exists in this snapshot, so this is a move and not a deletion. The setting changes
  // at once, while the capture on the old list must first wind down through Stopping and Ended.
  EXPECT_EQ(worker->settings().listening_list, kOtherList);
  EXPECT_EQ(worker->voice().captures().current->state, CaptureState::paused);
  worker->handle(Listening{resumed, {LE::Stopping{}}});
  worker->handle(Listening{resumed, {LE::Ended{}}});
  ASSERT_TRUE(worker->voice().captures().current);
  EXPECT_EQ(worker->voice().captures().current->list_id, kOtherList);

  // A restart is refused while listening is wanted.
  EXPECT_EQ(refused(main_page, {{"op", "updates_restart"}}), messages::speech_busy);
  EXPECT_EQ(ok(main_page, {{"op", "stop_listening"}}), json::Value({{"listening", false}}));
  // The answer comes before the session has ended. The capture remains, paused, until its own
  // final events, which this test does not play.
  EXPECT_EQ(worker->voice().captures().current->state, CaptureState::paused);
}

TEST_F(VoiceTest, OnlyUtterancesWithTheTriggerAreRetainedAndPublished) {
  start_listening();
  CaptureNumber n = current();
  auto at = worker->voice().captures().current->started + std::chrono::seconds(3);
  worker->handle(Listening{n, {LE::Transcript{"water the plants every sunday", at}}});
  EXPECT_TRUE(stored().empty());
  // The trigger words "remind me to" are cut off and only the rest is kept. The sentence before
  // had no trigger and left no trace in the file.
  worker->handle(Listening{n, {LE::Transcript{"remind me to buy milk tomorrow at nine", at}}});
  auto kept = stored();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].kind, "listening");
  EXPECT_EQ(kept[0].transcript, "buy milk tomorrow at nine");
  EXPECT_EQ(kept[0].list_id, kList);

  // The entry names the retained transcript by using its session id as request_id. Text, list and
  // window must all fit before the worker passes it on.
  json::Value entry = {{"op", "entry"}, {"text", "buy milk tomorrow at nine"}, {"list_id", kList},
                       {"request_id", kept[0].session_id}, {"cursor", {{"revision", 1}}}};
  h.runtime->ops["entry"] = [](const json::Value&) { return json::Value::object(); };
  json::Value changed = entry;
  // One letter short of the retained text is enough for a refusal, although the request id and
  // list are right.
  changed["text"] = "buy milk tomorrow at nin";
  EXPECT_EQ(refused(main_page, changed), messages::entry_not_retained);
  EXPECT_EQ(refused(quick_page, entry), messages::entry_main_only);
  ok(main_page, entry);
  // The runtime receives the request unchanged, cursor included.
  EXPECT_EQ(h.runtime->seen("entry").back(), entry);
  ok(main_page, {{"op", "ack_transcript"}, {"session_id", kept[0].session_id}});
  EXPECT_TRUE(stored().empty());
}

TEST_F(VoiceTest, SixtyFourRetainedTranscriptsPauseListeningUntilOneIsAccepted) {
  Settings s;
  // Adding 10 keeps the number at two digits, from 10 to 72, so each id ends in a group of twelve
  // and stays a well-formed, distinct UUID. 63 entries leave room for exactly one more.
  for (int i = 0; i < 63; ++i)
    s.transcripts.push_back({"listening", "00000000-0000-4000-8000-0000000000" + std::to_string(10 + i), kList,
                             std::nullopt, "task " + std::to_string(i), Surface::main});
  // Saved before the worker starts, because the worker takes its retained transcripts from this
  // file at start-up.
  ASSERT_TRUE(save_settings(settings_path(h.workspace), s));
  start_listening();
  CaptureNumber n = current();
  // The 64th transcript is still accepted and saved. Reaching the limit only asks the session to
  // stop, so the sentence that filled it is not lost.
  worker->handle(Listening{n, {LE::Transcript{"remind me to buy milk", worker->voice().captures().current->started}}});
  EXPECT_EQ(stored().size(), 64u);
  EXPECT_TRUE(worker->voice().captures().current->stop_requested);
  EXPECT_EQ(h.posted->dispatched("orvel:error").back().detail["message"], messages::listening_paused);
  worker->handle(Listening{n, {LE::Stopping{}}});
  worker->handle(Listening{n, {LE::Ended{}}});
  EXPECT_FALSE(worker->voice().captures().current);  // still 64
  // Brings the count down to 63, and listening starts again by itself with a new capture, without
  // another start_listening.
  ok(main_page, {{"op", "ack_transcript"}, {"session_id", s.transcripts[0].session_id}});
  ASSERT_TRUE(worker->voice().captures().current);
  EXPECT_GT(current(), n);
}

TEST_F(VoiceTest, ADeletedListeningListStaysBlockedThroughReadiness) {
  start_listening();
  CaptureNumber n = current();
  // kList is gone here, unlike in the test where the entry list merely changed. Listening does not
  // move to the new entry list but is blocked.
  snapshot(lists({kOtherList}), voice(true), kOtherList);
  EXPECT_TRUE(worker->settings().listening_blocked);
  EXPECT_FALSE(worker->voice().captures().current->active);  // cancelled; gone at its end
  worker->handle(Listening{n, {LE::Ended{}}});
  EXPECT_FALSE(worker->voice().captures().current);

  // A reload: the page's readiness request resumes nothing and lifts nothing.
  worker->handle(ViewReset{Surface::main});
  voice_events();
  ok(main_page, {{"op", "host_ready"}});
  EXPECT_EQ(ok(main_page, {{"op", "start_listening"}, {"list_id", kOtherList}, {"resume", true}}),
            json::Value({{"listening", false}}));
  // Even a newer snapshot with voice enabled and a valid entry list does not lift the block.
  snapshot(lists({kOtherList}), voice(true), kOtherList);
  EXPECT_EQ(voice_events().back(), "listening:stopped");
  EXPECT_FALSE(worker->voice().captures().current);
  // The block is in the file as well, so it outlasts this worker.
  EXPECT_TRUE(read_settings(settings_path(h.workspace)).value().listening_blocked);

  // The person's own choice lifts it.
  EXPECT_EQ(ok(main_page, {{"op", "start_listening"}, {"list_id", kOtherList}}), json::Value({{"listening", true}}));
  EXPECT_TRUE(worker->voice().captures().current);
}

TEST_F(VoiceTest, AFailedSessionTurnsListeningOffUntilTheSettingsChange) {
  start_listening();
  voice_events();
  // The session's own failure: no speech model beside this test.
  pump([&] { return !worker->voice().captures().current; });
  std::vector<json::Value> details;
  auto seen = voice_events(&details);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "listening:error");
  EXPECT_EQ(details.front()["message"], capture::msg::kModelNotBundled);
  EXPECT_EQ(seen.back(), "listening:stopped");
  // The status after the error still says why, so the page keeps telling it.
  EXPECT_EQ(details.back()["message"],
            "The bundled speech model is missing. Reinstall Orvel, or run speech/setup.sh for a development build.");
  // A newer revision with the same voice settings is not a change, so it does not set off another
  // attempt at a session that would fail again.
  snapshot(lists({kList}), voice(true));
  EXPECT_FALSE(worker->voice().captures().current);
  // A page that becomes ready tries again, as a restart would.
  EXPECT_EQ(ok(main_page, {{"op", "start_listening"}, {"list_id", kList}, {"resume", true}}),
            json::Value({{"listening", true}}));
  EXPECT_TRUE(worker->voice().captures().current);
  // Waits for the retry to fail as well. Otherwise the capture found after the next snapshot could
  // be the retry's and would prove nothing about the changed pause.
  pump([&] { return !worker->voice().captures().current; });
  // So does a change of the pause.
  snapshot(lists({kList}), voice(true, 2000));
  EXPECT_TRUE(worker->voice().captures().current);
}

TEST_F(VoiceTest, ATranscriptThatCannotBeSavedIsStillShownAndListeningStops) {
  start_listening();
  // A folder where the settings file goes: every save fails.
  std::filesystem::remove(settings_path(h.workspace));
  // The regular file has to be removed first, since a directory cannot be created beneath it.
  // Afterwards the settings path is itself a non-empty directory, which no file can replace.
  std::filesystem::create_directories(settings_path(h.workspace) / "in-the-way");
  CaptureNumber n = current();
  worker->handle(Listening{n, {LE::Transcript{"remind me to buy milk", worker->voice().captures().current->started}}});
  // Looks at the worker's memory instead of stored(), because there is no settings file to read
  // any more.
  ASSERT_EQ(worker->settings().transcripts.size(), 1u);
  EXPECT_EQ(worker->settings().transcripts[0].transcript, "buy milk");
  std::vector<json::Value> details;
  voice_events(&details);
  ASSERT_FALSE(details.empty());
  EXPECT_EQ(details.back()["transcript"], "buy milk");
  EXPECT_EQ(details.back()["state"], "ready");
  auto notice = h.posted->dispatched("orvel:error").back().detail["message"].get<std::string>();
  EXPECT_TRUE(notice.starts_with(messages::transcript_unsaved)) << notice;
  EXPECT_TRUE(worker->voice().captures().current->stop_requested);
  // The wish to listen is dropped too, so the end of this capture does not start another. At the
  // limit of 64, by contrast, listening comes back after an acknowledgement.
  EXPECT_FALSE(worker->voice().listening_list());
}

}  // namespace
}  // namespace orvel::worker
