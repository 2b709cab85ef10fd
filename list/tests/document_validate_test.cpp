/*
 * Pins down which documents validation accepts and the exact text it gives for those it refuses.
 * Most cases are tables: `run` builds a fresh document with one series object, writes the case's
 * fields over a valid set of keys, and compares the text from `result`. A case can therefore add a
 * key or spoil a good one. Cases that need several objects, concurrent values, stored fixtures or
 * a very large object build their documents by hand. Messages are compared in full, so a reworded
 * text or a changed order of checks fails here.
 */
#include "list/document_validate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list/tests/list_test_support.h"
#include "records/calendar.h"

namespace orvel::document {
namespace {

using namespace orvel::testing;
using Fields = std::vector<std::pair<std::string, crdt::ScalarValue>>;

const std::string kListId = "7d0c4f8e-2b1a-4c3d-9e8f-0a1b2c3d4e5f";
const std::string kRange = "Choose a date between 1970 and 2199.";

// Folds both outcomes into one string, so a table needs a single expected text. The task order
// that a successful validation returns is lost here; tests that need it call `validate` directly.
std::string result(const crdt::Document& doc) {
  auto r = validate(doc);
  return r ? "ok" : r.error();
}

// Writes the list identity at the root and no name or colour, which validation accepts. The
// identity matters for drafts, which are refused in a document that has none.
crdt::Document listed() {
  crdt::Document doc = with_actor("device-a");
  put(doc, crdt::kRoot, {{"_list:id", kListId}});
  return doc;
}

// Writes the fields in one transaction, in the order given. A failed ASSERT leaves just this
// helper, before the commit, and the calling test carries on with the fields unwritten.
void put_all(crdt::Document& doc, const crdt::ObjId& obj, const Fields& fields) {
  auto tx = doc.transaction();
  for (const auto& [k, v] : fields) ASSERT_TRUE(tx.put(obj, k, v).has_value()) << k;
  tx.commit();
}

// A complete draft that validates as it stands. `draft:manualAlarm` is left out because it is
// optional, as ObjectsAndIdentity shows.
Fields draft_fields() {
  return {{"draft:title", std::string("Plan")},   {"draft:description", std::string()},
          {"draft:transcript", std::string()},    {"draft:due", std::string()},
          {"draft:repeat", std::string("none")},  {"draft:alarm", std::string("on")},
          {"draft:manualDue", false}};
}

// `due_at` is pasted in as raw JSON, so "null" becomes a JSON null and "172800" a number. `repeat`
// is put between quotes and must be a plain word.
std::string transition(std::string due_at, std::string repeat, int periods, bool cancelled = false) {
  return "{\"due_at\":" + due_at + ",\"repeat\":\"" + repeat + "\",\"periods\":" + std::to_string(periods) +
         ",\"completed_at\":100,\"cancelled\":" + (cancelled ? "true" : "false") + "}";
}
// Value for both the `d:` and the `x:` keys. receipt(1, 5) gives {"sequence":1,"at":5}.
std::string receipt(int sequence, std::int64_t at) {
  return "{\"sequence\":" + std::to_string(sequence) + ",\"at\":" + std::to_string(at) + "}";
}
// `extra` is pasted in just before the closing brace, so it must be empty or begin with a comma to
// leave valid JSON.
std::string legacy(std::string extra) {
  return "{\"due_at\":100,\"timezone\":\"UTC\",\"repeat\":\"none\",\"anchor_due\":100,\"sequence_base\":0" + extra +
         "}";
}

// Declared ahead because PlainFields uses it, while its definition stands at the end.
std::string calendar_zone_error();

// `fields` are written in order over the valid base object; `result` is "ok" or the whole refusal
// text.
struct Case {
  Fields fields;
  std::string result;
};

// The cases run against a listed document holding one valid task "t";
// `kind` chooses whether the object is a task, a draft, or a draft without
// task keys.
void run(const std::vector<Case>& cases, const char* kind) {
  // Each case gets its own document, so a refused one cannot affect the next.
  for (const auto& [fields, expected] : cases) {
    crdt::Document doc = listed();
    crdt::ObjId obj = add_series(doc, "t");
    // Both conditions are negative on purpose: any other kind, such as "published", matches
    // neither exclusion and gets the task keys and the draft keys together.
    if (std::string(kind) != "draft") put_task(doc, obj);
    if (std::string(kind) != "task") put_all(doc, obj, draft_fields());
    // Must come after the base keys, so that a case's value replaces the valid one under the same
    // key. A blank `title`, for example, overwrites the good title from `put_task`.
    put_all(doc, obj, fields);
    std::string label = fields.empty() ? "(none)" : fields.front().first;
    EXPECT_EQ(result(doc), expected) << kind << ": " << label;
  }
}

// The number in a `c:` key must be written in its one plain decimal form: a leading zero, a plus
// sign, "-0" and a value too large for 64 bits are all refused as keys. "-5" is well formed and so
// fails on the date range instead. 7258118400 is 84006 days of 86400 seconds, the first second of
// 2200 in UTC and so just past the range.
TEST(FieldRules, HistoryKeys) {
  // The due date, repeat and periods must agree. From 86400, one daily period leads to 172800, so
  // two periods, no repeat or a cancelled task with that date are refused. Even the consistent
  // step is refused, with the text about implicit history. A null due date needs repeat "none" and
  // zero periods.
  run({
          {{}, "ok"},
          {{{"c:86400", transition("null", "none", 0)}}, "ok"},
          {{{"c:086400", transition("null", "none", 0)}}, "Invalid occurrence key."},
          {{{"c:+86400", transition("null", "none", 0)}}, "Invalid occurrence key."},
          {{{"c:-0", transition("null", "none", 0)}}, "Invalid occurrence key."},
          {{{"c:-5", transition("null", "none", 0)}}, kRange},
          {{{"c:7258118400", transition("null", "none", 0)}}, kRange},
          {{{"c:99999999999999999999", transition("null", "none", 0)}}, "Invalid occurrence key."},
          {{{"c:soon", transition("null", "none", 0)}}, "Invalid occurrence key."},
          {{{"c:", transition("null", "none", 0)}}, "Invalid occurrence key."},
          {{{"cc:5", transition("null", "none", 0)}}, "Unexpected task field."},
          {{{"q:5", receipt(1, 5)}}, "Unexpected task field."},
          {{{"title2", std::string("x")}}, "Unexpected task field."},
          {{{"c:5", std::int64_t{1}}}, "Expected a text field in the task document."},
          {{{"c:86400", transition("172800", "daily", 2)}}, "A repeat must move forwards by a supported interval."},
          {{{"c:86400", transition("172800", "none", 1)}}, "A repeat must move forwards by a supported interval."},
          {{{"c:86400", transition("172800", "daily", 1, true)}},
           "A repeat must move forwards by a supported interval."},
          {{{"c:86400", transition("172800", "daily", 1)}},
           "Implicit recurring task history is not supported. Use an explicit next occurrence."},
          {{{"c:86400", transition("null", "daily", 0)}}, "A completed task cannot have a next repeat."},
          {{{"c:86400", transition("null", "none", 1)}}, "A completed task cannot have a next repeat."},
          {{{"c:86400", transition("-1", "daily", 1)}}, kRange},
          {{{"d:86400", receipt(1, -1)}}, kRange},
          {{{"d:86400", receipt(1, 5)}, {"x:86400", receipt(1, 6)}}, "ok"},
          {{{"d:86400", std::string(129, ' ')}}, "A task field exceeds its size limit."},
      },
      "task");
}

TEST(FieldRules, TombstonesAndRestorations) {
  // Upper-case hex digits are accepted, and the `moved:` case does the same with lower case. The
  // length must be 64: 63 digits fail, and so does a "g" in the last place. A value that is no
  // text gets a different message.
  const std::string print(64, 'A');
  // The part after `deleted:` is checked as well: it may not be empty, and "abc_r12" is refused
  // although its value is good. A restoration must hold the boolean true, not false or the text
  // "true".
  run({
          {{{"deleted:tok", print}, {"restored:deleted:tok", true}}, "ok"},
          {{{"moved:tok", std::string(64, 'f')}}, "ok"},
          {{{"deleted:tok", std::string(63, 'a')}}, "Invalid deletion history."},
          {{{"deleted:tok", std::string(63, 'a') + "g"}}, "Invalid deletion history."},
          {{{"deleted:tok", std::int64_t{5}}}, "Invalid deletion snapshot."},
          {{{"deleted:abc_r12", print}}, "Invalid deletion history."},
          {{{"deleted:", print}}, "Invalid deletion history."},
          {{{"restored:deleted:abc", false}}, "Invalid restoration history."},
          {{{"restored:deleted:abc", std::string("true")}}, "Invalid restoration history."},
          {{{"restored:other:abc", true}}, "Invalid restoration history."},
          {{{"restored:moved:a.b", true}}, "Invalid restoration history."},
      },
      "task");
}

TEST(FieldRules, PlainFields) {
  // Expected for `advanced` alone because the object holds no occurrence 1. The DocumentValidate
  // tests below accept the same mark once that occurrence is there.
  const std::string implicit = "Implicit recurring task history is not supported. Use an explicit next occurrence.";
  // The stored number type counts as much as the value: `notification_epoch` must be unsigned and
  // fit 32 bits, so a signed 5 is refused, while `created_at` must be signed. One `draft:` key is
  // enough to have the object checked as a draft, hence "Missing draft identity." for `draft:due`.
  // In `legacy_schedule` a deadline needs its own anchor and may not precede the due date: 50 is
  // before 100.
  run({
          {{{"advanced", false}}, "Unexpected task field."},
          {{{"advanced", true}}, implicit},
          {{{"advancement", false}}, "ok"},
          {{{"advancement", true}}, implicit},
          {{{"advancement", true}, {"transferred", true}}, "ok"},
          {{{"advancement", std::int64_t{1}}}, "Unexpected task field."},
          {{{"transferred", false}}, "Unexpected task field."},
          {{{"notification_epoch", std::uint64_t{4294967295u}}}, "ok"},
          {{{"notification_epoch", std::uint64_t{4294967296u}}}, "Invalid notification generation."},
          {{{"notification_epoch", std::int64_t{5}}}, "Invalid notification generation."},
          {{{"pinned", std::int64_t{1}}}, "Invalid task pin."},
          {{{"title", std::string("   ")}}, "Enter a task title."},
          {{{"title", std::int64_t{1}}}, "Invalid task text field."},
          {{{"title", std::string(513, 'a')}}, "Text must be at most 512 bytes."},
          {{{"description", std::string("a\nb\tc")}}, "ok"},
          {{{"description", std::string("\x7f")}}, "Text contains an unsupported control character."},
          {{{"status", std::string("{\"status\":\"open\",\"at\":null,\"order\":3}")}},
           "An open task cannot have a completion time."},
          {{{"status", std::string("{\"status\":\"open\",\"at\":5}")}}, "An open task cannot have a completion time."},
          {{{"status", std::string("{\"status\":\"completed\",\"at\":-5}")}}, kRange},
          {{{"status", std::string("{\"status\":\"cancelled\",\"at\":5,\"order\":1}")}}, "ok"},
          {{{"schedule", std::string("{\"due_at\":5,\"timezone\":\"Mars/Base\",\"repeat\":\"none\",\"anchor_due\":5,"
                                     "\"sequence_base\":0,\"alarm\":\"on\"}")}},
           calendar_zone_error()},
          {{{"schedule", schedule_json(-5)}}, kRange},
          {{{"created_at", std::uint64_t{5}}}, "Invalid creation time type."},
          {{{"created_at", std::int64_t{-5}}}, kRange},
          {{{"legacy_schedule", legacy("")}}, "ok"},
          {{{"legacy_schedule", legacy(",\"alarm\":\"on\"")}}, "Invalid legacy reminder choice."},
          {{{"legacy_schedule", legacy(",\"alarm\":\"off\",\"escalate\":true")}}, "Invalid historical reminder schedule."},
          {{{"legacy_schedule", legacy(",\"deadline_at\":200")}}, "Invalid historical reminder schedule."},
          {{{"legacy_schedule", legacy(",\"deadline_at\":50,\"anchor_deadline\":50")}},
           "Invalid historical reminder schedule."},
          {{{"legacy_schedule", legacy(",\"deadline_at\":200,\"anchor_deadline\":-1")}}, kRange},
          {{{"draft:due", std::string()}}, "Missing draft identity."},
          {{{"discarded", true}}, "A discarded draft must retain its draft history."},
          {{{"published", true}}, "A published draft must retain its draft history."},
          {{{"published", false}}, "Unexpected task field."},
      },
      "task");
}

// Drafts are looser than tasks in places: a blank title passes here but not in PlainFields. They
// are still checked for type and form. `draft:due` takes text that must be a real date, so 30
// February fails even in the leap year 2024, and `draft:alarm` takes text where the two manual
// flags take booleans.
TEST(FieldRules, DraftFields) {
  run({
          {{}, "ok"},
          {{{"draft:title", std::string("   ")}}, "ok"},
          {{{"draft:manualDue", false}, {"draft:manualAlarm", true}}, "ok"},
          {{{"draft:manualDue", std::string("yes")}}, "Unexpected or invalid draft field."},
          {{{"draft:escalate", false}}, "Unexpected or invalid draft field."},
          {{{"draft:title", std::int64_t{1}}}, "Invalid draft text field."},
          {{{"draft:transcript", std::string(8193, 'a')}}, "Text must be at most 8192 bytes."},
          {{{"draft:due", false}}, "Invalid draft date field."},
          {{{"draft:due", std::string("2024-02-30")}}, "Invalid draft date."},
          {{{"draft:repeat", std::string("fortnightly")}}, "Invalid draft recurrence."},
          {{{"draft:alarm", true}}, "Invalid draft alarm mode."},
          {{{"pinned", true}}, "Invalid task pin."},
          {{{"transferred", true}}, "Unexpected task field."},
          {{{"discarded", true}}, "ok"},
          {{{"published", true}}, "A published draft must retain its task."},
      },
      "draft");
  // With both key sets present, the two fields refused on a bare draft, `published` and `pinned`,
  // are accepted.
  run({{{{"published", true}}, "ok"}, {{{"pinned", true}}, "ok"}}, "published");
}

// A key such as "r5/title" needs a creation time under the same prefix, or the occurrence has no
// identity. A number with a leading zero is refused as a field. `published` is refused under a
// prefix even when the creation time is there.
TEST(FieldRules, OccurrenceKeys) {
  run({
          {{{"r5/title", std::string("x")}}, "Missing occurrence identity."},
          {{{"r1/draft:title", std::string("x")}}, "Missing occurrence identity."},
          // With its creation time, the draft key is read as a history key.
          {{{"r1/created_at", std::int64_t{5}}, {"r1/draft:title", std::string("x")}}, "Invalid occurrence key."},
          {{{"r07/title", std::string("x")}}, "Invalid occurrence field."},
          {{{"r1/published", true}, {"r1/created_at", std::int64_t{5}}}, "Unexpected task field."},
      },
      "task");
}

TEST(FieldRules, ConcurrentValueLimit) {
  for (std::size_t n : {32u, 33u}) {
    crdt::Document doc = listed();
    crdt::ObjId obj = add_series(doc, "t");
    put_task(doc, obj);
    // All the values are the same text, so the limit counts concurrent writes and not distinct
    // titles: 32 pass and 33 do not.
    put_concurrently(doc, obj, "title", std::vector<crdt::ScalarValue>(n, std::string("Same")));
    EXPECT_EQ(result(doc), n == 32 ? "ok" : "A task has too many concurrent field edits.") << n;
  }
  // Every concurrent value is checked, not only the winner.
  crdt::Document doc = listed();
  crdt::ObjId obj = add_series(doc, "t");
  put_task(doc, obj);
  put_concurrently(doc, obj, "title", {std::string("Fine"), std::string(" ")});
  EXPECT_EQ(result(doc), "Enter a task title.");
}

TEST(DocumentValidate, ObjectsAndIdentity) {
  EXPECT_EQ(result(with_actor("device-a")), "ok");
  // Success without a stored order holds nullopt, which differs from an error. `result` would hide
  // that, so `validate` is called directly.
  EXPECT_EQ(validate(with_actor("device-a")).value(), std::nullopt);

  // The draft's own keys are complete, which leaves the absent list identity as the reason for the
  // refusal.
  crdt::Document unlisted = with_actor("device-a");
  put_all(unlisted, add_series(unlisted, "d"), draft_fields());
  EXPECT_EQ(result(unlisted), "A draft must belong to a list.");

  for (std::string missing : {"draft:transcript", "draft:manualDue", "draft:manualAlarm"}) {
    crdt::Document doc = listed();
    Fields fields = draft_fields();
    fields.push_back({"draft:manualAlarm", true});
    // The optional key was added just above, so each round drops one key from a full set. Dropping
    // `draft:manualAlarm` still validates, while the other two are named in the message.
    std::erase_if(fields, [&](const auto& f) { return f.first == missing; });
    put_all(doc, add_series(doc, "d"), fields);
    EXPECT_EQ(result(doc), missing == "draft:manualAlarm" ? "ok" : "Missing task field: " + missing);
  }

  crdt::Document pinned_only = listed();
  // `pinned` is a known field with a valid value, yet on its own it makes the object neither a
  // task nor a draft.
  put_all(pinned_only, add_series(pinned_only, "p"), {{"pinned", true}});
  EXPECT_EQ(result(pinned_only), "Missing task or draft.");

  // Transfer-only objects pass the identity step; their tasks are then read.
  crdt::Document transfer = listed();
  crdt::ObjId obj = add_series(transfer, "m");
  // Nothing of occurrence 2 exists, and the `transferred` mark on occurrence 3 itself does not
  // make up for its missing parent.
  put_task(transfer, obj, 3);
  put_all(transfer, obj, {{"r3/transferred", true}});
  EXPECT_EQ(result(transfer), "A recurring occurrence is missing its parent.");
  crdt::Document moved_in = listed();
  obj = add_series(moved_in, "m");
  put_task(moved_in, obj, 1);
  // Here `advanced` on occurrence 0 is enough of a parent for occurrence 1, although the base task
  // was never written.
  put_all(moved_in, obj, {{"r1/transferred", true}, {"advanced", true}});
  EXPECT_EQ(result(moved_in), "ok");

  crdt::Document text_root = listed();
  // A root key outside the list metadata must hold a map; the refusal names the key.
  put(text_root, crdt::kRoot, {{"abc", std::string("x")}});
  EXPECT_EQ(result(text_root), identity_error("abc", "Conflicting or invalid task objects in the document root"));

  // Metadata is checked before anything else.
  crdt::Document both = with_actor("device-a");
  put(both, crdt::kRoot, {{"_list:name", std::string("x")}, {"abc", std::string("x")}});
  EXPECT_EQ(result(both), "List metadata is missing its identity.");
}

TEST(DocumentValidate, OccurrenceParentsAndReceipts) {
  struct Case {
    Fields fields;
    std::string result;
  };
  // Only the link from occurrence 1 to 2 varies, since occurrence 0 is marked `advanced` in each
  // round. Either `advanced` or `transferred` on occurrence 1 lets occurrence 2 stand.
  for (const auto& [fields, expected] : std::vector<Case>{
           {{}, "A recurring occurrence is missing its parent."},
           {{{"r1/advanced", true}}, "ok"},
           {{{"r1/transferred", true}}, "ok"},
       }) {
    crdt::Document doc = listed();
    crdt::ObjId obj = add_series(doc, "t");
    for (std::uint32_t n = 0; n < 3; ++n) put_task(doc, obj, n);
    put_all(doc, obj, {{"advanced", true}});
    put_all(doc, obj, fields);
    EXPECT_EQ(result(doc), expected) << fields.size();
  }
  crdt::Document orphan = listed();
  crdt::ObjId obj = add_series(orphan, "t");
  put_task(orphan, obj);
  // Occurrence 1 exists but the base task lacks its `advanced` mark, so the presence of a task
  // before it is not enough.
  put_task(orphan, obj, 1);
  EXPECT_EQ(result(orphan), "A recurring occurrence is missing its parent.") << "occurrence 1 reads the base task";

  for (const auto& [delivered, dismissed, expected] :
       std::vector<std::tuple<int, int, std::string>>{{4, 5, "A dismissal has no matching delivery."},
                                                      {5, 5, "ok"},
                                                      {-1, 5, "A dismissal has no matching delivery."}}) {
    crdt::Document doc = listed();
    crdt::ObjId t = add_series(doc, "t");
    put_task(doc, t);
    // A negative `delivered` means that no delivery is written at all. The other rows use the same
    // 86400 key for both receipts, so the key alone does not pair them: sequence 4 against 5 is
    // refused, 5 against 5 passes.
    if (delivered >= 0) put_all(doc, t, {{"d:86400", receipt(delivered, 10)}});
    put_all(doc, t, {{"x:86400", receipt(dismissed, 11)}});
    EXPECT_EQ(result(doc), expected) << delivered << " " << dismissed;
  }
}

TEST(DocumentValidate, ReferenceFixtures) {
  auto order = validate(load_data("list_valid.automerge"));
  // The outer value says that validation passed, the inner one that an order was found. Both are
  // asserted because the lines below dereference both.
  ASSERT_TRUE(order.has_value()) << order.error();
  ASSERT_TRUE(order->has_value());
  EXPECT_EQ((*order)->ids, (std::vector<std::string>{"beta_r1", "alpha"}));
  EXPECT_EQ((*order)->revision, 2u);
  EXPECT_FALSE((*order)->imported);
  EXPECT_EQ(result(load_data("list_concurrent_numbers.automerge")), "Invalid creation time type.");
  EXPECT_EQ(result(load_data("list_key_r07.automerge")), "Invalid occurrence field.");
  EXPECT_EQ(result(load_data("list_key_r4096.automerge")), "Invalid occurrence field.");
}

TEST(DocumentValidate, FieldLimitCountsKeys) {
  // The last accepted size and the first refused one.
  for (std::size_t keys : {100000u, 100001u}) {
    crdt::Document doc = listed();
    // One transaction for all the keys makes them a single change instead of a hundred thousand.
    auto tx = doc.transaction();
    crdt::ObjId obj = tx.put_object(crdt::kRoot, "big", crdt::ObjType::map).value();
    for (std::size_t i = 0; i < keys; ++i) ASSERT_TRUE(tx.put(obj, "k" + std::to_string(i), true).has_value());
    tx.commit();
    // At the limit the object goes on to its identity check and fails there.
    EXPECT_EQ(result(doc), keys == 100000 ? "Missing task or draft." : "This document exceeds its field limit.");
  }
}

// Takes the expected text from the calendar code itself, so the schedule case proves that
// validation passes that message on unchanged, and the wording is not repeated here.
std::string calendar_zone_error() {
  auto zone = calendar::timezone("Mars/Base");
  return zone ? "ok" : zone.error();
}

}  // namespace
}  // namespace orvel::document
