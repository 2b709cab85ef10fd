/*
 * Converts the account profile, with its lists, devices and shares, between JSON and records, and
 * checks it against the connected identity. Reading goes from the outer record down through
 * read_sequence to one reader per element type, and the first error abandons the whole profile.
 * Output has two routes with the same keys, a streaming writer and a json::Value tree, so a new
 * field has to be added to both. Reading does not apply the identity, size or duplicate rules;
 * validate_profile does, and has to be called on the result.
 */
#include "account/profile.h"

#include <set>

#include "account/messages.h"
#include "account/sharing.h"
#include "list/document_meta.h"
#include "base/fail.h"

namespace orvel::account {

namespace {

using json::assign;
using json::read_bool;
using json::read_i64;
using json::read_string;

// Reads a record of the profile family: unknown keys are skipped, and
// every key listed in `required` must be present.
template <typename Field>
Result<void> read_lax(const JsonSource& source, const json::Value& value, std::string_view name,
                                          std::span<const std::string_view> keys,
                                          std::initializer_list<std::size_t> required, Field&& field) {
  // Built on every call because the name and keys are parameters. Skipping unknown keys lets a
  // profile with additional fields still be read, unlike the pairing records, which refuse them.
  const auto rules = json::record_rules(name, keys, json::UnknownKeys::skip);
  json::ObjectReader reader(value, rules);
  // The callback receives a key's position in keys, which is the case number in each reader's
  // switch. Reordering a kKeys array without its switch would put values into the wrong fields.
  reader.each(source.once(value, keys, std::forward<Field>(field)));
  // Holds positions in keys, not names. A key left out of this list may be absent, and its field
  // then keeps the value it was constructed with.
  reader.require(required);
  return reader.finish();
}

// Replaces the contents of out with the elements of a JSON array, in order. An empty array gives
// an empty vector, while null or an object is a type error. If the third of five elements fails,
// its error is returned and out is left holding the first two, so a caller must discard the record
// on failure, as the readers here do.
template <typename T, typename Read>
Result<void> read_sequence(const json::Value& value, std::vector<T>& out, Read&& read) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  out.clear();
  // The element count is known from the parsed array, so the vector grows once at most.
  out.reserve(value.size());
  for (const auto& item : value) {
    auto r = read(item);
    if (!r) return pass(std::move(r));
    out.push_back(std::move(*r));
  }
  return {};
}

// All five keys are required. The last one is handled by the default case, so a key added at the
// end needs its own case, or its value would go to active; it also needs an entry in the required
// positions.
Result<ProfileList> read_list(const JsonSource& source, const json::Value& value) {
  static constexpr std::string_view kKeys[] = {"id", "name", "colour", "owned", "active"};
  ProfileList l;
  auto read = read_lax(source, value, "struct ProfileList", kKeys, {0, 1, 2, 3, 4},
                       [&](std::size_t i, const json::Value& v) -> Result<void> {
                         switch (i) {
                           case 0: return assign(l.id, read_string(v));
                           case 1: return assign(l.name, read_string(v));
                           case 2: return assign(l.colour, read_string(v));
                           case 3: return assign(l.owned, read_bool(v));
                           default: return assign(l.active, read_bool(v));
                         }
                       });
  if (!read) return pass(std::move(read));
  return l;
}

// Reads a device of the account itself. Both times are plain integers with no range check, so a
// negative or future value is accepted.
Result<ProfileDevice> read_device(const JsonSource& source, const json::Value& value) {
  static constexpr std::string_view kKeys[] = {"id", "name", "lastSeen", "createdAt", "current"};
  ProfileDevice d;
  auto read = read_lax(source, value, "struct ProfileDevice", kKeys, {0, 1, 2, 3, 4},
                       [&](std::size_t i, const json::Value& v) -> Result<void> {
                         switch (i) {
                           case 0: return assign(d.id, read_string(v));
                           case 1: return assign(d.name, read_string(v));
                           case 2: return assign(d.lastSeen, read_i64(v));
                           case 3: return assign(d.createdAt, read_i64(v));
                           default: return assign(d.current, read_bool(v));
                         }
                       });
  if (!read) return pass(std::move(read));
  return d;
}

// A device within a share has a shape of its own: it carries revoked, but neither createdAt nor
// current. The two device readers therefore cannot be merged without changing what each one
// requires.
Result<ShareDevice> read_share_device(const JsonSource& source, const json::Value& value) {
  static constexpr std::string_view kKeys[] = {"id", "name", "lastSeen", "revoked"};
  ShareDevice d;
  auto read = read_lax(source, value, "struct ShareDevice", kKeys, {0, 1, 2, 3},
                       [&](std::size_t i, const json::Value& v) -> Result<void> {
                         switch (i) {
                           case 0: return assign(d.id, read_string(v));
                           case 1: return assign(d.name, read_string(v));
                           case 2: return assign(d.lastSeen, read_i64(v));
                           default: return assign(d.revoked, read_bool(v));
                         }
                       });
  if (!read) return pass(std::move(read));
  return d;
}

Result<ProfileShare> read_share(const JsonSource& source, const json::Value& value) {
  static constexpr std::string_view kKeys[] = {"id", "listId", "listName", "email", "accepted", "createdAt",
                                               "devices"};
  ProfileShare s;
  auto read = read_lax(source, value, "struct ProfileShare", kKeys, {0, 1, 2, 3, 4, 5, 6},
                       [&](std::size_t i, const json::Value& v) -> Result<void> {
                         switch (i) {
                           case 0: return assign(s.id, read_string(v));
                           case 1: return assign(s.listId, read_string(v));
                           case 2: return assign(s.listName, read_string(v));
                           case 3: return assign(s.email, read_string(v));
                           case 4: return assign(s.accepted, read_bool(v));
                           case 5: return assign(s.createdAt, read_i64(v));
                           default:
                             // The same source is handed down, so the elements of the nested array
                             // are read with the same checks as the share around them. One bad
                             // device fails the share, and with it the profile.
                             return read_sequence(v, s.devices,
                                                  [&](const json::Value& d) { return read_share_device(source, d); });
                         }
                       });
  if (!read) return pass(std::move(read));
  return s;
}

// Keys go out in the order of kKeys in read_share, and each one that reader requires is written,
// so a stored share can be read back. The devices array is written even when it is empty, because
// leaving it out would make the share unreadable.
void write_share(json::Writer& out, const ProfileShare& s) {
  out.begin_object();
  out.key("id").string(s.id);
  out.key("listId").string(s.listId);
  out.key("listName").string(s.listName);
  out.key("email").string(s.email);
  out.key("accepted").boolean(s.accepted);
  out.key("createdAt").integer(s.createdAt);
  out.key("devices").begin_array();
  for (const auto& d : s.devices) {
    out.begin_object();
    out.key("id").string(d.id);
    out.key("name").string(d.name);
    out.key("lastSeen").integer(d.lastSeen);
    out.key("revoked").boolean(d.revoked);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

}  // namespace

Result<AccountProfile> read_profile(const JsonSource& source, const json::Value& value) {
  static constexpr std::string_view kKeys[] = {"accountId", "email", "anonymousStats", "mcpEnabled",
                                               "lists", "devices", "shares"};
  AccountProfile p;
  // Position 3, mcpEnabled, is missing from the required list on purpose of the format: a profile
  // without that key is still read. If the key is present it must be a boolean. The three arrays
  // are required even when they have no elements.
  auto read = read_lax(source, value, "struct AccountProfile", kKeys, {0, 1, 2, 4, 5, 6},
                       [&](std::size_t i, const json::Value& v) -> Result<void> {
                         switch (i) {
                           case 0: return assign(p.accountId, read_string(v));
                           case 1: return assign(p.email, read_string(v));
                           case 2: return assign(p.anonymousStats, read_bool(v));
                           case 3: return assign(p.mcpEnabled, read_bool(v));
                           case 4: return read_sequence(v, p.lists, [&](const json::Value& e) { return read_list(source, e); });
                           case 5:
                             return read_sequence(v, p.devices, [&](const json::Value& e) { return read_device(source, e); });
                           default:
                             return read_sequence(v, p.shares, [&](const json::Value& e) { return read_share(source, e); });
                         }
                       });
  if (!read) return pass(std::move(read));
  return p;
}

// For callers that hold raw text. read_json_text supplies both the parsed value and the source
// that the record readers need, so the text goes through the same rules as a value that is already
// parsed.
Result<AccountProfile> read_profile_text(std::string_view text) {
  return read_json_text(text, [](const JsonSource& source, const json::Value& value) {
    return read_profile(source, value);
  });
}

// Null is a success with nothing in it, while a damaged profile is an error. Callers must keep the
// two apart: an empty optional means no profile was stored, not that one could not be read.
Result<std::optional<AccountProfile>> read_optional_profile(const JsonSource& source,
                                                                                const json::Value& value) {
  if (value.is_null()) return std::optional<AccountProfile>();
  auto profile = read_profile(source, value);
  if (!profile) return pass(std::move(profile));
  return std::optional<AccountProfile>(std::move(*profile));
}

// mcpEnabled is written unconditionally, so a profile read without that key gains it when it is
// saved again. Unknown keys skipped during reading are not kept and disappear on the same round
// trip.
void write_profile(json::Writer& out, const AccountProfile& p) {
  out.begin_object();
  out.key("accountId").string(p.accountId);
  out.key("email").string(p.email);
  out.key("anonymousStats").boolean(p.anonymousStats);
  out.key("mcpEnabled").boolean(p.mcpEnabled);
  out.key("lists").begin_array();
  for (const auto& l : p.lists) {
    out.begin_object();
    out.key("id").string(l.id);
    out.key("name").string(l.name);
    out.key("colour").string(l.colour);
    out.key("owned").boolean(l.owned);
    out.key("active").boolean(l.active);
    out.end_object();
  }
  out.end_array();
  out.key("devices").begin_array();
  for (const auto& d : p.devices) {
    out.begin_object();
    out.key("id").string(d.id);
    out.key("name").string(d.name);
    out.key("lastSeen").integer(d.lastSeen);
    out.key("createdAt").integer(d.createdAt);
    out.key("current").boolean(d.current);
    out.end_object();
  }
  out.end_array();
  out.key("shares").begin_array();
  for (const auto& s : p.shares) write_share(out, s);
  out.end_array();
  out.end_object();
}

// Outside the unnamed namespace, as is share_value, so a single list can be turned into a value
// without building the whole profile.
json::Value list_value(const ProfileList& l) {
  return json::Value::object(
      {{"id", l.id}, {"name", l.name}, {"colour", l.colour}, {"owned", l.owned}, {"active", l.active}});
}

// The devices array is built first and then moved into the share, which avoids a second copy of
// it.
json::Value share_value(const ProfileShare& s) {
  json::Value devices = json::Value::array();
  for (const auto& d : s.devices)
    devices.push_back(
        json::Value::object({{"id", d.id}, {"name", d.name}, {"lastSeen", d.lastSeen}, {"revoked", d.revoked}}));
  return json::Value::object({{"id", s.id},
                              {"listId", s.listId},
                              {"listName", s.listName},
                              {"email", s.email},
                              {"accepted", s.accepted},
                              {"createdAt", s.createdAt},
                              {"devices", std::move(devices)}});
}

// Gives the same keys as write_profile, but as a tree that a caller can still change or embed in a
// larger answer. Nothing is validated on the way, so it reflects the record exactly as it stands.
json::Value profile_value(const AccountProfile& p) {
  json::Value lists = json::Value::array(), devices = json::Value::array(), shares = json::Value::array();
  for (const auto& l : p.lists) lists.push_back(list_value(l));
  for (const auto& d : p.devices)
    devices.push_back(json::Value::object({{"id", d.id},
                                           {"name", d.name},
                                           {"lastSeen", d.lastSeen},
                                           {"createdAt", d.createdAt},
                                           {"current", d.current}}));
  for (const auto& s : p.shares) shares.push_back(share_value(s));
  return json::Value::object({{"accountId", p.accountId},
                              {"email", p.email},
                              {"anonymousStats", p.anonymousStats},
                              {"mcpEnabled", p.mcpEnabled},
                              {"lists", std::move(lists)},
                              {"devices", std::move(devices)},
                              {"shares", std::move(shares)}});
}

// Checks the identity and the counts before looking at any list, so a profile of another account
// is refused without examining its contents. Both id and email must match exactly. A count equal
// to its limit passes. Devices and shares are only counted here; their ids, names and emails are
// not examined.
Result<void> validate_profile(const AccountIdentity& identity, const AccountProfile& p) {
  if (p.accountId != identity.accountId || p.email != identity.email || p.lists.size() > kMaxProfileLists ||
      p.devices.size() > kMaxProfileDevices || p.shares.size() > kMaxProfileShares)
    return fail(msg::kProfileIdentityOrLimits);
  // Holds views of the ids rather than copies. That works because p is not changed and outlives
  // the set.
  std::set<std::string_view> seen;
  for (const auto& list : p.lists) {
    if (auto ok = sharing::validate_list_id(list.id); !ok) return ok;
    if (auto ok = document::validate_list_name(list.name); !ok) return ok;
    if (auto ok = document::validate_list_colour(list.colour); !ok) return ok;
    // insert reports false when the id is already there. The check comes after the entry's own
    // rules, so with ids A, B, A the third list is reported as a duplicate only if its id, name
    // and colour are valid; otherwise that earlier error is returned.
    if (!seen.insert(list.id).second) return fail(msg::kProfileDuplicateList);
  }
  return {};
}

}  // namespace orvel::account
