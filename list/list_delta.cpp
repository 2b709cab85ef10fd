// Which tasks the changes since a snapshot cursor may have touched, and
// which occurrences of a touched task are visible in a given state.
#include <algorithm>
#include <map>
#include <set>

#include "list/list_document.h"
#include "base/fail.h"

namespace orvel::document {
namespace {

void lower(std::map<std::string, std::uint32_t>& ids, const std::string& key, std::uint32_t occurrence) {
  auto [it, inserted] = ids.try_emplace(key, occurrence);
  if (!inserted) it->second = std::min(it->second, occurrence);
}

// What the changes since `at` wrote: the series and the lowest occurrence
// touched in each, and whether they wrote a root key other than a series,
// the name or the colour. Nullopt when `at` is not in the history.
struct Scan {
  std::map<std::string, std::uint32_t> ids;
  bool other_root = false;
};

std::optional<Scan> scan_since(const crdt::Document& doc, const crdt::Heads& at) {
  if (!doc.missing(at).empty()) return std::nullopt;
  auto changes = doc.changes_since(at);
  if (!changes) return std::nullopt;
  Scan scan;
  std::map<crdt::ObjId, std::uint32_t> objects;
  for (const auto& change : *changes) {
    for (const auto& op : change.ops) {
      const auto* key = std::get_if<std::string>(&op.key);
      if (op.obj.is_root()) {
        if (key && valid_base_id(*key)) lower(scan.ids, *key, 0);
        else if (!key || (*key != kListNameKey && *key != kListColourKey)) scan.other_root = true;
        continue;
      }
      // A list position says nothing about an occurrence: count it as the
      // first.
      std::uint32_t occurrence = 0;
      if (key) {
        if (auto split = occurrence_key(*key)) occurrence = split->first;
      }
      auto [it, inserted] = objects.try_emplace(op.obj, occurrence);
      if (!inserted) it->second = std::min(it->second, occurrence);
    }
  }
  for (const auto& [object, occurrence] : objects) {
    // Up to the series object that holds it, however deep.
    auto parent = doc.parent(object);
    std::uint32_t lowest = occurrence;
    while (parent && !parent->obj.is_root()) {
      lowest = 0;
      parent = doc.parent(parent->obj);
    }
    const auto* key = parent ? std::get_if<std::string>(&parent->prop) : nullptr;
    if (key && valid_base_id(*key)) lower(scan.ids, *key, lowest);
    else scan.other_root = true;
  }
  return scan;
}

}  // namespace

Result<std::optional<std::pair<crdt::Heads, Document::Touched>>> Document::touched_since(
    std::span<const std::string> heads) const {
  if (heads.empty()) return std::nullopt;
  crdt::Heads at;
  for (const auto& text : heads) {
    auto hash = crdt::ChangeHash::from_hex(text);
    if (!hash) return std::nullopt;
    at.push_back(*hash);
  }
  auto scan = scan_since(*doc_, at);
  if (!scan) return std::nullopt;
  return std::pair{std::move(at), Touched{std::move(scan->ids)}};
}

std::optional<std::set<std::string>> Document::series_touched_since(const crdt::Heads& heads) const {
  return touched_series(*doc_, heads);
}

std::optional<std::set<std::string>> Document::touched_series(const crdt::Document& doc, const crdt::Heads& heads) {
  auto scan = scan_since(doc, heads);
  if (!scan || scan->other_root) return std::nullopt;
  std::set<std::string> out;
  for (auto& [id, lowest] : scan->ids) out.insert(id);
  return out;
}

Result<std::vector<TaskObject>> Document::visible(State state, std::string_view base_id,
                                                                      std::uint32_t lowest) {
  std::vector<TaskObject> out;
  auto entry = state.get(crdt::kRoot, base_id);
  if (!entry) return out;
  const auto* type = std::get_if<crdt::ObjType>(&entry->value.content);
  if (!type || *type != crdt::ObjType::map) return out;
  const crdt::ObjId object = entry->value.object;
  for (const auto& key : state.keys(object)) {
    auto split = occurrence_key(key);
    if (!split) return pass(std::move(split));
    const auto& [occurrence, name] = *split;
    if (name != "created_at" || occurrence < lowest) continue;
    const Location at{object, occurrence};
    auto gone = deleted(state, at);
    if (!gone) return pass(std::move(gone));
    if (*gone) continue;
    auto waiting = blocked(state, at);
    if (!waiting) return pass(std::move(waiting));
    if (*waiting) continue;
    out.push_back(TaskObject{public_id(base_id, occurrence), at});
  }
  return out;
}

}  // namespace orvel::document
