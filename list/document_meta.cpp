/*
 * Reads and checks a list's identity, name and colour, and picks the shared task order out of the
 * document's change messages. The metadata read is strict: identity comes first, and one bad
 * concurrent value in any of the three keys fails the whole call. The order read is lenient: it
 * measures how deep each change lies in the history, then keeps the best-ranked message that
 * parses and still fits the document. task_order_message writes the text that read_task_order
 * takes apart, so the two must change together.
 */
#include "list/document_meta.h"

#include <charconv>
#include <map>
#include <set>

#include "list/document_schema.h"
#include "list/document_tasks.h"
#include "list/messages.h"
#include "records/json.h"
#include "records/records.h"
#include "base/fail.h"
#include "records/unicode.h"

namespace orvel::document {
namespace {

constexpr std::size_t kMaxListNameBytes = 128;

// Reads one metadata text key: its current value (or `fallback`), and every
// concurrent value through `check`.
Result<std::string> metadata_text(
    const crdt::Document& doc, std::string_view key, std::string_view fallback, std::string_view not_text,
    Result<void> (*check)(std::string_view)) {
  // The fallback is returned as it stands, without going through `check`.
  std::string out(fallback);
  if (auto current = doc.get(crdt::kRoot, key)) {
    const std::string* text = text_of(current->value);
    if (!text) return fail(not_text);
    out = *text;
  }
  // Values that lost a concurrent write are checked too, so one bad value fails the read even when
  // the current one is fine.
  for (const crdt::Entry& entry : doc.get_all(crdt::kRoot, key)) {
    const std::string* text = text_of(entry.value);
    if (!text) return fail(not_text);
    if (auto ok = check(*text); !ok) return pass(std::move(ok));
  }
  return out;
}

// The defaulted comparison goes field by field in declaration order, so moving a field changes
// which order wins. An explicit order at revision 2 beats an imported one at revision 9; the hash
// settles equal revisions.
struct Rank {
  bool explicit_order = false;
  std::uint64_t revision = 0;
  crdt::ChangeHash hash;
  auto operator<=>(const Rank&) const = default;
};

// The revision of a header "{e|i}:{revision}", if it is well formed.
std::optional<std::uint64_t> header_revision(std::string_view header) {
  if (header.size() < 3 || (header[0] != 'e' && header[0] != 'i') || header[1] != ':') return std::nullopt;
  std::string_view digits = header.substr(2);
  // std::from_chars takes no plus sign, so one is dropped first: "e:+7" gives 7, while "e:++7" and
  // "e:-7" fail the digit test below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits too large for 64 bits end here as malformed instead of wrapping round.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The ids of an order body: a JSON array of strings and nothing else.
std::optional<std::vector<std::string>> body_ids(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  ids.reserve(parsed->size());
  for (const json::Value& v : *parsed) {
    // One element that is not a string rejects the whole body; an empty array is valid and gives
    // no ids.
    if (!v.is_string()) return std::nullopt;
    ids.push_back(v.get<std::string>());
  }
  return ids;
}

}  // namespace

Result<void> validate_list_name(std::string_view name) {
  if (auto ok = validate_text(name, kMaxListNameBytes, false); !ok) return ok;
  // Trimming serves only this test for a blank name; the caller's text keeps its outer spaces.
  if (unicode::trim(name).empty()) return fail(kEnterListName);
  return {};
}

Result<void> validate_list_colour(std::string_view colour) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // The length is settled before the loop reads digits, so "#0f936a" passes and the short form
  // "#fff" does not.
  bool ok = colour.size() == 7 && colour[0] == '#';
  for (std::size_t i = 1; ok && i < colour.size(); ++i) ok = hex(colour[i]);
  if (!ok) return fail(kChooseSixDigitCSSList);
  return {};
}

Result<std::optional<ListMetadata>> metadata(const crdt::Document& doc) {
  for (std::string_view key : {kListIdKey, kListNameKey, kListColourKey}) {
    // Counting comes before any value is examined, which bounds the loops below to 32 values per
    // key.
    if (doc.get_all(crdt::kRoot, key).size() > kMaxMetadataValues) {
      return fail(kListMetadataHasTooMany);
    }
  }
  auto id = doc.get(crdt::kRoot, kListIdKey);
  if (!id) {
    // A name or colour without an identity is an error, whereas a document with none of the three
    // keys gives an empty result.
    if (doc.get(crdt::kRoot, kListNameKey) || doc.get(crdt::kRoot, kListColourKey)) {
      return fail(kListMetadataMissingIdentity);
    }
    return std::optional<ListMetadata>();
  }
  const std::string* id_text = text_of(id->value);
  if (!id_text) return fail(kInvalidListIdentity);
  if (!canonical_uuid(*id_text)) return fail(kListUuid);
  for (const crdt::Entry& entry : doc.get_all(crdt::kRoot, kListIdKey)) {
    const std::string* text = text_of(entry.value);
    // Concurrent writes of the same identity are accepted; a single differing one fails the read.
    if (!text || *text != *id_text) return fail(kConflictingListIdentities);
  }
  auto name = metadata_text(doc, kListNameKey, kDefaultListName, kInvalidListName, validate_list_name);
  if (!name) return pass(std::move(name));
  auto colour =
      metadata_text(doc, kListColourKey, kDefaultListColour, kInvalidListColour, validate_list_colour);
  if (!colour) return pass(std::move(colour));
  return ListMetadata{*id_text, std::move(*name), std::move(*colour)};
}

std::string task_order_message(const TaskOrder& order) {
  std::string out(kTaskOrderPrefix);
  out += order.imported ? "i:" : "e:";
  out += std::to_string(order.revision);
  out += '\n';
  json::Writer w;
  w.begin_array();
  for (const std::string& id : order.ids) w.string(id);
  w.end_array();
  out += std::move(w).take();
  return out;
}

// Checks just the ids given: tasks left out of the order are not reported. An id that cannot be
// looked up passes on the lookup's own error, while a repeated or absent one is a mismatch.
Result<void> validate_task_order(const crdt::Document& doc,
                                                     std::span<const std::string> ids) {
  if (ids.size() > kMaxTasks) return fail(kTaskOrderExceedsListLimit);
  std::set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) return fail(kTaskOrderMismatch);
    auto found = object(doc, id);
    if (!found) return pass(std::move(found));
    if (!*found) return fail(kTaskOrderMismatch);
  }
  return {};
}

std::optional<TaskOrder> read_task_order(const crdt::Document& doc) {
  std::vector<crdt::ChangeMeta> changes = doc.changes();
  auto carries_order = [](const crdt::ChangeMeta& c) {
    return c.message && c.message->starts_with(kTaskOrderPrefix);
  };
  if (std::none_of(changes.begin(), changes.end(), carries_order)) return std::nullopt;

  // A change's depth is one more than that of its deepest known dependency, or 1 without any. If B
  // and C both follow A, and D follows both, the depths are 1, 2, 2 and 3. The map finds
  // dependencies by hash; the vector serves the second loop by index. A dependency counts only if
  // it came earlier in `changes`.
  std::map<crdt::ChangeHash, std::uint64_t> depth;
  std::vector<std::uint64_t> depths(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    std::uint64_t d = 1;
    for (const crdt::ChangeHash& dep : changes[i].deps) {
      if (auto it = depth.find(dep); it != depth.end()) d = std::max(d, it->second + 1);
    }
    depth.emplace(changes[i].hash, d);
    depths[i] = d;
  }

  std::optional<Rank> best_rank;
  std::optional<TaskOrder> best;
  for (std::size_t i = changes.size(); i-- > 0;) {
    const crdt::ChangeMeta& change = changes[i];
    if (!carries_order(change)) continue;
    std::string_view rest = std::string_view(*change.message).substr(kTaskOrderPrefix.size());
    if (rest.size() > kMaxTaskOrderMessage) continue;
    auto feed = rest.find('\n');
    if (feed == std::string_view::npos) continue;
    std::string_view header = rest.substr(0, feed);
    auto revision = header_revision(header);
    // A revision may not exceed the depth of its change, so a message at depth 3 claiming revision
    // 9 is skipped and cannot outrank the rest by a huge number.
    if (!revision || *revision < 1 || *revision > depths[i]) continue;
    Rank rank{header[0] == 'e', *revision, change.hash};
    // Ranks are compared before the body is parsed, which spares decoding and task lookups for
    // messages that could not win.
    if (best_rank && !(rank > *best_rank)) continue;
    auto ids = body_ids(rest.substr(feed + 1));
    if (!ids || !validate_task_order(doc, *ids)) continue;
    // The rank is recorded only after the body has passed, so a high-ranked but invalid message
    // does not shut out a lower valid one.
    best_rank = rank;
    best = TaskOrder{std::move(*ids), *revision, header[0] == 'i'};
  }
  return best;
}

}  // namespace orvel::document
