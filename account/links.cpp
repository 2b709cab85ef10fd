/*
 * Reads and writes the map of list bindings as JSON. read_links walks the outer object and gives
 * each member to read_list_account, which fills a ListAccount by key index; write_links and
 * write_list_account have the same split. The two levels treat repeats differently: within a
 * binding source.once refuses them, while for list ids the source is not asked, so the value kept
 * in the tree stands.
 */
#include "account/links.h"

#include "records/text.h"
#include "base/fail.h"

namespace orvel::account {

namespace {

constexpr std::string_view kKeys[] = {"accountId", "environment", "membership", "owned", "active",
                                      "registrationAttempted"};
// The order must match Membership's enumerators: a position here is cast to the enum on reading,
// and the enum indexes this table on writing. "removing" is 2 both ways.
constexpr std::string_view kMemberships[] = {"pending", "active", "removing", "removed"};

Result<Membership> read_membership(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "enum Membership"));
  const auto& s = v.get_ref<const std::string&>();
  // Matching is exact, so "Active" falls through to the unknown variant error.
  for (std::size_t i = 0; i < std::size(kMemberships); ++i)
    if (s == kMemberships[i]) return static_cast<Membership>(i);
  return std::unexpected(str_cat("unknown variant `", s, "`, expected ", json::expected_names(kMemberships)));
}

}  // namespace

std::string_view membership_name(Membership membership) {
  return kMemberships[static_cast<std::size_t>(membership)];
}

Result<ListAccount> read_list_account(const JsonSource& source, const json::Value& value) {
  ListAccount b;
  static constexpr auto kRules = json::record_rules("struct ListAccount", kKeys, json::UnknownKeys::refuse);
  json::ObjectReader reader(value, kRules);
  reader.each(source.once(value, kKeys, [&](std::size_t i, const json::Value& v) -> Result<void> {
    switch (i) {
      case 0: return json::assign(b.accountId, json::read_string(v));
      case 1: return json::assign(b.environment, sharing::read_environment(v));
      case 2: return json::assign(b.membership, read_membership(v));
      case 3: return json::assign(b.owned, json::read_bool(v));
      case 4: return json::assign(b.active, json::read_bool(v));
      // Index 5, registrationAttempted, is the one key left for the default.
      default: return json::assign(b.registrationAttempted, json::read_bool(v));
    }
  }));
  // Index 5 is not listed, so a binding without registrationAttempted is accepted and keeps the
  // default false.
  reader.require({0, 1, 2, 3, 4});
  if (auto ok = reader.finish(); !ok) return pass(std::move(ok));
  return b;
}

Result<Links> read_links(const JsonSource& source, const json::Value& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
  Links links;
  for (const auto& [id, member] : value.get_ref<const json::Value::object_t&>()) {
    auto binding = read_list_account(source, member);
    // One bad binding fails the whole map; no partial result is returned.
    if (!binding) return pass(std::move(binding));
    links.insert_or_assign(id, std::move(*binding));
  }
  return links;
}

void write_list_account(json::Writer& out, const ListAccount& b) {
  out.begin_object();
  out.key("accountId").string(b.accountId);
  out.key("environment").string(sharing::environment_name(b.environment));
  out.key("membership").string(membership_name(b.membership));
  out.key("owned").boolean(b.owned);
  out.key("active").boolean(b.active);
  out.key("registrationAttempted").boolean(b.registrationAttempted);
  out.end_object();
}

void write_links(json::Writer& out, const Links& links) {
  out.begin_object();
  // An empty map is written as an empty object, which read_links takes back as no bindings.
  for (const auto& [id, binding] : links) {
    out.key(id);
    write_list_account(out, binding);
  }
  out.end_object();
}

}  // namespace orvel::account
