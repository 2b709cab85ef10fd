// Small builders for the task operation tests: a list, tasks made the way a
// device makes them, and replicas with their own actors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "list/list_document.h"
#include "list/tests/list_test_support.h"
#include "tasks/task_ops.h"

namespace orvel::task_testing {

inline constexpr std::string_view kList = "5d0c4f1e-2b3a-4c5d-8e9f-0a1b2c3d4e5f";
inline constexpr std::string_view kOtherList = "7e1d5a2f-3c4b-4d6e-9f0a-1b2c3d4e5f60";
inline constexpr std::int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z
inline constexpr std::int64_t kDue = kNow + 86400;

// The list tests' draft, due a day after kNow unless told otherwise.
inline Draft draft(std::string title, std::int64_t due = kDue, Repeat repeat = Repeat::none) {
  return list_testing::draft(std::move(title), due, repeat);
}

inline document::Document list(std::string_view id = kList) {
  document::Document doc;
  auto made = doc.initialise_list(id, "Errands");
  EXPECT_TRUE(made.has_value()) << made.error();
  return doc;
}

// Creates task `id` through the deterministic creation change.
inline void add(document::Document& doc, std::string_view id, const Draft& d, std::int64_t created_at = kNow) {
  auto made = list_testing::add_task(doc, id, d, 0, created_at);
  ASSERT_TRUE(made.has_value()) << made.error();
}

// Another device holding the same changes, with its own actor.
inline document::Document replica(const document::Document& doc) {
  auto copy = document::Document::load(doc.save());
  EXPECT_TRUE(copy.has_value()) << copy.error();
  return std::move(*copy);
}

// Merges each into the other.
inline void sync(document::Document& a, document::Document& b) {
  auto ab = a.merge(b.save());
  ASSERT_TRUE(ab.has_value()) << ab.error();
  auto ba = b.merge(a.save());
  ASSERT_TRUE(ba.has_value()) << ba.error();
}

inline Task live(const document::Document& doc, std::string_view id) {
  auto found = document::task(doc, id);
  EXPECT_TRUE(found.has_value()) << found.error();
  EXPECT_TRUE(found.has_value() && found->has_value()) << id << " is not live";
  return found && *found ? **found : Task{};
}

inline document::Location where(const document::Document& doc, std::string_view id) {
  auto at = document::object(doc.crdt(), id);
  EXPECT_TRUE(at && *at) << id;
  return at && *at ? **at : document::Location{};
}

// The stored keys of the task's series object.
inline std::vector<std::string> keys(const document::Document& doc, std::string_view base_id) {
  auto obj = document::root_object(doc.crdt(), base_id);
  EXPECT_TRUE(obj && *obj);
  return obj && *obj ? doc.crdt().keys(**obj) : std::vector<std::string>{};
}

inline std::string text_at(const document::Document& doc, std::string_view base_id, std::string_view key) {
  auto obj = document::root_object(doc.crdt(), base_id);
  if (!obj || !*obj) return {};
  auto entry = doc.crdt().get(**obj, key);
  if (!entry) return {};
  const std::string* text = document::text_of(entry->value);
  return text ? *text : std::string();
}

}  // namespace orvel::task_testing
