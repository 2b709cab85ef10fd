/*
 * Pins down how VoiceTrigger picks a spoken trigger phrase out of transcripts, and how
 * VoiceSettings is checked, written and read back. The trigger tests feed transcripts with
 * explicit millisecond time stamps, so no clock is involved, and then look at the state the object
 * carries between calls: the count of words matched and the time the wait began. Order matters
 * inside a test, since a feed may depend on the wait left by the one before it. The settings tests
 * fix the limits, the exact error sentences and the JSON text in both directions.
 */
#include "records/voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace orvel {
namespace {

// One sentence covers several refusals: no usable words, a word made of symbols, and Unicode line
// separators. Control characters and excess length have sentences of their own.
constexpr std::string_view kSingleLine = "Use trigger words on a single line.";

// The text must be a phrase that create() accepts, because the result is dereferenced right after
// the expectation.
VoiceTrigger make_trigger(std::string_view text = "Remind me to") {
  auto trigger = VoiceTrigger::create(text);
  EXPECT_TRUE(trigger.has_value()) << trigger.error();
  return std::move(*trigger);
}

// Feeds one transcript and gives the entry text, "" for nothing, or
// "error: …" for a sentence.
std::string feed(VoiceTrigger& trigger, std::string_view transcript, uint64_t at) {
  auto result = trigger.accept(transcript, at);
  // The outer layer of the result tells failure from success, the inner one whether there is an
  // entry. The prefix keeps an error from passing for an entry.
  if (!result) return "error: " + result.error();
  return result->value_or("");
}

// ---- Trigger phrase ----

TEST(VoiceTrigger, SingleUtterances) {
  struct Case {
    std::string_view transcript;
    std::string_view entry;
  };
  // Matching ignores case and punctuation at word ends but compares whole words, so "Reminder" and
  // "too" fail. In "remind me, to: buy milk." the comma and colon go with the trigger, while the
  // final full stop belongs to the entry and stays.
  const std::vector<Case> cases = {
      {"Remind me to buy milk", "buy milk"},
      {"remind me, to: buy milk.", "buy milk."},
      {"REMIND ME TO call Bob", "call Bob"},
      {"  Remind me to\tbuy milk  ", "buy milk"},
      {"Buy milk", ""},
      {"Reminder me to go", ""},
      {"Remind me too buy milk", ""},
      {"Remind me to 3 eggs", "3 eggs"},
  };
  for (const auto& c : cases) {
    // A fresh trigger for each case keeps a wait left by one transcript from changing the result
    // of the next.
    auto trigger = make_trigger();
    EXPECT_EQ(feed(trigger, c.transcript, 0), c.entry) << c.transcript;
    // A single utterance that gives an entry or matches nothing leaves it idle.
    EXPECT_EQ(trigger.matched(), 0u) << c.transcript;
    EXPECT_FALSE(trigger.pending_since()) << c.transcript;
  }
}

// Phrase and transcript differ in case on É and Ç, so folding A to Z alone would not match them.
// The colon after "ÇA" is dropped as it is for ASCII words.
TEST(VoiceTrigger, NonAsciiTriggerMatchesByLowerCase) {
  auto trigger = make_trigger("ÉCRIS ça");
  EXPECT_EQ(trigger.words(), (std::vector<std::string>{"écris", "ça"}));
  EXPECT_EQ(feed(trigger, "écris ÇA: pain", 0), "pain");
}

TEST(VoiceTrigger, BareTriggerWaitsTenSecondsForContent) {
  auto trigger = make_trigger();
  EXPECT_EQ(feed(trigger, "Remind me to", 0), "");
  EXPECT_EQ(trigger.matched(), 3u);
  // The wait is dated by the utterance that opened it, here at 0.
  EXPECT_EQ(trigger.pending_since(), 0u);
  EXPECT_EQ(feed(trigger, "buy milk", 9999), "buy milk");
  EXPECT_EQ(trigger.matched(), 0u);

  EXPECT_EQ(feed(trigger, "Remind me to", 0), "");
  // The window excludes its end: 9999 ms after the trigger still counts, 10000 does not. The late
  // transcript is then judged on its own, and "buy milk" does not begin the trigger.
  EXPECT_EQ(feed(trigger, "buy milk", 10000), "");
  EXPECT_EQ(trigger.matched(), 0u);
  EXPECT_FALSE(trigger.pending_since());
}

TEST(VoiceTrigger, TriggerSplitAcrossUtterances) {
  auto trigger = make_trigger();
  EXPECT_EQ(feed(trigger, "Remind me", 0), "");
  EXPECT_EQ(trigger.matched(), 2u);
  // Giving an entry ends the wait. The feeds below can therefore start again at 0 without being
  // taken for a time stamp that runs backwards.
  EXPECT_EQ(feed(trigger, "to call Bob", 4000), "call Bob");

  // After a partial trigger, punctuation after the last word is dropped.
  EXPECT_EQ(feed(trigger, "Remind me", 0), "");
  EXPECT_EQ(feed(trigger, "to, buy milk", 100), "buy milk");

  // After a complete bare trigger the next transcript is kept as trimmed.
  EXPECT_EQ(feed(trigger, "Remind me to", 0), "");
  // With three words already matched there is no trigger word left to consume, so the leading
  // comma counts as content. Compare the "to," case above, where the comma follows a trigger word.
  EXPECT_EQ(feed(trigger, " , buy milk ", 2000), ", buy milk");

  // Repeating the whole trigger after a partial one starts afresh.
  EXPECT_EQ(feed(trigger, "Remind me", 0), "");
  // "Remind" is not the awaited "to", yet it begins the phrase again, so the old partial match
  // must not swallow or block it.
  EXPECT_EQ(feed(trigger, "Remind me to water plants", 1000), "water plants");
}

TEST(VoiceTrigger, WindowRunsFromTheFirstUtterance) {
  auto trigger = make_trigger();
  EXPECT_EQ(feed(trigger, "Remind me", 0), "");
  EXPECT_EQ(feed(trigger, "to", 6000), "");
  EXPECT_EQ(trigger.matched(), 3u);
  EXPECT_EQ(trigger.pending_since(), 0u);
  // 10500 is just 4500 ms after the second utterance but 10500 ms after the first. Were the window
  // renewed by "to", this would give "call Bob".
  EXPECT_EQ(feed(trigger, "call Bob", 10500), "");
  EXPECT_EQ(trigger.matched(), 0u);
}

TEST(VoiceTrigger, PendingStateTransitions) {
  auto trigger = make_trigger();
  // Nothing alphanumeric after the trigger: still waiting.
  EXPECT_EQ(feed(trigger, "Remind me to ...", 0), "");
  EXPECT_EQ(trigger.matched(), 3u);

  // Blank transcripts change nothing.
  EXPECT_EQ(feed(trigger, "", 100), "");
  EXPECT_EQ(feed(trigger, " \n\t ", 200), "");
  EXPECT_EQ(trigger.matched(), 3u);
  // The blank feeds at 100 and 200 must not move the start of the wait either, or silence could
  // keep it open.
  EXPECT_EQ(trigger.pending_since(), 0u);

  // After a partial trigger, a transcript that does not go on with it ends
  // the wait, so its rest is not taken later.
  auto partial = make_trigger();
  EXPECT_EQ(feed(partial, "Remind me", 0), "");
  EXPECT_EQ(feed(partial, "buy milk", 100), "");
  EXPECT_EQ(partial.matched(), 0u);
  // Had the two matched words survived "buy milk", this "to" would complete the phrase and give an
  // entry.
  EXPECT_EQ(feed(partial, "to buy milk", 200), "");

  // A time stamp before the pending one clears the wait first.
  auto early = make_trigger();
  EXPECT_EQ(feed(early, "Remind me to", 5000), "");
  // Once the wait is gone, "buy milk" stands alone and gives nothing, though it would have been
  // the content a moment after 5000.
  EXPECT_EQ(feed(early, "buy milk", 4000), "");
  EXPECT_EQ(early.matched(), 0u);
}

TEST(VoiceTrigger, BadTranscriptClearsThePendingMatch) {
  auto trigger = make_trigger();
  EXPECT_EQ(feed(trigger, "Remind me to", 0), "");
  // One byte over the limit. The refusal also drops the wait, so a later transcript cannot be
  // joined to a trigger spoken before the bad one.
  EXPECT_EQ(feed(trigger, std::string(16385, 'a'), 10), "error: Text must be at most 16384 bytes.");
  EXPECT_EQ(trigger.matched(), 0u);
  EXPECT_FALSE(trigger.pending_since());

  EXPECT_EQ(feed(trigger, "Remind me to", 0), "");
  // The explicit length of 8 keeps the NUL inside the string; without it the text would end at
  // "buy" and pass.
  EXPECT_EQ(feed(trigger, std::string("buy\0milk", 8), 10),
            "error: Text contains an unsupported control character.");
  EXPECT_EQ(trigger.matched(), 0u);
  // Line breaks are fine in a transcript.
  EXPECT_EQ(feed(trigger, "Remind me to\nbuy milk", 20), "buy milk");
}

TEST(VoiceTrigger, MatchPrefix) {
  const std::vector<std::string> words = {"remind", "me", "to"};
  using Result = std::optional<std::pair<std::size_t, std::string_view>>;
  // The last argument is the number of words matched earlier, and the count returned includes
  // them: "to x" with 2 done gives 3 and "x". A count below the number of words means the text ran
  // out in mid-phrase, so the rest is empty.
  EXPECT_EQ(VoiceTrigger::match_prefix(words, "remind me to: x", 0), (Result{{3, "x"}}));
  EXPECT_EQ(VoiceTrigger::match_prefix(words, "remind me", 0), (Result{{2, ""}}));
  EXPECT_EQ(VoiceTrigger::match_prefix(words, "to x", 2), (Result{{3, "x"}}));
  EXPECT_EQ(VoiceTrigger::match_prefix(words, "anything", 3), (Result{{3, "anything"}}));
  // Empty text with nothing matched is no match at all, not a match of zero words.
  EXPECT_EQ(VoiceTrigger::match_prefix(words, "", 0), Result{});
  EXPECT_EQ(VoiceTrigger::match_prefix(words, "remindme to", 0), Result{});
  // Only the punctuation run right after the trigger is dropped.
  EXPECT_EQ(VoiceTrigger::match_prefix(words, "remind me to ?! x", 0), (Result{{3, "?! x"}}));
}

TEST(VoiceTrigger, TriggerValidation) {
  struct Case {
    std::string trigger;
    std::string error;  // empty: accepted
  };
  // "-" and "&" stand as words without a letter or digit, which is refused, while the apostrophe
  // in "Don't" and the colon after "forget" are fine. U+2028 and U+2029 break lines but are not
  // control characters, hence the different sentence from tab and newline. The limit of 128 bytes
  // is inclusive.
  const std::vector<Case> cases = {
      {"Remind me to", ""},
      {"Don't forget:", ""},
      {"Note 2", ""},
      {"", std::string(kSingleLine)},
      {"!!!", std::string(kSingleLine)},
      {"Hey - you", std::string(kSingleLine)},
      {"Hey & you", std::string(kSingleLine)},
      {"Remind\u2028me", std::string(kSingleLine)},
      {"Remind\u2029me", std::string(kSingleLine)},
      {"Remind\tme", "Text contains an unsupported control character."},
      {"Remind\nme", "Text contains an unsupported control character."},
      {std::string(128, 'a'), ""},
      {std::string(129, 'a'), "Text must be at most 128 bytes."},
  };
  for (const auto& c : cases) {
    const auto checked = voice::validate_trigger(c.trigger);
    EXPECT_EQ(checked ? "" : checked.error(), c.error) << c.trigger;
    // create() must agree with validate_trigger() on each phrase, down to the sentence.
    const auto made = VoiceTrigger::create(c.trigger);
    EXPECT_EQ(made ? "" : made.error(), c.error) << c.trigger;
  }
  // Stored words lose case and outer punctuation but keep the apostrophe inside.
  EXPECT_EQ(make_trigger("Don't forget:").words(), (std::vector<std::string>{"don't", "forget"}));
}

// ---- Settings ----

TEST(VoiceSettings, DefaultsAndLimits) {
  const VoiceSettings defaults;
  EXPECT_FALSE(defaults.enabled);
  EXPECT_EQ(defaults.trigger, "Remind me to");
  EXPECT_EQ(defaults.pause_ms, 1800u);
  EXPECT_EQ(defaults.voice_threshold, 0.01f);
  EXPECT_TRUE(defaults.validate());

  const std::string pause = "The quiet interval must be between 500 and 5000 milliseconds.";
  const std::string threshold = "The voice threshold must be between 0.001 and 0.2.";
  struct Case {
    uint32_t pause_ms;
    float voice_threshold;
    std::string error;
  };
  // Both ranges include their ends. NaN needs its own case because its comparisons are false, so a
  // test for "too low or too high" would let it through.
  const std::vector<Case> cases = {
      {500, 0.01f, ""},
      {5000, 0.01f, ""},
      {499, 0.01f, pause},
      {5001, 0.01f, pause},
      {1800, 0.001f, ""},
      {1800, 0.2f, ""},
      {1800, 0.0009f, threshold},
      {1800, 0.2001f, threshold},
      {1800, std::numeric_limits<float>::quiet_NaN(), threshold},
      {1800, std::numeric_limits<float>::infinity(), threshold},
      {1800, -std::numeric_limits<float>::infinity(), threshold},
      // The interval is checked before the threshold.
      {0, std::numeric_limits<float>::quiet_NaN(), pause},
  };
  for (const auto& c : cases) {
    VoiceSettings settings;
    settings.pause_ms = c.pause_ms;
    settings.voice_threshold = c.voice_threshold;
    const auto checked = settings.validate();
    EXPECT_EQ(checked ? "" : checked.error(), c.error) << c.pause_ms << " " << c.voice_threshold;
  }

  // The trigger comes first.
  VoiceSettings settings;
  settings.trigger = "!!!";
  settings.pause_ms = 1;
  // The phrase and the interval are both wrong here, and the phrase's sentence is the one
  // returned.
  EXPECT_EQ(settings.validate().error(), kSingleLine);
}

TEST(VoiceSettings, WritesShortestThreshold) {
  const VoiceSettings defaults;
  EXPECT_EQ(defaults.to_json_text(),
            R"({"enabled":false,"trigger":"Remind me to","pause_ms":1800,"voice_threshold":0.01})");
  // The text writer keeps the order enabled, trigger, pause_ms, voice_threshold, while the JSON
  // value dumps its keys alphabetically. Both must print 0.01 and not the longer digits of the
  // float widened to double.
  EXPECT_EQ(json::dump(defaults.to_json()),
            R"({"enabled":false,"pause_ms":1800,"trigger":"Remind me to","voice_threshold":0.01})");

  // Writing must lose nothing, so the floats are compared exactly. 1e-7f lies below the accepted
  // threshold range and still makes the trip, as neither writer nor reader applies the limits.
  for (const float value : {0.001f, 0.2f, 0.0123f, 0.1f, 1e-7f, 0.15f}) {
    VoiceSettings settings;
    settings.voice_threshold = value;
    const auto back = VoiceSettings::from_json_text(settings.to_json_text());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->voice_threshold, value);
    const auto from_value = VoiceSettings::from_json(settings.to_json());
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, settings);
  }
  VoiceSettings settings;
  settings.voice_threshold = 0.2f;
  settings.trigger = "Say \"go\"";
  settings.enabled = true;
  EXPECT_EQ(settings.to_json_text(),
            R"({"enabled":true,"trigger":"Say \"go\"","pause_ms":1800,"voice_threshold":0.2})");
}

TEST(VoiceSettings, ReaderAcceptsObjectAndArrayForms) {
  const VoiceSettings expected{true, "Hey you", 900, 0.05f};
  // Keys may come in any order and unknown ones are skipped, nested values included. The array
  // form has no names, so position decides the field.
  for (const std::string_view text : {
           R"({"voice_threshold":0.05,"pause_ms":900,"trigger":"Hey you","enabled":true})",
           R"({"enabled":true,"trigger":"Hey you","pause_ms":900,"voice_threshold":0.05,"extra":[1,{"a":2}]})",
           R"([true,"Hey you",900,0.05])",
       }) {
    const auto read = VoiceSettings::from_json_text(text);
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(*read, expected) << text;
  }
  // The reader does not validate.
  const auto loose = VoiceSettings::from_json_text(
      R"({"enabled":false,"trigger":"","pause_ms":0,"voice_threshold":5})");
  ASSERT_TRUE(loose) << loose.error();
  EXPECT_EQ(loose->voice_threshold, 5.0f);
  // Trigger, interval and threshold are all out of bounds here, so code that reads settings has to
  // call validate() itself.
  EXPECT_FALSE(loose->validate());
}

TEST(VoiceSettings, ReaderRefusals) {
  // Covers a missing key, a repeated key, numbers that do not fit uint32_t, wrong types without
  // coercion, a short array, a bare string and text after the object. 4294967296 is 2^32, one past
  // the largest value.
  const std::vector<std::string_view> refused = {
      R"({"enabled":false,"trigger":"Remind me to","voice_threshold":0.01})",
      R"({"enabled":false,"trigger":"a","trigger":"b","pause_ms":1800,"voice_threshold":0.01})",
      R"({"enabled":false,"trigger":"Remind me to","pause_ms":1800.5,"voice_threshold":0.01})",
      R"({"enabled":false,"trigger":"Remind me to","pause_ms":-1,"voice_threshold":0.01})",
      R"({"enabled":false,"trigger":"Remind me to","pause_ms":4294967296,"voice_threshold":0.01})",
      R"({"enabled":0,"trigger":"Remind me to","pause_ms":1800,"voice_threshold":0.01})",
      R"({"enabled":false,"trigger":null,"pause_ms":1800,"voice_threshold":0.01})",
      R"({"enabled":false,"trigger":"x","pause_ms":1800,"voice_threshold":"0.01"})",
      R"([false,"Remind me to",1800])",
      R"("settings")",
      R"({"enabled":false,"trigger":"x","pause_ms":1800,"voice_threshold":0.01} x)",
  };
  for (const auto text : refused) {
    EXPECT_FALSE(VoiceSettings::from_json_text(text)) << text;
  }
  // Relies on the first entry above being the one without pause_ms; keep it in front.
  const auto missing = VoiceSettings::from_json_text(refused[0]);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("pause_ms"), std::string::npos) << missing.error();
  const auto wrong = VoiceSettings::from_json_text(R"("settings")");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("struct VoiceSettings"), std::string::npos) << wrong.error();

  const auto max = VoiceSettings::from_json_text(
      R"({"enabled":false,"trigger":"x","pause_ms":4294967295,"voice_threshold":0.01})");
  ASSERT_TRUE(max) << max.error();
  // The largest uint32_t is read intact although validate() would refuse it, being above 5000.
  EXPECT_EQ(max->pause_ms, 4294967295u);
}

}  // namespace
}  // namespace orvel
