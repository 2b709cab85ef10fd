// List bindings: how each list stands with an account on the server.
//
// A binding is keyed by list id and outlives both the local list and the
// connection; bindings change state but are never deleted.
#ifndef ORVEL_ACCOUNT_LINKS_H_
#define ORVEL_ACCOUNT_LINKS_H_

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "account/json_source.h"
#include "account/sharing.h"
#include "records/json.h"
#include "base/fail.h"

namespace orvel::account {

enum class Membership : std::uint8_t { pending, active, removing, removed };

std::string_view membership_name(Membership membership);

struct ListAccount {
  std::string accountId;
  Environment environment = Environment::production;
  Membership membership = Membership::pending;
  bool owned = true;
  bool active = false;
  bool registrationAttempted = false;

  bool operator==(const ListAccount&) const = default;
};

// List id to binding, in ascending byte order of the ids.
using Links = std::map<std::string, ListAccount>;

// Strict: the six keys only, each once, "registrationAttempted" optional
// (false). In the map a repeated list id keeps its last binding.
Result<ListAccount> read_list_account(const JsonSource& source, const json::Value& value);
Result<Links> read_links(const JsonSource& source, const json::Value& value);

// All six keys in declaration order; the map in ascending order of list id.
void write_list_account(json::Writer& out, const ListAccount& binding);
void write_links(json::Writer& out, const Links& links);

}  // namespace orvel::account

#endif  // ORVEL_ACCOUNT_LINKS_H_
