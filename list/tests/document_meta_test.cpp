/*
 * Tests how a list's identity, name, colour and task order are read from the shared document.
 * Small formatters turn each read, including its failure or absence, into one string that the
 * tables compare. Metadata comes from root keys, where concurrent values are checked as well as
 * the current one. The task order comes from the messages of otherwise empty changes, so the order
 * tests append such changes and see which one is chosen. A candidate counts only if its form, its
 * revision and its IDs all hold, and the best ranked of those is returned.
 */
#include "list/document_meta.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list/document_schema.h"
#include "list/tests/list_test_support.h"

namespace orvel::document {
namespace {

using namespace orvel::testing;

const std::string kListId = "7d0c4f8e-2b1a-4c3d-9e8f-0a1b2c3d4e5f";

// Unwraps in the only order that is allowed: an error first, then success without metadata, then
// the values. Joining the values unaltered shows that names are not trimmed and colours keep their
// letter case.
std::string meta_result(const crdt::Document& doc) {
  auto m = metadata(doc);
  if (!m) return m.error();
  if (!*m) return "none";
  return (*m)->id + "|" + (*m)->name + "|" + (*m)->colour;
}

TEST(ListMetadata, Reading) {
  struct Case {
    std::vector<std::pair<std::string, crdt::ScalarValue>> fields;
    std::string result;
  };
  // An identity on its own is enough; the name and colour then read as Shared list and #0f936a.
  for (const auto& [fields, result] : std::vector<Case>{
           {{}, "none"},
           {{{"_list:name", std::string("Home")}}, "List metadata is missing its identity."},
           {{{"_list:colour", std::string("#000000")}}, "List metadata is missing its identity."},
           {{{"_list:id", kListId}}, kListId + "|Shared list|#0f936a"},
           {{{"_list:id", kListId}, {"_list:name", std::string(" Home ")}, {"_list:colour", std::string("#ABCdef")}},
            kListId + "| Home |#ABCdef"},
           {{{"_list:id", std::string("00000000-0000-0000-0000-000000000000")}},
            "00000000-0000-0000-0000-000000000000|Shared list|#0f936a"},
           {{{"_list:id", std::int64_t{1}}}, "Invalid list identity."},
           {{{"_list:id", std::string("7D0C4F8E-2B1A-4C3D-9E8F-0A1B2C3D4E5F")}}, "Choose a canonical UUID for the list."},
           {{{"_list:id", kListId}, {"_list:name", false}}, "Invalid list name."},
           {{{"_list:id", kListId}, {"_list:name", std::string("  ")}}, "Enter a list name."},
           {{{"_list:id", kListId}, {"_list:name", std::string(129, 'a')}}, "Text must be at most 128 bytes."},
           {{{"_list:id", kListId}, {"_list:name", std::string("a\tb")}}, "Text contains an unsupported control character."},
           {{{"_list:id", kListId}, {"_list:colour", std::int64_t{0}}}, "Invalid list colour."},
           {{{"_list:id", kListId}, {"_list:colour", std::string("#12345g")}}, "Choose a six-digit CSS list colour."},
           {{{"_list:id", kListId}, {"_list:colour", std::string("red")}}, "Choose a six-digit CSS list colour."},
       }) {
    crdt::Document doc = with_actor("device-a");
    put(doc, crdt::kRoot, {});
    auto tx = doc.transaction();
    for (const auto& [k, v] : fields) ASSERT_TRUE(tx.put(crdt::kRoot, k, v).has_value());
    tx.commit();
    EXPECT_EQ(meta_result(doc), result) << fields.size() << " fields";
  }
  EXPECT_EQ(meta_result(load_data("list_valid.automerge")), kListId + "|Groceries|#0f936a");
}

TEST(ListMetadata, ConcurrentValues) {
  crdt::Document base = with_actor("device-a");
  put(base, crdt::kRoot, {{"_list:id", kListId}});

  // Every concurrent value counts, not only the current one.
  crdt::Document names = base;
  // Each device starts from a copy of the base, so neither sees the other's name and both survive
  // the merge. The test need not know which value wins.
  put_concurrently(names, crdt::kRoot, "_list:name", {std::string("Home"), std::string(" ")});
  EXPECT_EQ(meta_result(names), "Enter a list name.");

  // Identities written concurrently on devices that had none yet.
  crdt::Document ids = with_actor("device-a");
  put_concurrently(ids, crdt::kRoot, "_list:id", {kListId, std::string("00000000-0000-0000-0000-000000000000")});
  // An ASSERT inside put_concurrently only leaves that helper, so the count is asserted again here
  // to stop this test if the two values were not both stored.
  ASSERT_EQ(ids.get_all(crdt::kRoot, "_list:id").size(), 2u);
  EXPECT_EQ(meta_result(ids), "Conflicting list identities.");
  crdt::Document same_ids = with_actor("device-a");
  put_concurrently(same_ids, crdt::kRoot, "_list:id", {kListId, kListId});
  ASSERT_EQ(same_ids.get_all(crdt::kRoot, "_list:id").size(), 2u);
  EXPECT_EQ(meta_result(same_ids), kListId + "|Shared list|#0f936a");

  // The base has no name, so each device's put is new even though all the values are equal. That
  // gives 32 entries here and 33 after the push_back, one case on each side of the limit.
  std::vector<crdt::ScalarValue> many(32, std::string("Home"));
  crdt::Document thirty_two = base;
  put_concurrently(thirty_two, crdt::kRoot, "_list:name", many);
  EXPECT_EQ(meta_result(thirty_two), kListId + "|Home|#0f936a");
  many.push_back(std::string("Home"));
  crdt::Document thirty_three = base;
  put_concurrently(thirty_three, crdt::kRoot, "_list:name", many);
  EXPECT_EQ(meta_result(thirty_three), "List metadata has too many concurrent edits.");
}

// A document with tasks a and b and an occurrence a_r1; its last change has
// depth 3.
crdt::Document ordered_list() {
  crdt::Document doc = with_actor("device-a");
  crdt::ObjId a = add_series(doc, "a");
  crdt::ObjId b = add_series(doc, "b");
  auto tx = doc.transaction();
  // The r1/ prefix is what makes a_r1 exist. The two maps come from separate makers, so this one
  // change follows both of theirs, and an order in the next change may claim revision 3 but not 4.
  for (const auto& [obj, key] : std::vector<std::pair<crdt::ObjId, std::string>>{
           {a, "created_at"}, {a, "r1/created_at"}, {b, "created_at"}}) {
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(tx.put(obj, key, std::int64_t{1}).has_value());
  }
  tx.commit();
  return doc;
}

std::string order_of(const crdt::Document& doc) {
  auto order = read_task_order(doc);
  if (!order) return "none";
  // The letter tells an imported order from an explicit one. Each ID ends in a comma, so an empty
  // order reads "i2:" and stays distinct from "none".
  std::string out = (order->imported ? "i" : "e") + std::to_string(order->revision) + ":";
  for (const auto& id : order->ids) out += id + ",";
  return out;
}

TEST(TaskOrderMessages, FormatAndReference) {
  EXPECT_EQ(task_order_message(TaskOrder{{"a", "b\"c"}, 12, false}),
            "orvel:task-order:v1:e:12\n[\"a\",\"b\\\"c\"]");
  EXPECT_EQ(task_order_message(TaskOrder{{}, 1, true}), "orvel:task-order:v1:i:1\n[]");
  EXPECT_EQ(order_of(load_data("list_valid.automerge")), "e2:beta_r1,alpha,");
  EXPECT_EQ(order_of(ordered_list()), "none");
}

TEST(TaskOrderMessages, CandidatesThatAreIgnored) {
  struct Case {
    std::string rest;  // after the prefix
    std::string order;
  };
  // The revision may have a plus sign or leading zeros, but must be at least 1 and fit in 64 bits.
  // Spaces may surround the JSON but not follow the digits. One duplicate, unknown or malformed ID
  // rejects the whole message and not just that entry.
  for (const auto& [rest, order] : std::vector<Case>{
           {"e:3\n[\"a\"]", "e3:a,"},
           {"e:4\n[\"a\"]", "none"},  // beyond the change's depth
           {"e:+3\n[\"a\"]", "e3:a,"},
           {"e:003\n[\"a_r1\",\"b\"]", "e3:a_r1,b,"},
           {"i:2\n[]", "i2:"},
           {" \n[\"a\"]", "none"},
           {"x:1\n[\"a\"]", "none"},
           {"e1\n[\"a\"]", "none"},
           {"e:\n[\"a\"]", "none"},
           {"e:+\n[\"a\"]", "none"},
           {"e:-1\n[\"a\"]", "none"},
           {"e:0\n[\"a\"]", "none"},
           {"e:1 \n[\"a\"]", "none"},
           {"e:18446744073709551616\n[\"a\"]", "none"},
           {"e:1", "none"},
           {"e:1\n[\"a\",1]", "none"},
           {"e:1\n{\"a\":1}", "none"},
           {"e:1\n [\"a\"] ", "e1:a,"},
           {"e:1\n[\"a\"]x", "none"},
           {"e:1\n[\"a\",\"a\"]", "none"},
           {"e:1\n[\"c\"]", "none"},
           {"e:1\n[\"a_r2\"]", "none"},
           {"e:1\n[\"a_r01\"]", "none"},
       }) {
    // A new document for each row, so that no earlier order remains to be chosen and the depth
    // stays the same.
    crdt::Document doc = ordered_list();
    doc.empty_change(std::string(kTaskOrderPrefix) + rest);
    EXPECT_EQ(order_of(doc), order) << rest;
  }

  crdt::Document doc = ordered_list();
  doc.empty_change("orvel:task-order:v1:e:1\n[\"" + std::string(kMaxTaskOrderMessage, 'a') + "\"]");
  EXPECT_EQ(order_of(doc), "none") << "too long to consider";
}

TEST(TaskOrderMessages, Rank) {
  // An explicit order outranks any imported one; a higher revision a lower.
  crdt::Document doc = ordered_list();
  // Each put adds a change and so depth. Without these eight, revisions 9 and 10 would lie beyond
  // the depth of their changes and be ignored, and the test would say nothing about rank.
  for (int i = 0; i < 8; ++i) put(doc, crdt::kRoot, {{"pad", std::int64_t{i}}});
  doc.empty_change("orvel:task-order:v1:i:9\n[\"b\"]");
  doc.empty_change("orvel:task-order:v1:e:1\n[\"a\"]");
  doc.empty_change("orvel:task-order:v1:i:10\n[\"a_r1\"]");
  EXPECT_EQ(order_of(doc), "e1:a,");
  doc.empty_change("orvel:task-order:v1:e:2\n[\"missing\"]");
  EXPECT_EQ(order_of(doc), "e1:a,") << "a best-ranked order naming no task is passed over";
  doc.empty_change("orvel:task-order:v1:e:2\n[\"b\",\"a\"]");
  EXPECT_EQ(order_of(doc), "e2:b,a,");

  // Same kind and revision on two devices: the larger change hash wins.
  crdt::Document one = ordered_list();
  crdt::Document two = one;
  ASSERT_TRUE(two.set_actor(bytes_of("device-b")).has_value());
  crdt::ChangeHash h1 = one.empty_change("orvel:task-order:v1:e:3\n[\"a\"]");
  crdt::ChangeHash h2 = two.empty_change("orvel:task-order:v1:e:3\n[\"b\"]");
  ASSERT_TRUE(one.merge(two).has_value());
  ASSERT_TRUE(two.merge(one).has_value());
  // The hashes are not known beforehand, so the winner is worked out here. After the merges both
  // documents hold both changes and must choose the same order.
  std::string expected = h1 > h2 ? "e3:a," : "e3:b,";
  EXPECT_EQ(order_of(one), expected);
  EXPECT_EQ(order_of(two), expected);
}

TEST(TaskOrderMessages, ValidateIds) {
  crdt::Document doc = ordered_list();
  EXPECT_TRUE(validate_task_order(doc, {}).has_value());
  std::vector<std::string> ids{"a", "a_r1", "b"};
  EXPECT_TRUE(validate_task_order(doc, ids).has_value());
  const std::string missing = "The task order contains a duplicate or missing task.";
  ids = {"a", "b", "a"};
  EXPECT_EQ(validate_task_order(doc, ids).error(), missing);
  ids = {"a_r2"};
  EXPECT_EQ(validate_task_order(doc, ids).error(), missing);
  // An occurrence number of 0 makes the ID malformed, so the lookup's own error comes back; a_r2
  // above is well formed and merely absent.
  ids = {"a_r0"};
  EXPECT_EQ(validate_task_order(doc, ids).error(), identity_error("a_r0", "Invalid task ID in a task lookup"));
  ids.assign(4097, "x");
  EXPECT_EQ(validate_task_order(doc, ids).error(), "The task order exceeds the list limit.");
  doc.empty_change(task_order_message(TaskOrder{ids, 1, false}));
  EXPECT_EQ(order_of(doc), "none");
}

}  // namespace
}  // namespace orvel::document
