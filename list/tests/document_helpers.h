// Small builders shared by the list document tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "crdt/document.h"

namespace orvel::testing {

inline crdt::Bytes bytes_of(std::string_view text) { return crdt::Bytes(text.begin(), text.end()); }

inline crdt::Document load_data(const std::string& name) {
  auto path = std::filesystem::path(__FILE__).parent_path() / "data" / name;
  std::ifstream in(path, std::ios::binary);
  crdt::Bytes bytes(std::istreambuf_iterator<char>(in), {});
  auto doc = crdt::Document::load(bytes);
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
