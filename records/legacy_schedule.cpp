/*
 * Turns the JSON text of an older schedule into a LegacySchedule, or into one sentence that ends
 * with where the text went wrong. `parse` builds the tree with positions, then hands each array
 * element or object member to `read_field`, which picks the rule by field index. That index ties
 * the code together: it is the place in `kFields`, the case in `read_field` and the entry in
 * `kRequired`, so the three change together. `legacy_alarm` is a separate step that turns the
 * stored alarm word into on or off, since `parse` accepts any string there.
 */
#include "records/legacy_schedule.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "records/json.h"
#include "records/messages.h"
#include "base/fail.h"

namespace orvel {
namespace {

using json::Value;

constexpr std::array<std::string_view, 9> kFields = {"due_at",     "timezone",        "repeat",
                                                     "deadline_at", "anchor_due",     "anchor_deadline",
                                                     "sequence_base", "escalate",     "alarm"};
// Covers due_at to sequence_base, so an array of 7 leaves escalate and alarm unset. An array
// cannot skip a slot: an absent deadline_at or anchor_deadline is given as null.
constexpr std::size_t kRequiredInArray = 7;
// Fields that must be given in object form, in the order they are reported.
constexpr std::array<std::size_t, 5> kRequired = {0, 1, 2, 4, 6};

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + json::describe(v) + ", expected " + std::string(expected);
}

std::string expected_fields() {
  std::string out = "one of ";
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += kFields[i];
    out += '`';
  }
  return out;
}

Result<std::int64_t> read_i64(const Value& v) {
  // Unsigned numbers are tested first, because a value above the signed maximum would change sign
  // in the cast: 9223372036854775808 is refused here, 9223372036854775807 passes.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail("invalid value: " + json::describe(v) + ", expected i64");
    }
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return fail(invalid_type(v, "i64"));
}

// Reads field `i` of the record from `v`.
Result<void> read_field(LegacySchedule& out, std::size_t i, const Value& v) {
  auto optional_i64 = [&](std::optional<std::int64_t>& slot) -> Result<void> {
    // Null leaves the slot empty and still counts as a good read.
    if (v.is_null()) return {};
    auto n = read_i64(v);
    if (!n) return pass(n);
    slot = *n;
    return {};
  };
  auto required_i64 = [&](std::int64_t& slot) -> Result<void> {
    auto n = read_i64(v);
    if (!n) return pass(n);
    slot = *n;
    return {};
  };
  switch (i) {
    case 0: return required_i64(out.due_at);
    case 1:
      if (!v.is_string()) return fail(invalid_type(v, "a string"));
      out.timezone = v.get<std::string>();
      return {};
    case 2: {
      auto r = read_repeat(v);
      if (!r) return pass(r);
      out.repeat = *r;
      return {};
    }
    case 3: return optional_i64(out.deadline_at);
    case 4: return required_i64(out.anchor_due);
    case 5: return optional_i64(out.anchor_deadline);
    case 6:
      // 4294967295 is the largest value taken. 4294967296 and -1 are integers out of range and get
      // "invalid value", while 1.5 or a string gets "invalid type".
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
          return fail("invalid value: " + json::describe(v) + ", expected u32");
        }
        out.sequence_base = static_cast<std::uint32_t>(v.get<std::uint64_t>());
        return {};
      }
      if (v.is_number_integer()) return fail("invalid value: " + json::describe(v) + ", expected u32");
      return fail(invalid_type(v, "u32"));
    case 7:
      if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
      out.escalate = v.get<bool>();
      return {};
    // Index 8, the alarm word, kept as written. Unlike the two deadlines, null is refused here and
    // for escalate.
    default:
      if (!v.is_string()) return fail(invalid_type(v, "a string"));
      out.alarm = v.get<std::string>();
      return {};
  }
}

}  // namespace

Result<LegacySchedule> LegacySchedule::parse(std::string_view text) {
  auto parsed = json::parse_with_positions(text);
  if (!parsed) return pass(std::move(parsed));
  const Value& root = parsed->value();
  LegacySchedule out;
  if (root.is_array()) {
    if (root.size() < kRequiredInArray || root.size() > kFields.size()) {
      return fail(json::framed("invalid length " + std::to_string(root.size()) +
                                      ", expected struct LegacySchedule with 9 elements",
                                  parsed->end_of(root), *parsed));
    }
    for (std::size_t i = 0; i < root.size(); ++i) {
      if (auto r = read_field(out, i, root[i]); !r) {
        return fail(json::framed(r.error(), parsed->end_of(root[i]), *parsed));
      }
    }
    return out;
  }
  if (!root.is_object()) {
    return fail(json::framed(invalid_type(root, "struct LegacySchedule"), parsed->end_of(root), *parsed));
  }
  // Members in text order, so the first fault in the text is the one named.
  std::vector<std::pair<const std::string*, const Value*>> members;
  for (const auto& item : root.get_ref<const Value::object_t&>()) members.emplace_back(&item.first, &item.second);
  auto order = [&](const Value* v) {
    auto p = parsed->key_end_of(*v);
    return p ? std::pair{p->line, p->column} : std::pair{std::size_t{0}, std::size_t{0}};
  };
  std::stable_sort(members.begin(), members.end(),
                   [&](const auto& a, const auto& b) { return order(a.second) < order(b.second); });
  std::array<bool, kFields.size()> present{};
  for (const auto& [key, value] : members) {
    std::size_t i = 0;
    while (i < kFields.size() && kFields[i] != *key) ++i;
    if (i == kFields.size()) {
      return fail(json::framed("unknown field `" + *key + "`, expected " + expected_fields(),
                                  parsed->key_end_of(*value), *parsed));
    }
    if (auto r = read_field(out, i, *value); !r) {
      return fail(json::framed(r.error(), parsed->end_of(*value), *parsed));
    }
    // Set only after a good read. The required fields refuse null, so for them present also means
    // that a value was stored.
    present[i] = true;
  }
  // Runs after the members, so a bad value or an unknown key is reported before a missing one. An
  // empty object names `due_at`, the first entry of `kRequired`.
  for (std::size_t i : kRequired) {
    if (!present[i]) {
      return fail(
          json::framed("missing field `" + std::string(kFields[i]) + "`", parsed->end_of(root), *parsed));
    }
  }
  return out;
}

namespace document {

Result<bool> legacy_alarm(const std::optional<std::string>& word) {
  // The match is exact, so "Off" is an error and not off.
  if (!word || *word == "strong" || *word == "regular") return true;
  if (*word == "off") return false;
  return fail(messages::kInvalidLegacyReminderChoice);
}

}  // namespace document
}  // namespace orvel
