// Which tasks the changes since a snapshot cursor may have touched, and
// which occurrences of a touched task are visible in a given state.
#include <algorithm>
#include <map>

#include "list/list_document.h"
#include "records/result.h"

namespace orvel::document {
namespace {

void lower(std::map<std::string, std::uint32_t>& ids, const std::string& key, std::uint32_t occurrence) {
  auto [it, inserted] = ids.try_emplace(key, occurrence);
  if (!inserted) it->second = std::min(it->second, occurrence);
}

}  // namespace

std::expected<std::optional<std::pair<crdt::Heads, Document::Touched>>, std::string> Document::touched_since(
    std::span<const std::string> heads) const {
  if (heads.empty()) return std::nullopt;
  crdt::Heads at;
  for (const auto& text : heads) {
    auto hash = crdt::ChangeHash::from_hex(text);
    if (!hash) return std::nullopt;
    at.push_back(*hash);
  }
  if (!doc_->missing(at).empty()) return std::nullopt;
  auto changes = doc_->changes_since(at);
  if (!changes) return std::nullopt;

  Touched touched;
  std::map<crdt::ObjId, std::uint32_t> objects;
  for (const auto& change : *changes) {
    for (const auto& op : change.ops) {
      const auto* key = std::get_if<std::string>(&op.key);
      if (!key) continue;  // list positions say nothing about tasks
      if (op.obj.is_root()) {
        if (valid_base_id(*key)) touched.ids[*key] = 0;
        continue;
      }
      auto split = occurrence_key(*key);
      std::uint32_t occurrence = split ? split->first : 0;
      auto [it, inserted] = objects.try_emplace(op.obj, occurrence);
      if (!inserted) it->second = std::min(it->second, occurrence);
    }
  }
  for (const auto& [object, occurrence] : objects) {
    auto parent = doc_->parent(object);
    if (!parent || !parent->obj.is_root()) continue;
    const auto* key = std::get_if<std::string>(&parent->prop);
    if (key) lower(touched.ids, *key, occurrence);
  }
  return std::pair{std::move(at), std::move(touched)};
}

std::expected<std::vector<TaskObject>, std::string> Document::visible(State state, std::string_view base_id,
                                                                      std::uint32_t lowest) {
  std::vector<TaskObject> out;
  auto entry = state.get(crdt::kRoot, base_id);
  if (!entry) return out;
  const auto* type = std::get_if<crdt::ObjType>(&entry->value.content);
  if (!type || *type != crdt::ObjType::map) return out;
  const crdt::ObjId object = entry->value.object;
  for (const auto& key : state.keys(object)) {
    auto split = occurrence_key(key);
    if (!split) return Failure(std::move(split.error()));
    const auto& [occurrence, name] = *split;
    if (name != "created_at" || occurrence < lowest) continue;
    const Location at{object, occurrence};
    auto gone = deleted(state, at);
    if (!gone) return Failure(std::move(gone.error()));
    if (*gone) continue;
    auto waiting = blocked(state, at);
    if (!waiting) return Failure(std::move(waiting.error()));
    if (*waiting) continue;
    out.push_back(TaskObject{public_id(base_id, occurrence), at});
  }
  return out;
}

}  // namespace orvel::document
