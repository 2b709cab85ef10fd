/*
 * Pins down the text checks, JSON readers and JSON writers of the record types: the exact text
 * written, the exact error messages and the defaults for absent keys. Most tests send text through
 * parse, or a value tree made by js through from_json, and compare the outcome. Errors from parse
 * carry a line and column, those from a value tree do not. The to_json writers keep a fixed key
 * order, while a dumped to_value comes out sorted by key. Builders such as good_draft and
 * full_task give a sound record that a case then changes.
 */
#include "records/records.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

using json::Value;

// A text that does not parse fails the test but still yields a default Value, so the caller goes
// on. EXPECT is used because a failing ASSERT returns without a value, which does not compile in a
// function that returns one.
Value js(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Value());
}

// ---- Text and draft checks ----

TEST(ValidateText, LengthFirstThenControlCharacters) {
  // Length is counted in bytes and checked before content: four \x01 bytes against a limit of 3
  // get the length message, not the control character one.
  struct Case {
    // Owns its bytes together with their length, so a case can hold a NUL: std::string("a\0b", 3)
    // keeps three bytes where a plain C string would end after the a.
    std::string text;
    std::uint64_t max;
    // Lets tab, line feed and carriage return through; the other control characters in the table,
    // U+007F and U+0085 among them, are refused even then.
    bool multiline;
    std::string_view error;  // empty: passes
  } cases[] = {
      {"", 0, false, ""},
      {"abc", 3, false, ""},
      {"abcd", 3, false, "Text must be at most 3 bytes."},
      {"\xC3\xA9", 1, false, "Text must be at most 1 bytes."},  // é is two bytes
      {"\xC3\xA9", 2, false, ""},
      {"\xE2\x82\xAC", 2, false, "Text must be at most 2 bytes."},  // € is three
      {"a\tb", 10, false, "Text contains an unsupported control character."},
      {"a\tb\nc\r", 10, true, ""},
      {"a\x7f", 10, true, "Text contains an unsupported control character."},
      {"a\xC2\x85", 10, true, "Text contains an unsupported control character."},  // U+0085
      {"a\xC2\x85", 10, false, "Text contains an unsupported control character."},
      {std::string("a\0b", 3), 10, true, "Text contains an unsupported control character."},
      {"a\x1b", 10, true, "Text contains an unsupported control character."},
      {"\xC2\xA0\xE2\x80\xA8\xE2\x80\x8B", 10, false, ""},  // U+00A0, U+2028, U+200B
      {"\x01\x01\x01\x01", 3, true, "Text must be at most 3 bytes."},
      {"a\xff", 10, true, "Text must be valid UTF-8."},
      {"\xED\xA0\x80", 10, true, "Text must be valid UTF-8."},  // encoded surrogate
  };
  for (const auto& c : cases) {
    auto r = validate_text(c.text, c.max, c.multiline);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << testing::PrintToString(c.text);
    } else {
      ASSERT_FALSE(r.has_value()) << testing::PrintToString(c.text);
      EXPECT_EQ(r.error(), c.error) << testing::PrintToString(c.text);
    }
  }
}

Draft good_draft() {
  // A draft that passes validate, so that a case's own change is the sole cause of its error. The
  // due time is 2025-01-01T00:00:00Z.
  return Draft{"Buy milk", "", 1735689600, "Europe/London", Repeat::none, AlarmMode::on};
}

TEST(DraftValidate, ChecksInOrderAndReportsTheFirstFailure) {
  // Title and due time are both checked before the zone, as the cases with two faults show. A due
  // time may run from 0 to 7258118399, the last second of 2199 in UTC, and both ends pass.
  struct Case {
    const char* label;
    void (*change)(Draft&);
    std::string_view error;
  } cases[] = {
      {"valid", [](Draft&) {}, ""},
      {"three spaces", [](Draft& d) { d.title = "   "; }, "Enter a task title."},
      {"ideographic space", [](Draft& d) { d.title = "\xE3\x80\x80"; }, "Enter a task title."},
      {"empty title", [](Draft& d) { d.title = ""; }, "Enter a task title."},
      {"line break in title", [](Draft& d) { d.title = "two\nlines"; }, ""},
      {"tab only", [](Draft& d) { d.title = "\t\r\n"; }, "Enter a task title."},
      {"512-byte title", [](Draft& d) { d.title = std::string(512, 'x'); }, ""},
      {"513-byte title", [](Draft& d) { d.title = std::string(513, 'x'); },
       "Text must be at most 512 bytes."},
      {"control in title before bad zone",
       [](Draft& d) {
         d.title = "a\x01";
         d.timezone = "nowhere";
       },
       "Text contains an unsupported control character."},
      {"8193-byte description", [](Draft& d) { d.description = std::string(8193, 'x'); },
       "Text must be at most 8192 bytes."},
      {"due -1", [](Draft& d) { d.due_at = -1; }, "Choose a date between 1970 and 2199."},
      {"due 7258118400", [](Draft& d) { d.due_at = 7258118400; },
       "Choose a date between 1970 and 2199."},
      {"due 0", [](Draft& d) { d.due_at = 0; }, ""},
      {"due 7258118399", [](Draft& d) { d.due_at = 7258118399; }, ""},
      {"zone in lower case", [](Draft& d) { d.timezone = "europe/london"; },
       "Choose an IANA timezone, such as Europe/London."},
      {"bad due before bad zone",
       [](Draft& d) {
         d.due_at = -5;
         d.timezone = "";
       },
       "Choose a date between 1970 and 2199."},
  };
  for (const auto& c : cases) {
    Draft d = good_draft();
    c.change(d);
    auto r = d.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.label << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.label;
      EXPECT_EQ(r.error(), c.error) << c.label;
    }
  }
}

TEST(DraftJson, ExactCompactTextWithMinimalEscaping) {
  Draft d{"Say \"hi\" \\ \b\t\n\f\r\x01\x1f\x7f \xC3\xA9\xE2\x80\xA8", "", -3, "UTC", Repeat::weekly,
          AlarmMode::off};
  EXPECT_EQ(d.to_json(),
            "{\"title\":\"Say \\\"hi\\\" \\\\ \\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xC3\xA9\xE2\x80\xA8\","
            "\"description\":\"\",\"due_at\":-3,\"timezone\":\"UTC\",\"repeat\":\"weekly\","
            "\"alarm\":\"off\"}");
}

// ---- Enumerations ----

TEST(EnumerationJson, NameOrSingleNullMemberObjectOnly) {
  // A variant is read from its name, or from an object with that name as its sole key and null as
  // the value; both forms give the same result.
  EXPECT_EQ(read_repeat(js(R"("daily")")), Repeat::daily);
  EXPECT_EQ(read_repeat(js(R"({"daily": null})")), Repeat::daily);
  EXPECT_EQ(read_alarm(js(R"({"off":null})")), AlarmMode::off);
  EXPECT_EQ(read_task_status(js(R"("cancelled")")), TaskStatus::cancelled);
  // Names match by exact letter case. The message lists the known variants, with "one of" before a
  // longer list and "or" between two.
  EXPECT_EQ(read_repeat(js(R"("Daily")")).error(),
            "unknown variant `Daily`, expected one of `none`, `hourly`, `daily`, `weekly`, "
            "`monthly`, `yearly`");
  EXPECT_EQ(read_alarm(js(R"({"loud":null})")).error(),
            "unknown variant `loud`, expected `off` or `on`");
  // These cover the ways to miss the rule: a value that is not null, a second key, no key, another
  // JSON type, and an empty name.
  for (std::string_view refused : {R"({"daily": 1})", R"({"daily": null, "weekly": null})", "{}",
                                   R"({"daily": {}})", R"({"daily": "daily"})", "1", "null",
                                   "true", R"(["daily"])", R"("")"}) {
    EXPECT_FALSE(read_repeat(js(refused)).has_value()) << refused;
  }
  EXPECT_EQ(repeat_from_name("monthly"), Repeat::monthly);
  EXPECT_EQ(repeat_from_name("Monthly"), std::nullopt);
  EXPECT_EQ(name(Repeat::yearly), "yearly");
}

// ---- Task ----

Task full_task() {
  // Sets every optional field, nested receipts included, so a writer or reader that drops one
  // breaks the exact text or the comparison. completion_order is 2^64 - 1, which neither a signed
  // 64-bit integer nor a double could carry.
  Task t;
  t.id = "abc_r2";
  t.draft = Draft{"T \"q\"", "d\n", 1735689600, "Europe/London", Repeat::daily, AlarmMode::on};
  t.pinned = true;
  t.completed = true;
  t.cancelled = false;
  t.repeat_advanced = true;
  t.completed_at = 1735690000;
  t.completion_order = 18446744073709551615u;
  t.created_at = -7;
  t.notification = {Receipt{5, 100}, Receipt{5, 200}, 300, 4};
  t.anchor_due = 1735600000;
  t.recurrence_due = 1735650000;
  return t;
}

TEST(TaskJson, WriterIsExactAndReadsBack) {
  Task t = full_task();
  const std::string full =
      R"({"id":"abc_r2","title":"T \"q\"","description":"d\n","due_at":1735689600,)"
      R"("timezone":"Europe/London","repeat":"daily","alarm":"on","pinned":true,"completed":true,)"
      R"("cancelled":false,"repeat_advanced":true,"completed_at":1735690000,)"
      R"("completion_order":18446744073709551615,"created_at":-7,"notification":{"delivered":)"
      R"({"sequence":5,"at":100},"dismissed":{"sequence":5,"at":200},"last_sent":300,)"
      R"("sequence_base":4},"anchor_due":1735600000,"recurrence_due":1735650000})";
  EXPECT_EQ(t.to_json(), full);
  EXPECT_EQ(Task::parse(full), t);

  // With the optionals unset, the keys completed_at, completion_order and anchor_due are still
  // written as null, while recurrence_due is left out altogether; the reader takes both as unset.
  Task bare = t;
  bare.completed_at.reset();
  bare.completion_order.reset();
  bare.notification = {};
  bare.anchor_due.reset();
  bare.recurrence_due.reset();
  const std::string text = bare.to_json();
  EXPECT_NE(text.find(R"("completed_at":null,"completion_order":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("notification":{"delivered":null,"dismissed":null,"last_sent":null,)"
                      R"("sequence_base":0},"anchor_due":null})"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("recurrence_due"), std::string::npos);
  EXPECT_EQ(Task::parse(text), bare);
  EXPECT_EQ(to_json(std::optional<Task>{}), "null");
}

// Left without its closing brace so that minimal_task_with can add members before it. It has no
// alarm, pinned or notification key, which lets the tests see their defaults.
constexpr std::string_view kMinimalTask =
    R"({"id":"a","completed":false,"created_at":1,"title":"t","description":"","due_at":2,)"
    R"("timezone":"UTC","repeat":"none")";

std::string minimal_task_with(std::string_view extra) {
  std::string s(kMinimalTask);
  if (!extra.empty()) s += "," + std::string(extra);
  return s + "}";
}

TEST(TaskJson, DefaultsForOptionalKeys) {
  // A task skips an unknown top-level key, nested content and all, though the notification object
  // inside a task refuses one.
  auto t = Task::parse(minimal_task_with(R"("unknown":{"deep":[1,2]})"));
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->draft.alarm, AlarmMode::on);
  EXPECT_FALSE(t->pinned);
  EXPECT_FALSE(t->cancelled);
  EXPECT_FALSE(t->repeat_advanced);
  EXPECT_EQ(t->notification, NotificationState{});
  EXPECT_EQ(t->recurrence_due, std::nullopt);
  // Null counts as unset for these four keys; for a key with a plain default, such as cancelled,
  // it is an error.
  auto nulls = Task::parse(minimal_task_with(
      R"("completed_at":null,"completion_order":null,"anchor_due":null,"recurrence_due":null)"));
  ASSERT_TRUE(nulls.has_value()) << nulls.error();
  EXPECT_EQ(nulls->completed_at, std::nullopt);
  EXPECT_EQ(nulls->anchor_due, std::nullopt);
}

TEST(TaskJson, RefusesWhatTheReaderMustRefuse) {
  // Missing fields are reported in the record's order, not that of the text: id, completed,
  // created_at, then title. So a text with just id and completed names created_at, though title is
  // missing too.
  struct Case {
    std::string text;
    std::string_view error_start;  // the error begins with this
  } cases[] = {
      {R"({"id":"a","created_at":1,"title":"t","description":"","due_at":2,"timezone":"UTC","repeat":"none"})",
       "missing field `completed`"},
      {"{}", "missing field `id`"},
      {R"({"id":"a","completed":true})", "missing field `created_at`"},
      {R"({"id":"a","completed":true,"created_at":1,"due_at":1})", "missing field `title`"},
      {minimal_task_with(R"("pinned":1)"), "invalid type: integer `1`, expected a boolean"},
      {minimal_task_with(R"("cancelled":null)"), "invalid type: null, expected a boolean"},
      {minimal_task_with(R"("completion_order":-1)"), "invalid value: integer `-1`, expected u64"},
      {minimal_task_with(R"("completed_at":1.0)"), "invalid type: floating point `1.0`"},
      {minimal_task_with(R"("alarm":"ON")"), "unknown variant `ON`"},
      {minimal_task_with(R"("title":"again")"), "duplicate field `title`"},
      {minimal_task_with(R"("notification":{"sequence_base":0,"extra":1})"),
       "unknown field `extra`"},
      {R"(["a"])", "invalid type: sequence, expected struct Task"},
      {minimal_task_with("") + " x", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto t = Task::parse(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_TRUE(t.error().starts_with(c.error_start)) << c.text << "\n  got: " << t.error();
    // The texts in the table are single lines, so the line is 1; the column varies and is left
    // unchecked.
    EXPECT_NE(t.error().find(" at line 1 column "), std::string::npos) << t.error();
  }
  // A nested record's error is placed where it arose, once.
  EXPECT_EQ(Task::parse(minimal_task_with("\n\"notification\":{\"sequence_base\":0,\"delivered\":[1]}"))
                .error(),
            "invalid length 1, expected struct Receipt with 2 elements at line 2 column 49");
  // Over a value tree there is no position.
  EXPECT_EQ(Task::from_json(js("{}")).error(), "missing field `id`");
  auto big = Task::parse(minimal_task_with(R"("completion_order":18446744073709551615)"));
  ASSERT_TRUE(big.has_value()) << big.error();
}

TEST(TaskSameContent, IgnoresOnlyTheNotificationState) {
  Task a = full_task();
  Task b = a;
  b.notification = NotificationState{std::nullopt, std::nullopt, 999, 77};
  EXPECT_TRUE(Task::same_content(a, b));
  EXPECT_FALSE(a == b);

  struct Change {
    const char* label;
    void (*apply)(Task&);
  } changes[] = {
      {"completed_at none vs 0", [](Task& t) { t.completed_at.reset(); }},
      {"zone letter case", [](Task& t) { t.draft.timezone = "europe/london"; }},
      {"alarm", [](Task& t) { t.draft.alarm = AlarmMode::off; }},
      {"recurrence due", [](Task& t) { t.recurrence_due.reset(); }},
      {"created_at", [](Task& t) { t.created_at += 1; }},
      {"repeat advanced", [](Task& t) { t.repeat_advanced = false; }},
  };
  for (const auto& c : changes) {
    Task x = full_task();
    // Set to 0 so that the case that clears completed_at compares unset with 0; with the time from
    // full_task, a comparison that took unset for 0 would go unnoticed.
    x.completed_at = 0;
    Task y = x;
    c.apply(y);
    EXPECT_FALSE(Task::same_content(x, y)) << c.label;
  }
}

// ---- Shared drafts and conflicts ----

constexpr std::string_view kSharedDraft =
    R"({"id":"d1","listId":"0f0e0d0c-0b0a-4908-8706-050403020100","title":"T","description":"",)"
    R"("transcript":"","due":"2025-01-06T09:00","repeat":{"weekly":null},"alarm":"off",)"
    R"("manualDue":true,"manualDescription":false,"manualRepeat":true})";

TEST(SharedDraftJson, StrictReaderAndSortedValue) {
  // The text leaves out manualAlarm, which then reads as false, whereas a missing manualDue is an
  // error further down.
  auto d = SharedDraft::parse(kSharedDraft);
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_FALSE(d->manualAlarm);
  EXPECT_EQ(d->repeat, Repeat::weekly);
  // The keys come out sorted, and the repeat that was given as {"weekly":null} is written back as
  // the plain name "weekly".
  EXPECT_EQ(json::dump(d->to_value()),
            R"({"alarm":"off","description":"","due":"2025-01-06T09:00","id":"d1",)"
            R"("listId":"0f0e0d0c-0b0a-4908-8706-050403020100","manualAlarm":false,)"
            R"("manualDescription":false,"manualDue":true,"manualRepeat":true,"repeat":"weekly",)"
            R"("title":"T","transcript":""})");
  EXPECT_EQ(SharedDraft::from_json(d->to_value()), d);

  // The added key differs from title by letter case alone, and this strict reader refuses it,
  // where a task would skip it.
  Value extra = d->to_value();
  extra["Title"] = "x";
  EXPECT_EQ(SharedDraft::from_json(extra).error(),
            "unknown field `Title`, expected one of `id`, `listId`, `title`, `description`, "
            "`transcript`, `due`, `repeat`, `alarm`, `manualDue`, `manualDescription`, "
            "`manualRepeat`, `manualAlarm`");
  Value no_manual_due = d->to_value();
  no_manual_due.erase("manualDue");
  EXPECT_EQ(SharedDraft::from_json(no_manual_due).error(), "missing field `manualDue`");
  Value null_title = d->to_value();
  null_title["title"] = nullptr;
  EXPECT_EQ(SharedDraft::from_json(null_title).error(),
            "invalid type: null, expected a string");

  SharedDraft other = *d;
  other.transcript = "x";
  EXPECT_FALSE(other == *d);
}

TEST(DraftConflictJson, FieldsSortedWithTheirAlternatives) {
  // Field names come out sorted, manualDue before title, but the alternatives keep their given
  // order, so "b" stays before "a".
  DraftConflict c{"d1", "L", {{"title", {Value("b"), Value("a")}}, {"manualDue", {true, false}}}};
  EXPECT_EQ(json::dump(to_value(std::vector{c})),
            R"([{"fields":{"manualDue":[true,false],"title":["b","a"]},"id":"d1","listId":"L"}])");
}

// ---- Schedule and notification records ----

TEST(ScheduleJson, FromDraftAndExactText) {
  // from_draft takes the due time as the anchor as well, and starts with no recurrence and a base
  // of 0. The time is 2025-01-06T09:00:00Z.
  Draft d{"T", "", 1736154000, "Europe/London", Repeat::weekly, AlarmMode::off};
  Schedule s = Schedule::from_draft(d);
  EXPECT_EQ(s, (Schedule{1736154000, "Europe/London", Repeat::weekly, 1736154000, std::nullopt, 0,
                         AlarmMode::off}));
  EXPECT_EQ(s.to_json(),
            R"({"due_at":1736154000,"timezone":"Europe/London","repeat":"weekly",)"
            R"("anchor_due":1736154000,"sequence_base":0,"alarm":"off"})");
  s.recurrence_due = -1;
  EXPECT_EQ(s.to_json(),
            R"({"due_at":1736154000,"timezone":"Europe/London","repeat":"weekly",)"
            R"("anchor_due":1736154000,"recurrence_due":-1,"sequence_base":0,"alarm":"off"})");
  EXPECT_EQ(Schedule::parse(s.to_json()), s);
}

TEST(ScheduleJson, ReaderCases) {
  // Ends in a comma so that a case can go on with sequence_base; the case that needs that key
  // missing cuts the comma off again to stay valid JSON.
  const std::string base = R"("due_at":1,"timezone":"UTC","repeat":"daily","anchor_due":1,)";
  // sequence_base is 32 bits wide: 4294967295 reads and one more is refused. A number written with
  // a fraction or an exponent counts as floating point, so 1e3 is refused for due_at although it
  // is a whole number.
  struct Case {
    std::string fields;           // inside the braces
    std::string_view error;       // empty: reads
  } cases[] = {
      {base + R"("sequence_base":0,"recurrence_due":null)", ""},
      {base + R"("sequence_base":4294967295)", ""},
      {base + R"("sequence_base":4294967296)",
       "invalid value: integer `4294967296`, expected u32"},
      {base + R"("sequence_base":-1)", "invalid value: integer `-1`, expected u32"},
      {base + R"("sequence_base":0,"alarm":null)", "invalid type: null, expected enum AlarmMode"},
      {R"("repeat":"daily","anchor_due":1,"sequence_base":0)", "missing field `due_at`"},
      {base.substr(0, base.size() - 1), "missing field `sequence_base`"},
      {R"("due_at":1.0,"timezone":"UTC")", "invalid type: floating point `1.0`, expected i64"},
      {R"("due_at":1e3,"timezone":"UTC")", "invalid type: floating point `1000.0`, expected i64"},
      {R"("due_at":9223372036854775808)",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {base + R"("sequence_base":0,"Alarm":"on")",
       "unknown field `Alarm`, expected one of `due_at`, `timezone`, `repeat`, `anchor_due`, "
       "`recurrence_due`, `sequence_base`, `alarm`"},
      {base + R"("sequence_base":0,"timezone":"UTC")", "duplicate field `timezone`"},
  };
  for (const auto& c : cases) {
    std::string text = "{" + c.fields + "}";
    auto s = Schedule::parse(text);
    if (c.error.empty()) {
      ASSERT_TRUE(s.has_value()) << text << ": " << s.error();
      EXPECT_EQ(s->alarm, AlarmMode::on);
      EXPECT_EQ(s->recurrence_due, std::nullopt);
      EXPECT_EQ(s->to_json().find("recurrence_due"), std::string::npos);
    } else {
      ASSERT_FALSE(s.has_value()) << text;
      // Cuts off the position. Where a message has none, find gives npos and substr keeps the
      // whole text.
      EXPECT_EQ(s.error().substr(0, s.error().find(" at line ")), c.error) << text;
    }
  }
}

TEST(ScheduleJson, ArrayFormAndEquality) {
  // An array is read by position. Its alarm may be left off the end and defaults to on, but
  // recurrence_due needs its place, here as null: with five elements sequence_base has no value,
  // and eight are too many.
  auto s = Schedule::parse(R"([1,"UTC","none",1,null,0])");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->alarm, AlarmMode::on);
  EXPECT_EQ(Schedule::from_json(js(R"([1,"UTC","none",1,0])")).error(),
            "invalid length 5, expected struct Schedule with 7 elements");
  EXPECT_FALSE(Schedule::from_json(js(R"([1,"UTC","none",1,null,0,"on",1])")).has_value());
  EXPECT_EQ(Schedule::from_json(js("1")).error(),
            "invalid type: integer `1`, expected struct Schedule");

  Schedule a = *s;
  Schedule b = a;
  // Equality compares the zone as text, so letter case counts, and further down an unset
  // recurrence_due differs from one equal to due_at.
  b.timezone = "utc";
  EXPECT_NE(a, b);
  b = a;
  b.recurrence_due = a.due_at;
  EXPECT_NE(a, b);
  // Layout and key order do not matter.
  EXPECT_EQ(Schedule::parse(R"( { "sequence_base" : 0, "anchor_due":1, "repeat":"none",
      "timezone":"UTC", "due_at":1 } )"),
            a);
}

TEST(ReceiptJson, FieldsOrArray) {
  EXPECT_EQ(Receipt::from_json(js(R"({"sequence":1,"at":2,"x":3})")).error(),
            "unknown field `x`, expected `sequence` or `at`");
  // The extra parentheses are for the macro: the comma inside the braces would otherwise split its
  // arguments.
  EXPECT_EQ(Receipt::parse("[3, 100]"), (Receipt{3, 100}));
  EXPECT_EQ(Receipt::from_json(js("[3]")).error(),
            "invalid length 1, expected struct Receipt with 2 elements");
  EXPECT_EQ((Receipt{7, -2}.to_json()), R"({"sequence":7,"at":-2})");
  EXPECT_EQ(Receipt::from_json(js(R"({"at":2})")).error(), "missing field `sequence`");
}

TEST(NotificationStateJson, OptionalReceiptsAndRequiredBase) {
  // dismissed and last_sent are absent here and delivered is null; all three read as unset, and
  // the writer then gives null for each instead of leaving the key out. sequence_base has no
  // default.
  auto n = NotificationState::parse(R"({"delivered":null,"sequence_base":3})");
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(*n, (NotificationState{std::nullopt, std::nullopt, std::nullopt, 3}));
  EXPECT_EQ(n->to_json(),
            R"({"delivered":null,"dismissed":null,"last_sent":null,"sequence_base":3})");
  EXPECT_EQ(NotificationState::from_json(js(R"({"delivered":{"sequence":1,"at":2}})")).error(),
            "missing field `sequence_base`");
  // A nested receipt's error is placed inside it, once.
  auto nested = NotificationState::parse("{\"sequence_base\":0,\n\"dismissed\":{\"at\":2}}");
  EXPECT_EQ(nested.error(), "missing field `sequence` at line 2 column 20");
}

TEST(StatusAndTransitionJson, DefaultsAndNulls) {
  auto s = document::Status::parse(R"({"status":"open"})");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->to_json(), R"({"status":"open","at":null,"order":null})");
  EXPECT_EQ(document::Status::parse(s->to_json()), s);
  EXPECT_EQ(document::Status::from_json(js(R"({"status":"completed","order":18446744073709551615})"))
                ->order,
            18446744073709551615u);
  EXPECT_EQ(document::Status::from_json(js(R"({"at":1})")).error(), "missing field `status`");

  auto t = document::Transition::parse(R"({"due_at":null,"repeat":"none","periods":0})");
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_FALSE(t->cancelled);
  EXPECT_EQ(t->completed_at, std::nullopt);
  EXPECT_EQ(t->to_json(),
            R"({"due_at":null,"repeat":"none","periods":0,"completed_at":null,"cancelled":false})");
  EXPECT_EQ(document::Transition::from_json(js(R"({"repeat":"none"})")).error(),
            "missing field `periods`");
  // The array form may stop after periods, and completed_at and cancelled take their defaults. Two
  // elements lack periods, and the message then gives the length of the full form, 5.
  EXPECT_EQ(document::Transition::from_json(js(R"([5,"daily",1])")),
            (document::Transition{5, Repeat::daily, 1, std::nullopt, false}));
  EXPECT_EQ(document::Transition::from_json(js(R"([5,"daily"])")).error(),
            "invalid length 2, expected struct Transition with 5 elements");
  document::Transition full{9, Repeat::monthly, 1, 8, true};
  EXPECT_EQ(full.to_json(),
            R"({"due_at":9,"repeat":"monthly","periods":1,"completed_at":8,"cancelled":true})");
}

TEST(ReminderJson, RequiredFieldsEqualityAndSortedValue) {
  Reminder r{"t1", 100, 3, 160, "Title", "Here when you are ready."};
  // to_json keeps the record's field order and to_value sorts by key, so one reminder has two
  // texts; reading the value back still gives an equal record.
  EXPECT_EQ(r.to_json(),
            R"({"task_id":"t1","expected_due":100,"sequence":3,"at":160,"title":"Title",)"
            R"("body":"Here when you are ready."})");
  EXPECT_EQ(json::dump(r.to_value()),
            R"({"at":160,"body":"Here when you are ready.","expected_due":100,"sequence":3,)"
            R"("task_id":"t1","title":"Title"})");
  EXPECT_EQ(Reminder::from_json(r.to_value()), r);
  Value no_body = r.to_value();
  no_body.erase("body");
  EXPECT_EQ(Reminder::from_json(no_body).error(), "missing field `body`");
  Reminder other = r;
  other.title = "Other";
  EXPECT_NE(other, r);
}

}  // namespace
}  // namespace orvel
