/*
 * Exercises reading, writing and judging tasks stored in a CRDT document, where one key may hold
 * several concurrent values and the reader must settle on one result. A test loads a stored
 * fixture or builds a document with the support helpers, then queries it through a location: a
 * series object plus an occurrence number. Occurrence 0 uses bare keys, while occurrence n keeps
 * its fields under an "rn/" prefix in the same object. Bad data comes back as an error result, so
 * tests check has_value() before using a task, or compare the error text itself. The draft checks
 * at the end work on plain values without a document.
 */
#include "list/document_tasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list/tests/list_test_support.h"

namespace orvel::document {
namespace {

using namespace orvel::testing;

// The due and completion times are spliced in as raw JSON, so callers pass "null" or digits, while
// repeat gets its quotes here. Nothing is escaped, so arguments must not contain quotes or
// backslashes.
std::string transition_json(std::string due_at, std::string repeat, int periods, std::string completed_at,
                            bool cancelled) {
  return "{\"due_at\":" + due_at + ",\"repeat\":\"" + repeat + "\",\"periods\":" + std::to_string(periods) +
         ",\"completed_at\":" + completed_at + ",\"cancelled\":" + (cancelled ? "true" : "false") + "}";
}
// Only status is quoted; at and order are raw JSON, so "null" stands for an absent value and "42"
// for a number.
std::string status_json(std::string status, std::string at = "null", std::string order = "null") {
  return "{\"status\":\"" + status + "\",\"at\":" + at + ",\"order\":" + order + "}";
}
std::string receipt_json(std::uint32_t sequence, std::int64_t at) {
  return "{\"sequence\":" + std::to_string(sequence) + ",\"at\":" + std::to_string(at) + "}";
}

// Finds which of the concurrent values under a key holds exactly this text and returns its
// operation counter, the number the reader reports as completion order. A missing value marks the
// test as failed but does not stop it, so the caller goes on with 0.
std::uint64_t counter_of(const crdt::Document& doc, const crdt::ObjId& obj, const std::string& key,
                         const std::string& value) {
  for (const auto& e : doc.get_all(obj, key)) {
    if (const std::string* t = text_of(e.value); t && *t == value) return e.id.counter;
  }
  ADD_FAILURE() << "no value " << value << " under " << key;
  return 0;
}

TEST(TaskReader, ReferenceFixtureWithConcurrentValues) {
  crdt::Document doc = load_data("list_valid.automerge");
  // The outer value() unwraps the lookup result and the inner one the optional location, since an
  // absent task is not an error.
  auto alpha = object(doc, "alpha").value().value();
  auto task = read_task(doc, "alpha", alpha);
  ASSERT_TRUE(task.has_value()) << task.error();
  EXPECT_EQ(task->id, "alpha");
  EXPECT_EQ(task->draft.title, "Buy milk");
  EXPECT_EQ(task->draft.due_at, 86400);
  EXPECT_EQ(task->draft.timezone, "Europe/London");
  EXPECT_EQ(task->created_at, 800) << "smallest of the concurrent creation times";
  // The cancelled record outranks the completed one written concurrently.
  EXPECT_TRUE(task->completed);
  EXPECT_TRUE(task->cancelled);
  EXPECT_EQ(task->completed_at, 50);
  EXPECT_EQ(task->completion_order, 4u) << "counter of the reference's operation 4@device-2";
  EXPECT_EQ(task->notification.delivered, (Receipt{3, 200})) << "largest sequence, latest time";
  EXPECT_EQ(task->notification.dismissed, (Receipt{3, 150}));
  EXPECT_EQ(task->notification.last_sent, 200);
  EXPECT_FALSE(task->pinned);
  EXPECT_EQ(task->anchor_due, 86400);
  // The tombstone key is still listed although the task counts as restored on the next line:
  // restoring adds a mark and leaves the tombstone in place.
  EXPECT_EQ(deletion_keys(doc, alpha).value(), std::vector<std::string>{"deleted:0123456789abcdef0123456789abcdef"});
  EXPECT_EQ(deleted(doc, alpha), false) << "restored on the other device";

  auto beta = object(doc, "beta").value().value();
  auto base = read_task(doc, "beta", beta);
  ASSERT_TRUE(base.has_value()) << base.error();
  EXPECT_TRUE(base->completed);
  EXPECT_FALSE(base->cancelled);
  EXPECT_TRUE(base->repeat_advanced);
  EXPECT_EQ(base->completed_at, 1200);
  auto next = object(doc, "beta_r1").value().value();
  auto occurrence = read_task(doc, "beta_r1", next);
  ASSERT_TRUE(occurrence.has_value()) << occurrence.error();
  EXPECT_FALSE(occurrence->completed);
  EXPECT_EQ(occurrence->completion_order, std::nullopt);
  EXPECT_EQ(occurrence->draft.due_at, 172800);
  // The occurrence is due one day after its anchor: 86400 + 86400 = 172800. The anchor stays at
  // the earlier due time and does not follow the occurrence's own.
  EXPECT_EQ(occurrence->anchor_due, 86400);
  EXPECT_EQ(occurrence->notification.sequence_base, 1032u);
  EXPECT_EQ(occurrence_open(doc, next), true);
  // Its only predecessor, beta, is completed, so nothing earlier holds this occurrence back.
  EXPECT_EQ(blocked(doc, next), false);
  EXPECT_EQ(occurrence_open(doc, beta), false);
  // beta is advanced and beta_r1 exists, which is the combination require_successor accepts.
  EXPECT_TRUE(require_successor(doc, beta).has_value());
}

TEST(TaskReader, ReferenceFixtureWithMixedNumbers) {
  crdt::Document doc = load_data("list_concurrent_numbers.automerge");
  auto gamma = object(doc, "gamma").value().value();
  EXPECT_EQ(task_created_at(doc, gamma), 12) << "15 and 12.9 read as 12";
  // 2^32 + 7 is larger than 5, and keeping its low 32 bits leaves 7.
  EXPECT_EQ(notification_epoch(doc, gamma), 7u) << "5 and 2^32+7: the largest, low 32 bits";
  auto task = read_task(doc, "gamma", gamma);
  ASSERT_TRUE(task.has_value()) << task.error();
  EXPECT_EQ(task->notification.sequence_base, 7u);
  EXPECT_EQ(task->notification.delivered, std::nullopt) << "the receipt is for another due time";
  // last_sent takes in deliveries for other due times too, so it has a value even though no
  // delivery is reported for the current one.
  EXPECT_EQ(task->notification.last_sent, 3000);
}

// The two numeric fields settle conflicts in opposite directions: the epoch takes the largest
// value, the creation time the smallest. Out-of-range doubles are clamped before use, because
// converting them directly to an integer is undefined behaviour in C++.
TEST(TaskReader, NumericConcurrentValues) {
  crdt::Document doc = with_actor("device-a");
  crdt::ObjId obj = add_series(doc, "n");
  Location at{obj, 0};
  // A missing epoch has a default of 0, but a missing creation time is an error.
  EXPECT_EQ(notification_epoch(doc, at), 0u);
  EXPECT_EQ(task_created_at(doc, at).error(), "Invalid task creation time.");
  put_concurrently(doc, obj, "notification_epoch", {std::uint64_t{5}, std::uint64_t{9}});
  EXPECT_EQ(notification_epoch(doc, at), 9u);
  // With nothing but text under the key there is no number to choose, so the result is the same
  // error as for a missing field.
  put_concurrently(doc, obj, "created_at", {std::string("soon"), std::string("later")});
  EXPECT_EQ(task_created_at(doc, at).error(), "Invalid task creation time.");
  put_concurrently(doc, obj, "created_at",
                   {std::int64_t{900}, crdt::Counter{850}, std::numeric_limits<double>::quiet_NaN()});
  // The smallest of 900, 850 and 0 is 0, so the not-a-number entry decides the result.
  EXPECT_EQ(task_created_at(doc, at), 0) << "not-a-number reads as 0";
  // The text entry is passed over as long as a number is present beside it; -1e300 then wins as
  // the smallest and is clamped to the lowest 64-bit value.
  put_concurrently(doc, obj, "created_at", {std::int64_t{900}, -1e300, std::string("x")});
  EXPECT_EQ(task_created_at(doc, at), std::numeric_limits<std::int64_t>::min()) << "saturated";
  put_concurrently(doc, obj, "notification_epoch", {1e300, std::uint64_t{3}});
  EXPECT_EQ(notification_epoch(doc, at), 0xFFFFFFFFu) << "clamped to 2^64-1, low 32 bits";
}

// Concurrent completion records for one due time must rank the same on every device, whatever
// order they arrive in, or replicas would disagree about how a task ended.
TEST(TaskReader, CompletionRecordRanking) {
  struct Case {
    std::string a;
    std::string b;
    std::string winner;
  };
  const std::string done100 = transition_json("null", "none", 0, "100", false);
  const std::string done200 = transition_json("null", "none", 0, "200", false);
  const std::string cancelled100 = transition_json("null", "none", 0, "100", true);
  const std::string next500 = transition_json("500", "daily", 1, "100", false);
  const std::string next600 = transition_json("600", "daily", 1, "100", false);
  const std::string undated = transition_json("null", "none", 0, "null", false);
  // The first two rows swap the inputs to show that order does not matter: at equal times the
  // cancelled record wins. A later completion time beats a dated successor (200 over 100, despite
  // due 500). With equal completion times the later due time wins, 600 over 500. A null completion
  // time loses to any of the numbers tried here.
  for (const auto& [a, b, winner] : std::vector<Case>{{done100, cancelled100, cancelled100},
                                                      {cancelled100, done100, cancelled100},
                                                      {next500, done200, done200},
                                                      {done100, done200, done200},
                                                      {next600, next500, next600},
                                                      {undated, done100, done100}}) {
    crdt::Document doc = with_actor("device-a");
    crdt::ObjId obj = add_series(doc, "t");
    put_concurrently(doc, obj, "c:86400", {a, b});
    auto got = transition(doc, {obj, 0}, 86400);
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->transition, Transition::parse(winner).value()) << a << " vs " << b;
    // The counter must belong to the winning record, not to whichever value was written last.
    EXPECT_EQ((*got)->counter, counter_of(doc, obj, "c:86400", winner));
  }

  // Fully equal records: the larger operation counter.
  crdt::Document doc = with_actor("device-a");
  crdt::ObjId obj = add_series(doc, "t");
  put(doc, obj, {{"title", std::string("x")}});
  crdt::Document late = doc;
  // The copy needs its own actor, because two replicas making different changes under one actor
  // would produce clashing operation ids.
  ASSERT_TRUE(late.set_actor(bytes_of("device-late")).has_value());
  // The extra write pushes the copy's counter one step ahead, so the two identical records end up
  // with different counters. Without it both would carry the same counter and the tie-break could
  // not be seen.
  put(late, obj, {{"description", std::string("pad")}});
  put(late, obj, {{"c:86400", done100}});
  put(doc, obj, {{"c:86400", done100}});
  ASSERT_TRUE(doc.merge(late).has_value());
  std::uint64_t largest = 0;
  for (const auto& e : doc.get_all(obj, "c:86400")) largest = std::max(largest, e.id.counter);
  EXPECT_EQ(transition(doc, {obj, 0}, 86400).value()->counter, largest);
  // Records are keyed by due time, so asking for 100 finds nothing under "c:100" and yields an
  // empty optional, not an error.
  EXPECT_EQ(transition(doc, {obj, 0}, 100).value(), std::nullopt);

  put(doc, obj, {{"c:5", std::string("{\"repeat\":\"none\"}")}});
  EXPECT_TRUE(transition(doc, {obj, 0}, 5).error().starts_with("Invalid task field: ")) << "periods is required";
}

// Starts from a completion record, lays status values over it, and then breaks one field at a time
// to pin down the message for each fault.
TEST(TaskReader, StatusKeyAndFieldFaults) {
  crdt::Document doc = with_actor("device-a");
  crdt::ObjId obj = add_series(doc, "t");
  put_task(doc, obj);
  Location at{obj, 0};
  const std::string record = transition_json("null", "none", 0, "200", false);
  put(doc, obj, {{"c:86400", record}});
  auto completed = read_task(doc, "t", at);
  ASSERT_TRUE(completed.has_value()) << completed.error();
  EXPECT_TRUE(completed->completed);
  EXPECT_EQ(completed->completed_at, 200);
  // The record has no order of its own, so the counter of the operation that wrote it serves as
  // completion order.
  EXPECT_EQ(completed->completion_order, counter_of(doc, obj, "c:86400", record));

  // The status key decides over the completion record.
  put(doc, obj, {{"status", status_json("open")}});
  auto open = read_task(doc, "t", at);
  ASSERT_TRUE(open.has_value()) << open.error();
  EXPECT_FALSE(open->completed);
  EXPECT_EQ(open->completed_at, std::nullopt);
  EXPECT_EQ(open->completion_order, std::nullopt);
  EXPECT_EQ(occurrence_open(doc, at), true);

  const std::string cancelled = status_json("cancelled", "100");
  put(doc, obj, {{"status", cancelled}});
  auto closed = read_task(doc, "t", at).value();
  // A cancelled task is reported as completed as well, so code that needs to tell the two apart
  // must look at cancelled.
  EXPECT_TRUE(closed.completed);
  EXPECT_TRUE(closed.cancelled);
  EXPECT_EQ(closed.completed_at, 100);
  // The order is null in this status, so the counter of the status write is used, no longer that
  // of the completion record.
  EXPECT_EQ(closed.completion_order, counter_of(doc, obj, "status", cancelled));
  put(doc, obj, {{"status", status_json("completed", "100", "42")}});
  // An explicit order in the status takes precedence over the operation counter.
  EXPECT_EQ(read_task(doc, "t", at).value().completion_order, 42u);

  struct Fault {
    std::string key;
    crdt::ScalarValue value;
    std::string message;
  };
  // Each row adds one bad field to a copy of a readable document, so the message can come only
  // from that field. The 513 spaces show that size is reported ahead of malformed content. The
  // last two keys fail a read of occurrence 0 although they are not its fields: "r07" has a
  // leading zero and "notes" is no occurrence prefix, so one malformed key makes the whole series
  // unreadable.
  for (const auto& [key, value, message] : std::vector<Fault>{
           {"pinned", std::int64_t{1}, "Invalid task pin."},
           {"advancement", std::string("yes"), "Invalid repeat advancement."},
           {"title", std::int64_t{1}, "Invalid task title."},
           {"description", false, "Invalid task description."},
           {"created_at", std::string("now"), "Invalid task creation time."},
           {"status", std::int64_t{1}, "Expected a text field in the task document."},
           {"schedule", std::string(513, ' '), "A task field exceeds its size limit."},
           {"r07/title", std::string("x"), "Invalid occurrence field."},
           {"notes/x", std::string("x"), "Invalid occurrence field."},
       }) {
    crdt::Document broken = doc;
    put(broken, obj, {{key, value}});
    auto r = read_task(broken, "t", at);
    ASSERT_FALSE(r.has_value()) << key;
    EXPECT_EQ(r.error(), message) << key;
  }
  // Each pass starts from a fresh task, so exactly one required field is absent and the message
  // must name it.
  for (std::string missing : {"schedule", "title", "description"}) {
    crdt::Document broken = with_actor("device-a");
    crdt::ObjId o = add_series(broken, "t");
    put_task(broken, o);
    auto tx = broken.transaction();
    ASSERT_TRUE(tx.remove(o, missing).has_value());
    tx.commit();
    EXPECT_EQ(read_task(broken, "t", {o, 0}).error(), "Missing task field: " + missing);
  }
}

TEST(TaskReader, FlagsPinsAndReceipts) {
  crdt::Document doc = with_actor("device-a");
  crdt::ObjId obj = add_series(doc, "t");
  put_task(doc, obj);
  Location at{obj, 0};
  put_concurrently(doc, obj, "advanced", {false, true});
  EXPECT_TRUE(read_task(doc, "t", at).value().repeat_advanced) << "advanced: any value true";
  // "advanced" still holds a true value here, so the false result shows that "advancement"
  // overrides it.
  put(doc, obj, {{"advancement", false}, {"pinned", true}});
  auto task = read_task(doc, "t", at).value();
  EXPECT_FALSE(task.repeat_advanced) << "advancement decides when present";
  EXPECT_TRUE(task.pinned);

  // A delivery below the sequence base is not reported, but counts for last_sent.
  put(doc, obj, {{"notification_epoch", std::uint64_t{10}},
                 {"d:86400", receipt_json(9, 500)},
                 {"x:86400", receipt_json(12, 600)},
                 {"d:100", receipt_json(1, 700)},
                 {"r3/d:86400", receipt_json(50, 900)}});
  task = read_task(doc, "t", at).value();
  EXPECT_EQ(task.notification.sequence_base, 10u);
  // The base is 10, so the delivery with sequence 9 is dropped while the dismissal with 12 is
  // kept.
  EXPECT_EQ(task.notification.delivered, std::nullopt);
  EXPECT_EQ(task.notification.dismissed, (Receipt{12, 600}));
  // The latest delivery time is taken across due times, 700 from "d:100" over 500 from "d:86400",
  // but stays within one occurrence, so the 900 under "r3/" is left out.
  EXPECT_EQ(task.notification.last_sent, 700) << "occurrence 3's receipt is not this occurrence's";
  // 1041 is 9 + 1032, counted from the delivery's sequence; the dismissal's 12 would have given
  // 1044.
  EXPECT_EQ(next_sequence(doc, at, 0), 1041u);
  // 4294966263 + 1032 is exactly 4294967295, the largest 32-bit value. One more must fail, because
  // a wrapped sequence would rank below those already used.
  EXPECT_EQ(next_sequence(doc, at, 4294966263u), 4294967295u);
  EXPECT_EQ(next_sequence(doc, at, 4294966264u).error(), "This task has reached its notification sequence limit.");
  // Occurrence 3 counts from its own receipt: 50 + 1032 = 1082.
  EXPECT_EQ(next_sequence(doc, {obj, 3}, 0), 1082u);
}

// Writes a task as occurrence 5 and reads it back, checking both the stored keys and that no draft
// value is lost on the way.
TEST(TaskWriter, WritesUnderTheOccurrencePrefix) {
  crdt::Document doc = with_actor("device-a");
  crdt::ObjId obj = add_series(doc, "w");
  Draft draft{"Title", "Notes", 172800, "UTC", Repeat::weekly, AlarmMode::off};
  Schedule schedule = Schedule::from_draft(draft);
  {
    auto tx = doc.transaction();
    ASSERT_TRUE(write_task(tx, {obj, 5}, draft, json(schedule), 1234).has_value());
    // Readers of the open transaction see its writes.
    EXPECT_EQ(task_created_at(tx.document(), {obj, 5}), 1234);
    tx.commit();
  }
  // No bare key appears, so occurrence 0 of the series is untouched. With only these four keys,
  // the due time, timezone and repeat have to come back from the schedule text.
  EXPECT_EQ(doc.keys(obj), (std::vector<std::string>{"r5/created_at", "r5/description", "r5/schedule", "r5/title"}));
  auto task = read_task(doc, "w_r5", {obj, 5});
  ASSERT_TRUE(task.has_value()) << task.error();
  EXPECT_EQ(task->draft, draft);
  EXPECT_EQ(task->created_at, 1234);
  EXPECT_EQ(task->id, "w_r5");
}

// A tombstone is a "deleted:" or "moved:" key with a token, and it is cancelled by a "restored:"
// key that repeats the whole tombstone key.
TEST(TaskState, Tombstones) {
  struct Case {
    std::vector<std::pair<std::string, crdt::ScalarValue>> fields;
    bool deleted;
    DeletionKinds kinds;
  };
  const std::string print(64, 'a');
  // The kinds are given as moved, then deleted. Restoring "deleted:a" leaves "deleted:b" in force,
  // so the task stays deleted until every tombstone has its own mark. When both kinds are active,
  // only deleted is reported. A tombstone under "r1/" does not affect occurrence 0.
  for (const auto& c : std::vector<Case>{
           {{}, false, {false, false}},
           {{{"deleted:a", print}}, true, {false, true}},
           {{{"deleted:a", print}, {"restored:deleted:a", true}}, false, {false, false}},
           {{{"deleted:a", print}, {"restored:deleted:a", true}, {"deleted:b", print}}, true, {false, true}},
           {{{"moved:a", print}}, true, {true, false}},
           {{{"moved:a", print}, {"deleted:b", print}}, true, {false, true}},
           {{{"moved:a", print}, {"restored:moved:a", true}}, false, {false, false}},
           {{{"r1/deleted:a", print}}, false, {false, false}},
       }) {
    crdt::Document doc = with_actor("device-a");
    crdt::ObjId obj = add_series(doc, "t");
    auto tx = doc.transaction();
    for (const auto& [k, v] : c.fields) ASSERT_TRUE(tx.put(obj, k, v).has_value());
    tx.commit();
    std::string label = std::to_string(c.fields.size()) + " fields";
    EXPECT_EQ(deleted(doc, {obj, 0}), c.deleted) << label;
    auto kinds = active_deletion_kinds(doc, {obj, 0});
    ASSERT_TRUE(kinds.has_value());
    EXPECT_EQ(kinds->deleted, c.kinds.deleted) << label;
    EXPECT_EQ(kinds->moved, c.kinds.moved) << label;
  }

  // A restoration mark holding false and true concurrently restores.
  crdt::Document doc = with_actor("device-a");
  crdt::ObjId obj = add_series(doc, "t");
  put(doc, obj, {{"deleted:a", print}});
  put_concurrently(doc, obj, "restored:deleted:a", {false, true});
  EXPECT_EQ(deleted(doc, {obj, 0}), false);
  // Occurrence 0 has no prefix, so "r0/" is malformed and the query returns an error even though
  // the only tombstone is restored.
  put(doc, obj, {{"r0/x", std::string()}});
  EXPECT_EQ(deleted(doc, {obj, 0}).error(), "Invalid occurrence field.");
}

// An occurrence is blocked when it is open and an open one precedes it in an unbroken run.
TEST(TaskState, Blocked) {
  // Each occurrence: "open", "done", "deleted" (open with a tombstone),
  // "moved" (open, moved away) or "" (no occurrence).
  struct Case {
    std::vector<std::string> chain;  // occurrence 0 first
    std::uint32_t asked;
    bool blocked;
  };
  // An open occurrence 0 blocks occurrence 2 even with a finished one between them. A moved
  // predecessor does not block, but a deleted one that is still open does. In the row with a gap,
  // occurrence 2 is missing, so the open ones before it no longer count for occurrence 3. In the
  // last row the occurrence asked about is itself done, so the open one before it is irrelevant.
  for (const auto& c : std::vector<Case>{
           {{"open"}, 0, false},
           {{"open", "open", "open"}, 2, true},
           {{"open", "done", "open"}, 2, true},
           {{"done", "done", "open"}, 2, false},
           {{"done", "moved", "open"}, 2, false},
           {{"done", "deleted", "open"}, 2, true},
           {{"open", "open", "", "open"}, 3, false},
           {{"open", "done"}, 1, false},
       }) {
    crdt::Document doc = with_actor("device-a");
    crdt::ObjId obj = add_series(doc, "t");
    for (std::uint32_t n = 0; n < c.chain.size(); ++n) {
      const std::string& kind = c.chain[n];
      // Skipping the writes leaves a real gap in the numbering, since the loop index still
      // advances.
      if (kind.empty()) continue;
      put_task(doc, obj, n);
      std::string p = n ? "r" + std::to_string(n) + "/" : "";
      // Everything except "done" gets an open status, so the deleted and moved kinds differ from
      // "open" only by their tombstone.
      put(doc, obj, {{p + "status", status_json(kind == "done" ? "completed" : "open", kind == "done" ? "5" : "null")}});
      if (kind == "deleted" || kind == "moved") put(doc, obj, {{p + kind + ":tok", std::string(64, 'a')}});
    }
    std::string label;
    for (const auto& k : c.chain) label += (k.empty() ? "-" : k) + " ";
    EXPECT_EQ(blocked(doc, {obj, c.asked}), c.blocked) << label << "asking " << c.asked;
  }
}

// A closed recurring task must either be transferred or have an explicit next occurrence;
// otherwise its history would be implicit, which is refused.
TEST(TaskState, RequireSuccessor) {
  const std::string implicit = "Implicit recurring task history is not supported. Use an explicit next occurrence.";
  struct Case {
    std::vector<std::pair<std::string, crdt::ScalarValue>> fields;
    bool ok;
  };
  // Once "advanced" is set, "transferred" no longer suffices and occurrence 1 must exist. Presence
  // of its creation time is enough, as the row with text in that field passes. Occurrence 2 is no
  // substitute, because the successor must be the very next number.
  for (const auto& [fields, ok] : std::vector<Case>{
           {{}, false},
           {{{"transferred", true}}, true},
           {{{"transferred", true}, {"advanced", true}}, false},
           {{{"advanced", true}}, false},
           {{{"advanced", true}, {"r1/created_at", std::int64_t{5}}}, true},
           {{{"advanced", true}, {"r1/created_at", std::string("x")}}, true},
           {{{"advanced", true}, {"r2/created_at", std::int64_t{5}}}, false},
       }) {
    crdt::Document doc = with_actor("device-a");
    crdt::ObjId obj = add_series(doc, "t");
    auto tx = doc.transaction();
    for (const auto& [k, v] : fields) ASSERT_TRUE(tx.put(obj, k, v).has_value());
    tx.commit();
    auto r = require_successor(doc, {obj, 0});
    EXPECT_EQ(r.has_value(), ok) << fields.size();
    if (!r) {
      EXPECT_EQ(r.error(), implicit);
    }
  }
}

// An empty text means no date and is accepted. The error text tells apart a real date outside the
// allowed years, a bad date and a bad time.
TEST(DraftValues, LocalDates) {
  struct Case {
    std::string text;
    std::string result;
  };
  const std::string range = "Choose a date between 1970 and 2199.";
  // Both ends of the range are included. February 30 is refused while February 29 passes in the
  // leap year 2024. "+024-01-01" and " 2024-1-01" have the same ten characters as a proper date,
  // so a length check would let them through, and a lenient number parser would accept the sign or
  // the space.
  for (const auto& [text, result] : std::vector<Case>{
           {"", "ok"},
           {"2024-02-29", "ok"},
           {"2199-12-31T23:59:59", "ok"},
           {"1970-01-01T00:00", "ok"},
           {"2200-01-01", range},
           {"1969-12-31T23:59", range},
           {"2024-02-30", "Invalid draft date."},
           {"2024-13-01", "Invalid draft date."},
           {"2024-01-01T25:00", "Invalid draft date and time."},
           {"2024-01-01T10:60:00", "Invalid draft date and time."},
           {"2024-01-01 10:00", "Invalid draft date and time."},
           {"2024-01-01T10:00Z", "Invalid draft date."},
           {"2024-1-1", "Invalid draft date."},
           {"+024-01-01", "Invalid draft date."},
           {" 2024-1-01", "Invalid draft date."},
       }) {
    auto r = validate_local_date(text);
    EXPECT_EQ(r ? "ok" : r.error(), result) << "'" << text << "'";
  }
}

TEST(DraftValues, StoredRepeatAndAlarmAndSharedDrafts) {
  // Wraps a bare scalar as a document value, the form in which the stored draft fields are parsed.
  auto value = [](crdt::ScalarValue s) {
    crdt::Value v;
    v.content = std::move(s);
    return v;
  };
  EXPECT_EQ(draft_alarm(value(std::string("on"))), AlarmMode::on);
  EXPECT_EQ(draft_alarm(value(std::string("off"))), AlarmMode::off);
  // Matching is case-sensitive, and a boolean is refused as well: only the exact words count.
  EXPECT_EQ(draft_alarm(value(std::string("On"))).error(), "Invalid draft alarm mode.");
  EXPECT_EQ(draft_alarm(value(true)).error(), "Invalid draft alarm mode.");
  EXPECT_EQ(draft_repeat(value(std::string("monthly"))), Repeat::monthly);
  EXPECT_EQ(draft_repeat(value(std::string("Daily"))).error(), "Invalid draft recurrence.");
  EXPECT_EQ(draft_repeat(value(std::int64_t{1})).error(), "Invalid draft recurrence.");

  SharedDraft good{"task_r", "7d0c4f8e-2b1a-4c3d-9e8f-0a1b2c3d4e5f", "Line\nbreak", "", "", "2030-01-01",
                   Repeat::none, AlarmMode::on, false, false, false, false};
  EXPECT_TRUE(validate_shared_draft(good).has_value());
  struct Case {
    void (*change)(SharedDraft&);
    std::string message;
  };
  // Each change spoils one field of a valid draft. "task_r7" is refused because it has the form of
  // an occurrence id, like "beta_r1", while the valid "task_r" has no number after the suffix. A
  // list id in upper case is refused as not canonical. The control character fails, although the
  // valid draft contains a line break.
  for (const auto& [change, message] : std::vector<Case>{
           {[](SharedDraft& d) { d.id = "task_r7"; }, identity_error("task_r7", "Invalid draft ID")},
           {[](SharedDraft& d) { d.id = std::string(65, 'a'); }, identity_error(std::string(65, 'a'), "Invalid draft ID")},
           {[](SharedDraft& d) { d.listId = "7D0C4F8E-2B1A-4C3D-9E8F-0A1B2C3D4E5F"; }, "Choose a canonical UUID for the list."},
           {[](SharedDraft& d) { d.title = std::string(513, 'a'); }, "Text must be at most 512 bytes."},
           {[](SharedDraft& d) { d.transcript = "\x01"; }, "Text contains an unsupported control character."},
           {[](SharedDraft& d) { d.due = "2024-1-1"; }, "Invalid draft date."},
       }) {
    SharedDraft d = good;
    change(d);
    auto r = validate_shared_draft(d);
    ASSERT_FALSE(r.has_value()) << message;
    EXPECT_EQ(r.error(), message);
  }
  // The accepted edges: 64 characters is the longest id, one short of the refused 65, and an
  // all-zero UUID and an empty title both pass.
  good.id = std::string(64, 'a');
  good.listId = "00000000-0000-0000-0000-000000000000";
  good.title = "";
  EXPECT_TRUE(validate_shared_draft(good).has_value());
}

}  // namespace
}  // namespace orvel::document

namespace orvel::document {
namespace {

// A state bound to earlier heads must answer as the document stood then, even after later writes
// to the same object.
TEST(TaskReader, ReadsAtEarlierHeads) {
  crdt::Document doc = orvel::testing::with_actor("device-a");
  crdt::ObjId obj = orvel::testing::add_series(doc, "t");
  orvel::testing::put_task(doc, obj);
  crdt::Heads before = doc.heads();
  // Adds a rename and a second occurrence after the heads were taken. The creation time alone is
  // enough for task_objects to count occurrence 1.
  orvel::testing::put(doc, obj, {{"title", std::string("Renamed")}, {"r1/created_at", std::int64_t{5}}});
  State then(doc, &before);
  EXPECT_EQ(read_task(then, "t", {obj, 0}).value().draft.title, "Task");
  EXPECT_EQ(read_task(doc, "t", {obj, 0}).value().draft.title, "Renamed");
  EXPECT_EQ(task_objects(then).value().size(), 1u);
  EXPECT_EQ(task_objects(doc).value().size(), 2u);
  // At the earlier heads the occurrence does not exist yet, which is an empty optional and not an
  // error.
  EXPECT_EQ(object(then, "t_r1").value(), std::nullopt);
}

}  // namespace
}  // namespace orvel::document
