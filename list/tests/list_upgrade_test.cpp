/*
 * Builds saved lists that hold older task schedules or draft fields and checks what loading makes
 * of them: upgraded, left alone or refused. The tests write raw fields through the crdt layer,
 * save them to bytes, hand the bytes to a Document entry point, and read back either the stored
 * values or the refusal. A document from saved() holds one change, so a count of 2 afterwards
 * means the upgrade added one, and 1 means it wrote nothing. Refusals are compared word for word,
 * except one whose ending belongs to the decoder, so rewording a message means editing the
 * expectations here as well.
 */
#include <gtest/gtest.h>

#include "list/list_document.h"
#include "list/tests/list_test_support.h"
#include "list/wire.h"

namespace orvel::document {
namespace {

using list_testing::kListId;
using Fields = std::vector<std::pair<std::string, crdt::ScalarValue>>;

// This is 20454 times 86400 seconds, a whole number of days, so subtracting 86400 further down
// lands on the same time one day earlier.
constexpr std::int64_t kDue = 1767225600;
constexpr std::string_view kFrame = "Cannot upgrade the saved task document: ";
constexpr std::string_view kFrameEnd = " The original saved data is unchanged.";

// Comparing the reason together with both halves of the frame also catches a refusal that lost its
// prefix or its closing sentence.
std::string framed(std::string_view reason) {
  return std::string(kFrame) + std::string(reason) + std::string(kFrameEnd);
}

// An older schedule text; `extra` is spliced in before the closing brace.
std::string older(std::string_view extra = "", std::int64_t base = 0) {
  // The text is written by hand instead of through json(), which keeps its shape independent of
  // the current encoder. An `extra` has to bring its own leading comma, because it lands right
  // after the number of sequence_base.
  return "{\"due_at\":" + std::to_string(kDue) + ",\"timezone\":\"Europe/London\",\"repeat\":\"daily\",\"anchor_due\":" +
         std::to_string(kDue) + ",\"sequence_base\":" + std::to_string(base) + std::string(extra) + "}";
}

// Going through json() gives the encoder's own field order and spelling, so expected and stored
// schedules can be compared as plain strings. Due time, zone, repeat and anchor equal those in
// older(), since the upgrade has to carry them over unchanged.
std::string current(AlarmMode alarm, std::uint32_t base) {
  return json(Schedule{.due_at = kDue, .timezone = "Europe/London", .repeat = Repeat::daily, .anchor_due = kDue,
                       .recurrence_due = std::nullopt, .sequence_base = base, .alarm = alarm});
}

// The schedule goes in as a raw value and is not parsed here, so a test can store older text,
// malformed text or a bare {}.
Fields task_fields(crdt::ScalarValue schedule) {
  return {{"title", std::string("Milk")},
          {"description", std::string()},
          {"schedule", std::move(schedule)},
          {"created_at", std::int64_t{1767200000}}};
}

Fields draft_fields(Fields extra) {
  Fields out = {{"draft:title", std::string("Draft")}, {"draft:description", std::string()},
                {"draft:transcript", std::string()},   {"draft:due", std::string()},
                {"draft:repeat", std::string("none")}, {"draft:manualDue", false}};
  // The extra fields follow the plain draft fields, none of which touch the alarm, so each case
  // decides alone which reminder fields exist.
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// A saved list with one series object per entry of `objects`.
crdt::Bytes saved(const std::vector<std::pair<std::string, Fields>>& objects) {
  crdt::Document doc;
  // All objects go into one transaction. Committing once per object would raise the change counts
  // that the tests compare with 1 and 2.
  auto tx = doc.transaction();
  EXPECT_TRUE(tx.put(crdt::kRoot, kListIdKey, std::string(kListId)).has_value());
  for (const auto& [id, fields] : objects) {
    auto obj = tx.put_object(crdt::kRoot, id, crdt::ObjType::map).value();
    for (const auto& [key, value] : fields) EXPECT_TRUE(tx.put(obj, key, value).has_value()) << key;
  }
  tx.commit();
  return doc.save();
}

// Reads the stored value below the level of the task decoder. A missing or conflicting key comes
// back as a text such as "<0 values>" or "<2 values>", so a comparison fails with a readable
// message, and a test can also expect absence.
std::string text_at(const Document& doc, std::string_view id, std::string_view key) {
  auto obj = root_object(doc.crdt(), id).value().value();
  auto all = doc.crdt().get_all(obj, key);
  if (all.size() != 1) return "<" + std::to_string(all.size()) + " values>";
  const std::string* text = text_of(all[0].value);
  return text ? *text : "<not text>";
}

// Starts with a comma because it is spliced in by older(). Both times lie 60 seconds after the due
// time, so this deadline is later than the due time and passes the range check that the "deadline
// before due" case fails.
const std::string kDeadline =
    ",\"deadline_at\":" + std::to_string(kDue + 60) + ",\"anchor_deadline\":" + std::to_string(kDue + 60);

struct ScheduleCase {
  const char* name;
  std::string schedule;
  // Passed to import_saved as its second argument. The same schedule can be upgraded with true and
  // refused with false, as the first two cases show.
  bool version2;
  std::string expected;  // the new schedule, or the refusal inside the frame
};

TEST(ListUpgrade, OlderTaskSchedules) {
  // A base of 0 becomes 1032, and the last two cases pin the upper end: 4294966263 + 1032 =
  // 4294967295, the largest unsigned 32-bit value, is accepted, while a base one higher is
  // refused. The older words strong and regular both turn into on, and off stays off. Words are
  // matched with their case, so Strong is refused.
  const ScheduleCase cases[] = {
      {"deadline, no escalate, no alarm, version 2", older(kDeadline), true, current(AlarmMode::on, 1032)},
      {"deadline, no escalate, no alarm, version 3", older(kDeadline), false,
       "Legacy escalation requires a version 2 workspace import."},
      {"escalate false, version 2", older(",\"escalate\":false"), true, current(AlarmMode::on, 1032)},
      {"escalate false, version 3", older(",\"escalate\":false"), false,
       "Mixed alarm and escalation fields need recovery before upgrading."},
      {"escalate and alarm", older(",\"escalate\":true,\"alarm\":\"strong\""), true,
       "Mixed alarm and escalation fields need recovery before upgrading."},
      {"alarm off", older(",\"alarm\":\"off\"" + kDeadline), false, current(AlarmMode::off, 1032)},
      {"alarm strong", older(",\"alarm\":\"strong\""), false, current(AlarmMode::on, 1032)},
      {"alarm regular", older(",\"alarm\":\"regular\""), true, current(AlarmMode::on, 1032)},
      {"alarm on", older(",\"alarm\":\"on\"" + kDeadline), false, "Invalid legacy reminder choice."},
      {"alarm Strong", older(",\"alarm\":\"Strong\""), false, "Invalid legacy reminder choice."},
      {"deadline without anchor", older(",\"alarm\":\"off\",\"deadline_at\":" + std::to_string(kDue)), false,
       "Invalid legacy deadline."},
      {"deadline before due",
       older(",\"alarm\":\"off\",\"deadline_at\":" + std::to_string(kDue - 1) + ",\"anchor_deadline\":" +
             std::to_string(kDue)),
       false, "Invalid legacy deadline."},
      {"deadline at due, dropped",
       older(",\"alarm\":\"off\",\"deadline_at\":" + std::to_string(kDue) + ",\"anchor_deadline\":" +
             std::to_string(kDue)),
       false, current(AlarmMode::off, 1032)},
      {"largest base", older(",\"alarm\":\"regular\"", 4294966263), false, current(AlarmMode::on, 4294967295)},
      {"base past the limit", older(",\"alarm\":\"regular\"", 4294966264), false,
       "This task has reached its notification sequence limit."},
  };
  for (const auto& c : cases) {
    const crdt::Bytes bytes = saved({{"a1", task_fields(c.schedule)}});
    // The copy is taken before the import so that the comparison after it can show that the
    // caller's bytes were left as they were, on success and on refusal alike.
    const crdt::Bytes copy = bytes;
    auto doc = Document::import_saved(bytes, c.version2);
    EXPECT_EQ(bytes, copy);
    // An expected schedule is JSON and begins with a brace, which no refusal reason does, so the
    // first character tells the two kinds of case apart.
    if (c.expected.starts_with("{")) {
      ASSERT_TRUE(doc.has_value()) << c.name << ": " << doc.error();
      EXPECT_EQ(text_at(*doc, "a1", "schedule"), c.expected) << c.name;
      // The second change is the upgrade itself, so a schedule rewrite must be committed as a
      // single change.
      EXPECT_EQ(doc->crdt().change_count(), 2u) << c.name;
    } else {
      ASSERT_FALSE(doc.has_value()) << c.name;
      EXPECT_EQ(list_testing::refusal(doc), framed(c.expected)) << c.name;
    }
  }
}

// The new base has to take earlier numbering into account. Here the stored base 5 and the epoch 7
// add up to 12, the larger receipt sequence is 12 as well, and the expected base is 1032 + 12 =
// 1044.
TEST(ListUpgrade, NewBaseCountsEpochAndDeliveries) {
  Fields fields = task_fields(older(",\"alarm\":\"strong\"", 5));
  fields.push_back({"notification_epoch", std::uint64_t{7}});
  fields.push_back({"d:" + std::to_string(kDue), json(Receipt{.sequence = 3, .at = kDue})});
  // This receipt is for the day before yet has the higher sequence, so the largest sequence is not
  // the one with the latest time.
  fields.push_back({"d:" + std::to_string(kDue - 86400), json(Receipt{.sequence = 12, .at = kDue - 86400})});
  auto doc = Document::load_saved(saved({{"a1", fields}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(text_at(*doc, "a1", "schedule"), current(AlarmMode::on, 1044));
}

TEST(ListUpgrade, DeletedTasksKeepTheOlderText) {
  const std::string text = older(",\"alarm\":\"strong\"");
  Fields deleted_task = task_fields(text);
  // The key marks the task as deleted; the 32 and 64 characters are filler of fixed length.
  deleted_task.push_back({"deleted:" + std::string(32, 'a'), std::string(64, 'b')});
  auto doc = Document::load_saved(saved({{"a1", deleted_task}, {"b2", task_fields(text)}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(text_at(*doc, "a1", "legacy_schedule"), text);
  // The live task has no legacy_schedule key, which shows that the older text is kept for the
  // deleted one and not for both.
  EXPECT_EQ(text_at(*doc, "b2", "legacy_schedule"), "<0 values>");
}

TEST(ListUpgrade, ConcurrentOlderSchedules) {
  // Makes a real conflict: both sides start from the same saved task, each overwrites the schedule
  // without seeing the other's write, and the merge keeps both values under one key.
  auto with_two = [](const std::string& a, const std::string& b) {
    crdt::Document doc = crdt::Document::load(saved({{"a1", task_fields(std::string("{}"))}})).value();
    crdt::Document other = doc;
    // The copy needs an actor of its own so that the two writes count as coming from different
    // sides.
    EXPECT_TRUE(other.set_actor({9, 9}).has_value());
    // The object id is looked up once and used on both sides, which works because the task was
    // created before the copy was made.
    auto obj = root_object(doc, "a1").value().value();
    for (auto* side : {&doc, &other}) {
      auto tx = side->transaction();
      EXPECT_TRUE(tx.put(obj, "schedule", side == &doc ? a : b).has_value());
      tx.commit();
    }
    EXPECT_TRUE(doc.merge(other).has_value());
    // Guards the setup: if the merge left one value, the tests below would no longer cover
    // conflicts.
    EXPECT_EQ(doc.get_all(obj, "schedule").size(), 2u);
    return doc.save();
  };
  const std::string strong = older(",\"alarm\":\"strong\"");
  auto same = Document::load_saved(with_two(strong, strong));
  ASSERT_TRUE(same.has_value()) << same.error();
  // Two equal texts are no real disagreement. The upgrade replaces them with one value, otherwise
  // text_at would return "<2 values>".
  EXPECT_EQ(text_at(*same, "a1", "schedule"), current(AlarmMode::on, 1032));
  // The texts differ in sequence_base alone, 0 against 7, and that is enough for a refusal.
  auto differ = Document::load_saved(with_two(strong, older(",\"alarm\":\"strong\"", 7)));
  ASSERT_FALSE(differ.has_value());
  EXPECT_EQ(list_testing::refusal(differ), framed("Conflicting legacy task schedules need recovery before upgrading."));
}

// One draft to import, with either the keys to look up afterwards or the refusal. A non-empty
// `error` decides which of the two is checked.
struct DraftCase {
  const char* name;
  Fields fields;
  bool version2;
  // Expected keys after the upgrade, or empty with `error` set.
  std::vector<std::pair<std::string, std::string>> after;
  std::string error;
};

// Turns the state of a draft key into one word, so that absence, conflict, booleans and text fit
// in the same expectation table. The boolean is tried before the text because draft flags are
// stored as real booleans.
std::string show(const Document& doc, std::string_view key) {
  auto obj = root_object(doc.crdt(), "d1").value().value();
  auto all = doc.crdt().get_all(obj, key);
  if (all.empty()) return "absent";
  if (all.size() > 1) return "conflict";
  if (auto b = bool_of(all[0].value)) return *b ? "true" : "false";
  const std::string* text = text_of(all[0].value);
  return text ? *text : "other";
}

TEST(ListUpgrade, OlderDraftFields) {
  const Fields era = {{"draft:escalate", true}, {"draft:deadline", std::string("2026-01-01")}};
  // Takes the base by value, so `era` itself stays unchanged from case to case.
  auto with = [](Fields base, Fields more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  // With no manual flags at all, the upgraded flags come out true. When they are present,
  // manualAlarm is true if manualEscalate or manualDeadline was: false and true give true, false
  // and false give false. A partial set of flags is refused instead of being filled in.
  const DraftCase cases[] = {
      {"deadline only", {{"draft:alarm", std::string("on")}, {"draft:deadline", std::string("x")}}, false,
       {{"draft:deadline", "absent"}, {"draft:alarm", "on"}}, ""},
      {"older alarm word", {{"draft:alarm", std::string("regular")}}, false, {{"draft:alarm", "on"}}, ""},
      {"escalation era, no manual flags", era, true,
       {{"draft:alarm", "on"},
        {"draft:manualAlarm", "true"},
        {"draft:manualDescription", "true"},
        {"draft:manualRepeat", "true"},
        {"draft:escalate", "absent"},
        {"draft:deadline", "absent"}},
       ""},
      {"manual escalate false with deadline and manual deadline",
       with(era, {{"draft:manualEscalate", false}, {"draft:manualDescription", false}, {"draft:manualRepeat", false},
                  {"draft:manualDeadline", true}}),
       true, {{"draft:manualAlarm", "true"}, {"draft:manualEscalate", "absent"}, {"draft:manualDescription", "false"}},
       ""},
      {"manual escalate false, manual deadline false",
       with(era, {{"draft:manualEscalate", false}, {"draft:manualDescription", false}, {"draft:manualRepeat", false},
                  {"draft:manualDeadline", false}}),
       true, {{"draft:manualAlarm", "false"}, {"draft:manualDeadline", "absent"}}, ""},
      {"escalation era in version 3", era, false, {}, "Legacy escalation requires a version 2 workspace import."},
      {"manual escalate without escalate", {{"draft:alarm", std::string("on")}, {"draft:manualEscalate", true}}, false,
       {}, "Legacy draft choices are missing their escalation field."},
      {"incomplete manual flags", with(era, {{"draft:manualEscalate", true}, {"draft:manualDescription", true}}), true,
       {}, "Incomplete legacy draft choices need recovery before upgrading."},
      {"escalate as text", {{"draft:escalate", std::string("yes")}}, true, {}, "Invalid legacy escalation choice."},
      {"no deadline", {{"draft:escalate", true}}, true, {},
       "Missing or conflicting legacy draft deadlines need recovery before upgrading."},
      {"numeric deadline", {{"draft:escalate", true}, {"draft:deadline", std::int64_t{5}}}, true, {},
       "Invalid legacy draft deadline."},
      {"escalation era with a current alarm", with(era, {{"draft:alarm", std::string("on")}}), true, {},
       "Mixed legacy escalation and current alarm fields need recovery before upgrading."},
  };
  for (const auto& c : cases) {
    auto doc = Document::import_saved(saved({{"d1", draft_fields(c.fields)}}), c.version2);
    // A refused import has no document to look into, so the loop moves on before the checks that
    // dereference it.
    if (!c.error.empty()) {
      ASSERT_FALSE(doc.has_value()) << c.name;
      EXPECT_EQ(list_testing::refusal(doc), framed(c.error)) << c.name;
      continue;
    }
    ASSERT_TRUE(doc.has_value()) << c.name << ": " << doc.error();
    EXPECT_EQ(doc->crdt().change_count(), 2u) << c.name;
    for (const auto& [key, value] : c.after) EXPECT_EQ(show(*doc, key), value) << c.name << " " << key;
  }
}

TEST(ListUpgrade, CurrentDataAndWholeDocumentChecks) {
  // Already current: no new change, and the same as a plain load.
  const crdt::Bytes fresh = saved({{"a1", task_fields(current(AlarmMode::on, 0))}});
  auto upgraded = Document::load_saved(fresh);
  ASSERT_TRUE(upgraded.has_value()) << upgraded.error();
  // Comparing the saved bytes is stricter than comparing fields, since a rewrite with equal values
  // would still alter the history.
  EXPECT_EQ(upgraded->save(), Document::load(fresh).value().save());
  EXPECT_EQ(upgraded->crdt().change_count(), 1u);
  // A schedule without an alarm word already reads as a current one.
  auto plain = Document::load_saved(saved({{"a1", task_fields(older())}}));
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->crdt().change_count(), 1u);

  // Escalation era next to a current schedule, in different tasks.
  const crdt::Bytes mixed = saved({{"a1", task_fields(current(AlarmMode::on, 0))}, {"b2", task_fields(older(kDeadline))}});
  // Each task would be acceptable by itself. The refusal comes from the two eras meeting in one
  // document, so this check cannot be made task by task.
  EXPECT_EQ(list_testing::refusal(Document::import_workspace_v2(mixed)),
            framed("Mixed legacy escalation and current alarm fields need recovery before upgrading."));

  // An older schedule with a key twice is the decoder's refusal.
  auto twice = Document::load_saved(saved({{"a1", task_fields(older(",\"alarm\":\"off\",\"alarm\":\"off\""))}}));
  ASSERT_FALSE(twice.has_value());
  // Only the beginning is compared, because the rest of the sentence comes from the decoder.
  EXPECT_TRUE(twice.error().starts_with(std::string(kFrame) + "Invalid task field: ")) << twice.error();

  // The pre-check's sentence is not framed.
  crdt::Document big = crdt::Document::load(fresh).value();
  {
    // The inner block ends the transaction's lifetime before the document is saved.
    auto tx = big.transaction();
    // The long run of equal characters gives save(true) a column worth deflating, which the
    // expected refusal depends on.
    ASSERT_TRUE(tx.put(crdt::kRoot, "pad", std::string(600, 'x')).has_value());
    tx.commit();
  }
  EXPECT_EQ(list_testing::refusal(Document::load_saved(big.save(true))), wire::kCompressedColumns);
}

}  // namespace
}  // namespace orvel::document
