/*
 * Turns a command's JSON into the typed variant that the account flows act on. Parsing text yields
 * a value and a record of its repeated keys, and reading then goes through three steps: the "op"
 * string picks a row number, that row's field list checks the members, and its maker builds the
 * alternative. The op names, the table rows and the variant alternatives are tied together only by
 * position, so a new op must take the same place in all three. Failures come back as diagnostic
 * text.
 */
#include "flows/command.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/fail.h"
#include "flows/command_ops.h"
#include "account/json_source.h"
#include "records/text.h"

namespace orvel::flows {
namespace {

using json::Value;
using Op = AccountCommand::Op;

enum class Kind : std::uint8_t { string, boolean, environment, event };

// One required member of an op: its exact key and the form its value must have. No field is
// optional.
struct Field {
  std::string_view key;
  Kind kind;
};

// The fields' values in the order of the entry's keys, each already of the
// right form.
using Values = std::span<const Value* const>;

// One row per op, in the order of kAccountOps and of AccountCommand::Op.
struct Entry {
  std::vector<Field> fields;
  // Called only after every field was found and matched its kind, so makers read their values
  // unchecked. They pick them by position: v[1] is the second key in `fields`.
  Op (*make)(Values);
};

// Catches a missing or extra op name, but not two that are swapped.
static_assert(kAccountOps.size() == std::variant_size_v<Op>);

std::string text(const Value* v) { return v->get<std::string>(); }
// Dereferences without a test because of_kind has already read the same value successfully.
Environment environment(const Value* v) { return *sharing::read_environment(*v); }

const std::array<Entry, std::variant_size_v<Op>>& entries() {
  using C = AccountCommand;
  // Built on the first call and shared by later ones. Where an op has two string fields, as with
  // "list_id" and "email", swapping the keys or the indexes still compiles and would silently
  // exchange the values.
  static const std::array<Entry, std::variant_size_v<Op>> table{{
      {{{"device_name", Kind::string}}, [](Values v) -> Op { return C::AccountConnect{text(v[0])}; }},
      {{}, [](Values) -> Op { return C::AccountPoll{}; }},
      {{}, [](Values) -> Op { return C::AccountPairCreate{}; }},
      {{{"code", Kind::string}}, [](Values v) -> Op { return C::AccountPairInspect{text(v[0])}; }},
      {{{"code", Kind::string}}, [](Values v) -> Op { return C::AccountPairApprove{text(v[0])}; }},
      {{{"code", Kind::string}}, [](Values v) -> Op { return C::AccountPairCancel{text(v[0])}; }},
      {{{"code", Kind::string}, {"environment", Kind::environment}},
       [](Values v) -> Op { return C::AccountPairPreview{text(v[0]), environment(v[1])}; }},
      {{{"code", Kind::string}, {"device_name", Kind::string}, {"environment", Kind::environment}},
       [](Values v) -> Op { return C::AccountPairClaim{text(v[0]), text(v[1]), environment(v[2])}; }},
      {{}, [](Values) -> Op { return C::AccountStatus{}; }},
      {{}, [](Values) -> Op { return C::AccountDisconnect{}; }},
      {{{"anonymous_stats", Kind::boolean}},
       [](Values v) -> Op { return C::AccountPreferences{v[0]->get<bool>()}; }},
      {{{"event", Kind::event}},
       [](Values v) -> Op { return C::UsageEvent{*account::read_usage_event(*v[0])}; }},
      {{{"list_id", Kind::string}, {"email", Kind::string}},
       [](Values v) -> Op { return C::AccountShare{text(v[0]), text(v[1])}; }},
      {{{"share_id", Kind::string}}, [](Values v) -> Op { return C::AccountRevokeShare{text(v[0])}; }},
      {{{"device_id", Kind::string}},
       [](Values v) -> Op { return C::AccountRevokeDevice{text(v[0])}; }},
      {{{"share_id", Kind::string}, {"device_id", Kind::string}},
       [](Values v) -> Op { return C::AccountRevokeShareDevice{text(v[0]), text(v[1])}; }},
      {{}, [](Values) -> Op { return C::AccountOpen{}; }},
      {{{"code", Kind::string}}, [](Values v) -> Op { return C::McpInspect{text(v[0])}; }},
      {{{"code", Kind::string}}, [](Values v) -> Op { return C::McpApprove{text(v[0])}; }},
      {{{"code", Kind::string}}, [](Values v) -> Op { return C::McpDeny{text(v[0])}; }},
      {{}, [](Values) -> Op { return C::McpClients{}; }},
      {{{"grant_id", Kind::string}}, [](Values v) -> Op { return C::McpRevoke{text(v[0])}; }},
      {{{"list_id", Kind::string}},
       [](Values v) -> Op { return C::AccountReconnectList{text(v[0])}; }},
  }};
  return table;
}

// For environments and events the form is tested by a full read whose result is dropped; the maker
// reads the value again.
bool of_kind(const Value& v, Kind kind) {
  switch (kind) {
    case Kind::string:
      return v.is_string();
    case Kind::boolean:
      return v.is_boolean();
    case Kind::environment:
      return sharing::read_environment(v).has_value();
    case Kind::event:
      return account::read_usage_event(v).has_value();
  }
  return false;
}

}  // namespace

Result<AccountCommand> AccountCommand::parse(std::string_view text) {
  auto parsed = account::JsonSource::parse(text);
  if (!parsed) return fail(std::move(parsed.error()));
  return read(parsed->first, parsed->second);
}

// The checks run in a fixed order, and the first failure is returned: the tag, then each member
// present, then the fields still missing.
Result<AccountCommand> AccountCommand::read(const json::Value& object,
                                                                const account::JsonSource& source) {
  if (!object.is_object()) return fail(str_cat("invalid type: ", json::describe(object), ", expected an account command"));
  auto tag = object.find("op");
  if (tag == object.end()) return fail("missing field `op`");
  // The parsed object holds one value per key, so a repeat shows only in `source`.
  if (source.repeated(object, "op")) return fail("duplicate field `op`");
  if (!tag->is_string()) return fail(str_cat("invalid type: ", json::describe(*tag), ", expected an op name"));
  const auto& name = tag->get_ref<const std::string&>();
  auto row = std::ranges::find(kAccountOps, std::string_view(name));
  if (row == kAccountOps.end()) return fail(str_cat("unknown variant `", name, "`"));
  // The position of the name is the row: a name found at position 3 uses the fourth entry.
  const Entry* entry = &entries()[static_cast<std::size_t>(row - kAccountOps.begin())];

  // One slot per field, null until its member is seen. The pointers borrow from `object`, and the
  // maker copies what it needs before this returns.
  std::vector<const Value*> values(entry->fields.size(), nullptr);
  // An op without fields skips the member checks, so extra members pass, though a repeated "op"
  // has already failed above.
  if (!entry->fields.empty()) {
    for (const auto& [key, value] : object.items()) {
      if (key == "op") continue;
      auto field = std::find_if(entry->fields.begin(), entry->fields.end(), [&](const Field& f) { return f.key == key; });
      if (field == entry->fields.end()) return fail(str_cat("unknown field `", key, "`"));
      if (source.repeated(object, key)) return fail(str_cat("duplicate field `", key, "`"));
      if (!of_kind(value, field->kind)) return fail(str_cat("invalid value for `", key, "`: ", json::describe(value)));
      // Stored by the field's place in the row, not the member's place in the JSON: if "email"
      // comes before "list_id", it still lands in slot 1.
      values[static_cast<std::size_t>(field - entry->fields.begin())] = &value;
    }
    // With several fields absent, the first in row order is the one named.
    for (std::size_t i = 0; i < values.size(); ++i)
      if (!values[i]) return fail(str_cat("missing field `", entry->fields[i].key, "`"));
  }
  return AccountCommand{entry->make(values)};
}

// Relies on the variant index matching the op name's position, the reverse of the lookup in read.
std::string_view AccountCommand::name() const { return kAccountOps[op.index()]; }

}  // namespace orvel::flows
