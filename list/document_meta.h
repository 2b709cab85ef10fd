// List metadata and the shared task order of a list document.
//
// The metadata lives in three root keys; the task order travels in the
// commit messages of empty changes, and readers pick one winning order from
// all such messages by a fixed rank, so every device holding the same
// changes arrives at the same order.
#ifndef ORVEL_LIST_DOCUMENT_META_H_
#define ORVEL_LIST_DOCUMENT_META_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "base/fail.h"

namespace orvel {

// A list's identity, name and colour, with the defaults filled in.
struct ListMetadata {
  std::string id;
  std::string name;
  std::string colour;

  bool operator==(const ListMetadata&) const = default;
};

// A list's shared task order.
struct TaskOrder {
  std::vector<std::string> ids;
  std::uint64_t revision = 1;
  bool imported = false;

  bool operator==(const TaskOrder&) const = default;
};

namespace document {

inline constexpr std::string_view kDefaultListName = "Shared list";
inline constexpr std::string_view kDefaultListColour = "#0f936a";
inline constexpr std::size_t kMaxMetadataValues = 32;

inline constexpr std::string_view kTaskOrderPrefix = "orvel:task-order:v1:";
// Bytes a reader considers after the prefix.
inline constexpr std::size_t kMaxTaskOrderMessage = 344192;

// Nothing for a document whose identity is not set yet.
Result<std::optional<ListMetadata>> metadata(const crdt::Document& doc);
Result<void> validate_list_name(std::string_view name);
Result<void> validate_list_colour(std::string_view colour);

// The commit message that carries an order:
// "orvel:task-order:v1:{e|i}:{revision}\n{compact JSON array of ids}".
std::string task_order_message(const TaskOrder& order);
// At most 4096 ids, no repeats, each naming a task or occurrence.
Result<void> validate_task_order(const crdt::Document& doc,
                                                     std::span<const std::string> ids);
// The highest-ranked valid order message, or none. Never fails: a defective
// message only drops out of the choice.
std::optional<TaskOrder> read_task_order(const crdt::Document& doc);

}  // namespace document
}  // namespace orvel

#endif  // ORVEL_LIST_DOCUMENT_META_H_
