// The native request reader: which objects it takes and what it reads.
#include "runtime/native_command.h"

#include <gtest/gtest.h>

namespace orvel::runtime {
namespace {

// The three numbers differ, so ReadsTheFields would notice two of them swapped: expected_due 60,
// sequence 2 and at 120 must each come back in their own place.
constexpr std::string_view kReminder =
    R"({"task_id":"t","expected_due":60,"sequence":2,"at":120,"title":"T","body":"B"})";

// Puts kReminder in place of the first capital R, so no other capital R may stand before the
// placeholder. In a text without one, find gives npos and replace throws std::out_of_range.
std::string with_reminder(std::string_view text) {
  std::string out(text);
  out.replace(out.find("R"), 1, kReminder);
  return out;
}

TEST(NativeCommandReader, TakesTheNineOpsAndRefusesWhatIsNotExactlyOne) {
  // An unknown member is let through ("anything", or text on voice_reset), while a repeated op,
  // trailing text or a since on wait_change refuses the request. after_revision may be
  // 18446744073709551615, the largest unsigned 64-bit value, but 1e2 is refused although it equals
  // 100: the number has to be written as an integer.
  struct Case {
    std::string text;
    int index;  // -1: not a native request
  } cases[] = {
      {R"({"op":"runtime_start"})", 0},
      {R"({"anything":[1],"op":"runtime_stop"})", 1},
      {R"({"op":"native_state"})", 2},
      {with_reminder(R"({"notification_exclusions":[{"list_id":"l","reminder":R}],"op":"native_state"})"), 2},
      {with_reminder(R"({"op":"native_state","notification_exclusions":[{"list_id":"l","reminder":R,"x":1}]})"), -1},
      {R"({"op":"native_state","notification_exclusions":null})", -1},
      {R"({"op":"wait_change","after_revision":18446744073709551615,"timeout_ms":1})", 3},
      {R"({"op":"wait_change","after_revision":1,"timeout_ms":1,"since":{}})", -1},
      {R"({"op":"wait_change","after_revision":1,"timeout_ms":1,"cursor":{}})", 3},
      {R"({"op":"native_state","cursor":null})", 2},
      {R"({"op":"wait_change","timeout_ms":1})", -1},
      {R"({"op":"wait_change","after_revision":1e2,"timeout_ms":1})", -1},
      {R"({"op":"sync","cursor":{"heads":[]}})", 4},
      {R"({"op":"feedback","report":null})", 5},
      {R"({"op":"feedback"})", -1},
      {with_reminder(R"({"op":"notification","list_id":"l","reminder":R,"action":"complete"})"), 6},
      {with_reminder(R"({"op":"notification","list_id":"l","reminder":R,"action":"snooze"})"), -1},
      {with_reminder(R"({"op":"notification","list_id":1,"reminder":R,"action":"dismiss"})"), -1},
      {R"({"op":"voice_transcript","text":"x","elapsed_ms":0})", 7},
      {R"({"op":"voice_transcript","text":"x","elapsed_ms":0,"timezone":5})", -1},
      {R"({"op":"voice_reset","text":1})", 8},
      {R"({"op":"Runtime_start"})", -1},
      {R"({"op":"runtime_start","op":"runtime_start"})", -1},
      {R"({"op":["runtime_start"]})", -1},
      {R"(["runtime_start"])", -1},
      {R"({"op":"runtime_start"} x)", -1},
      {R"({"op":"snapshot"})", -1},
  };
  for (const auto& c : cases) {
    auto read = NativeCommand::parse(c.text);
    // index() is the position of the alternative in the op variant, so reordering that variant
    // means renumbering this table. 0 is a valid position, which is why a refusal is mapped to -1.
    EXPECT_EQ(read ? static_cast<int>(read->op.index()) : -1, c.index) << c.text;
  }
}

TEST(NativeCommandReader, ReadsTheFields) {
  // With op as the last member, this also checks that the fields are found whatever order they are
  // written in.
  auto wait = NativeCommand::parse(R"({"timeout_ms":250,"after_revision":7,"op":"wait_change"})");
  ASSERT_TRUE(wait);
  auto& w = std::get<NativeCommand::WaitChange>(wait->op);
  EXPECT_EQ(w.after_revision, 7u);
  EXPECT_EQ(w.timeout_ms, 250u);
  EXPECT_EQ(w.cursor, std::nullopt);

  // The cursor of the snapshot the caller holds; one that cannot be read
  // (a negative revision here) asks for the whole snapshot.
  struct CursorCase {
    const char* cursor;
    bool read;
  } cursors[] = {
      {R"({"revision":3,"environment":"local","heads":{"l":["ab"]}})", true},
      {R"({"revision":-3,"environment":"local","heads":{"l":["ab"]}})", false},
      {R"({"revision":3,"environment":"local"})", false},
  };
  for (const auto& c : cursors) {
    for (std::string op : {"wait_change", "native_state"}) {
      // The extra members suit wait_change; for native_state the next line replaces the whole
      // text, so both requests carry the same cursor.
      std::string text = R"({"op":")" + op + R"(","after_revision":1,"timeout_ms":1,"cursor":)" + c.cursor + "}";
      if (op == "native_state") text = R"({"op":"native_state","cursor":)" + std::string(c.cursor) + "}";
      auto read = NativeCommand::parse(text);
      // The request has to be taken even when its cursor cannot be read. The loss shows only as an
      // empty optional below.
      ASSERT_TRUE(read) << text;
      // Refers into read, which lives until the end of this pass. The presence check that follows
      // must stay an ASSERT, because the expectations after it dereference the optional.
      const auto& cursor = op == "wait_change" ? std::get<NativeCommand::WaitChange>(read->op).cursor
                                               : std::get<NativeCommand::NativeState>(read->op).cursor;
      ASSERT_EQ(cursor.has_value(), c.read) << text;
      if (c.read) {
        EXPECT_EQ(cursor->revision, 3u);
        EXPECT_EQ(cursor->environment, Environment::local);
        EXPECT_EQ(cursor->heads, (std::map<std::string, std::vector<std::string>>{{"l", {"ab"}}}));
      }
    }
  }

  auto note = NativeCommand::parse(with_reminder(R"({"op":"notification","list_id":"l","reminder":R,"action":"dismiss"})"));
  ASSERT_TRUE(note);
  auto& n = std::get<NativeCommand::Notification>(note->op);
  EXPECT_EQ(n.list_id, "l");
  EXPECT_EQ(n.reminder, (Reminder{"t", 60, 2, 120, "T", "B"}));
  EXPECT_EQ(n.action, NotificationAction::dismiss);

  // Here reminder stands before list_id, the reverse of the order in the table above, and the
  // exclusion must come out the same.
  auto state = NativeCommand::parse(
      with_reminder(R"({"op":"native_state","notification_exclusions":[{"reminder":R,"list_id":"l"}]})"));
  ASSERT_TRUE(state);
  EXPECT_EQ(std::get<NativeCommand::NativeState>(state->op).exclusions,
            (std::vector<NotificationExclusion>{{"l", {"t", 60, 2, 120, "T", "B"}}}));

  auto voice = NativeCommand::parse(R"({"op":"voice_transcript","text":"hi","elapsed_ms":9,"timezone":"UTC"})");
  ASSERT_TRUE(voice);
  auto& v = std::get<NativeCommand::VoiceTranscript>(voice->op);
  EXPECT_EQ(v.text, "hi");
  EXPECT_EQ(v.elapsed_ms, 9u);
  EXPECT_EQ(v.timezone, "UTC");
}

}  // namespace
}  // namespace orvel::runtime
