// Builders for the list document tests: lists with tasks written the way
// the task operations write them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "list/document_schema.h"
#include "list/document_tasks.h"
#include "list/list_document.h"

namespace orvel::list_testing {

inline constexpr std::string_view kListId = "0b5c2f9e-7d1a-4c3b-9e8f-1a2b3c4d5e6f";

inline Draft draft(std::string title, std::int64_t due = 1767225600, Repeat repeat = Repeat::none) {
  return Draft{.title = std::move(title),
               .description = "",
               .due_at = due,
               .timezone = "Europe/London",
               .repeat = repeat,
               .alarm = AlarmMode::on};
}

inline document::Document new_list(std::string_view name = "Groceries") {
  document::Document doc;
  auto done = doc.initialise_list(kListId, name);
  EXPECT_TRUE(done.has_value()) << done.error();
  return doc;
}

// Writes a task (or occurrence `n` of a series) through the change protocol.
inline std::expected<void, std::string> add_task(document::Document& doc, std::string_view base_id,
                                                 const Draft& d, std::uint32_t n = 0,
                                                 std::int64_t created_at = 1767200000) {
  return doc.with_root(base_id, [&](crdt::Transaction& tx, const crdt::ObjId& obj) {
    return document::write_task(tx, document::Location{obj, n}, d, document::json(Schedule::from_draft(d)),
                                created_at);
  });
}

// Puts one field of occurrence `n` of `base_id` through the change protocol.
inline std::expected<void, std::string> put_field(document::Document& doc, std::string_view base_id,
                                                  std::uint32_t n, std::string_view field,
                                                  crdt::ScalarValue value) {
  return doc.with_root(base_id, [&](crdt::Transaction& tx, const crdt::ObjId& obj) {
    return document::Location{obj, n}.put(tx, field, std::move(value));
  });
}

// The refusal of a result, so a test that expected one fails cleanly
// when the call succeeded instead.
template <typename T>
std::string refusal(const std::expected<T, std::string>& result) {
  return result ? "<succeeded>" : result.error();
}

inline crdt::ObjId series(const document::Document& doc, std::string_view base_id) {
  auto found = document::root_object(doc.crdt(), base_id);
  EXPECT_TRUE(found && *found);
  return found && *found ? **found : crdt::ObjId{};
}

inline std::uint64_t uint_at(const document::Document& doc, std::string_view base_id, std::string_view key) {
  auto entry = doc.crdt().get(series(doc, base_id), key);
  if (!entry) return 0;
  const auto* scalar = std::get_if<crdt::ScalarValue>(&entry->value.content);
  if (!scalar) return 0;
  if (const auto* u = std::get_if<std::uint64_t>(scalar)) return *u;
  if (const auto* i = std::get_if<std::int64_t>(scalar)) return static_cast<std::uint64_t>(*i);
  return 0;
}

}  // namespace orvel::list_testing
