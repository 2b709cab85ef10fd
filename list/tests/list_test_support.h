// Builders for the list document tests: raw documents shaped by hand
// (orvel::testing), and lists with tasks written the way the task
// operations write them (orvel::list_testing).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/document.h"
#include "list/document_schema.h"
#include "list/document_tasks.h"
#include "list/list_document.h"
#include "base/fail.h"

namespace orvel::testing {

inline crdt::Bytes bytes_of(std::string_view text) { return crdt::Bytes(text.begin(), text.end()); }

// The bytes of a file; empty when it cannot be read.
inline crdt::Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return crdt::Bytes(std::istreambuf_iterator<char>(in), {});
}

// A file of the tests' data folder, found from the source root so that a
// build whose compiler rewrites source paths still finds it.
inline crdt::Bytes read_data(const std::string& name) {
  return read_bytes(std::filesystem::path(ORVEL_SOURCE_DIR) / "list" / "tests" / "data" / name);
}

inline crdt::Document load_data(const std::string& name) {
  auto doc = crdt::Document::load(read_data(name));
  EXPECT_TRUE(doc.has_value()) << name << ": " << (doc ? "" : doc.error());
  return doc ? std::move(*doc) : crdt::Document();
}

inline crdt::Document with_actor(std::string_view name) {
  return crdt::Document::with_actor(bytes_of(name)).value();
}

// The series object `id`, made as every device makes it.
inline crdt::ObjId add_series(crdt::Document& doc, const std::string& id) {
  crdt::Document maker = with_actor("orvel/task-map/v1/" + id);
  auto tx = maker.transaction();
  crdt::ObjId obj = tx.put_object(crdt::kRoot, id, crdt::ObjType::map).value();
  tx.commit();
  EXPECT_TRUE(doc.merge(maker).has_value());
  return obj;
}

// Puts key/value pairs into `obj` in one change.
inline void put(crdt::Document& doc, const crdt::ObjId& obj,
                std::initializer_list<std::pair<std::string, crdt::ScalarValue>> fields) {
  auto tx = doc.transaction();
  for (const auto& [key, value] : fields) ASSERT_TRUE(tx.put(obj, key, value).has_value()) << key;
  tx.commit();
}

// Writes `values` under one key concurrently, one device each, and merges.
inline void put_concurrently(crdt::Document& doc, const crdt::ObjId& obj, const std::string& key,
                             const std::vector<crdt::ScalarValue>& values) {
  std::vector<crdt::Document> devices;
  for (std::size_t i = 0; i < values.size(); ++i) {
    crdt::Document device = doc;
    ASSERT_TRUE(device.set_actor(bytes_of("device-" + std::to_string(i))).has_value());
    put(device, obj, {{key, values[i]}});
    devices.push_back(std::move(device));
  }
  for (const auto& device : devices) ASSERT_TRUE(doc.merge(device).has_value());
  // A put equal to the value a device already sees may write nothing.
  ASSERT_EQ(doc.get_all(obj, key).size(), values.size()) << key << ": some device wrote no new value";
}

inline std::string schedule_json(std::int64_t due, std::string_view repeat = "none") {
  return "{\"due_at\":" + std::to_string(due) + ",\"timezone\":\"Europe/London\",\"repeat\":\"" +
         std::string(repeat) + "\",\"anchor_due\":" + std::to_string(due) +
         ",\"sequence_base\":0,\"alarm\":\"on\"}";
}

// The four keys of a plain task at occurrence `n` (0: unprefixed).
inline void put_task(crdt::Document& doc, const crdt::ObjId& obj, std::uint32_t n = 0,
                     std::int64_t due = 86400, std::string_view repeat = "none") {
  std::string p = n ? "r" + std::to_string(n) + "/" : "";
  put(doc, obj,
      {{p + "title", std::string("Task")},
       {p + "description", std::string()},
       {p + "schedule", schedule_json(due, repeat)},
       {p + "created_at", std::int64_t{1000}}});
}

}  // namespace orvel::testing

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
inline Result<void> add_task(document::Document& doc, std::string_view base_id,
                                                 const Draft& d, std::uint32_t n = 0,
                                                 std::int64_t created_at = 1767200000) {
  return doc.with_root(base_id, [&](crdt::Transaction& tx, const crdt::ObjId& obj) {
    return document::write_task(tx, document::Location{obj, n}, d, document::json(Schedule::from_draft(d)),
                                created_at);
  });
}

// Puts one field of occurrence `n` of `base_id` through the change protocol.
inline Result<void> put_field(document::Document& doc, std::string_view base_id,
                                                  std::uint32_t n, std::string_view field,
                                                  crdt::ScalarValue value) {
  return doc.with_root(base_id, [&](crdt::Transaction& tx, const crdt::ObjId& obj) {
    return document::Location{obj, n}.put(tx, field, std::move(value));
  });
}

// The refusal of a result, so a test that expected one fails cleanly
// when the call succeeded instead.
template <typename T>
std::string refusal(const Result<T>& result) {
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
