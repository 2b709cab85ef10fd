/*
 * Works out how a list stands with the connected account from the identity, the stored bindings
 * and the profile in the account state. binding_of finds the list's binding and
 * belongs_to_connected_account compares it with the identity; list_active and list_sharing build
 * on both. bind_local_list is the one function here that changes the state.
 */
#include "account/list_status.h"

#include <algorithm>

namespace orvel::account {

namespace {

// The pointer leads into state.links, so it must not be used after that entry is removed.
const ListAccount* binding_of(const AccountState& state, std::string_view list_id) {
  auto it = state.links.find(std::string(list_id));
  return it == state.links.end() ? nullptr : &it->second;
}

json::Value sharing(bool owned, std::string_view status) {
  return json::Value::object({{"owned", owned}, {"status", status}});
}

}  // namespace

bool belongs_to_connected_account(const AccountState& state, const ListAccount& binding) {
  return state.identity && binding.accountId == state.identity->accountId &&
         binding.environment == state.identity->environment;
}

void bind_local_list(AccountState& state, std::string_view list_id) {
  if (!state.identity) return;
  // try_emplace leaves an existing binding as it is, even one of another account.
  state.links.try_emplace(std::string(list_id),
                          ListAccount{state.identity->accountId, state.identity->environment, Membership::pending,
                                      /*owned=*/true, /*active=*/false, /*registrationAttempted=*/false});
}

bool list_active(const AccountState& state, std::string_view list_id) {
  const ListAccount* b = binding_of(state, list_id);
  return b && belongs_to_connected_account(state, *b) && b->membership == Membership::active && b->active;
}

json::Value list_sharing(const AccountState& state, std::string_view list_id) {
  const ListAccount* b = binding_of(state, list_id);
  // The profile is consulted first, so a disagreement with it wins over the statuses below. A list
  // the profile does not name is judged by its binding alone.
  if (state.profile) {
    for (const auto& entry : state.profile->lists) {
      if (entry.id != list_id) continue;
      // A pending binding whose registration was never attempted does not account for the profile
      // naming the list, so it is a conflict, as is a missing binding. Once an attempt is recorded
      // and owned matches, the same binding passes and ends as "pending".
      bool agrees = b && belongs_to_connected_account(state, *b) && b->owned == entry.owned &&
                    (b->membership != Membership::pending || b->registrationAttempted);
      if (!agrees) return sharing(false, "conflict");
    }
  }
  if (!b) return sharing(true, "local");
  if (!belongs_to_connected_account(state, *b)) return sharing(b->owned, "disconnected");
  switch (b->membership) {
    case Membership::removing:
    case Membership::removed:
      return sharing(b->owned, "removed");
    case Membership::active:
      // Account and membership are already settled here, so the answer turns on the binding's
      // active flag.
      return sharing(b->owned, list_active(state, list_id) ? "active" : "inactive");
    case Membership::pending:
      break;
  }
  return sharing(b->owned, "pending");
}

bool knows_list(std::string_view list_id, std::span<const std::string_view> lists,
                std::span<const ListDeletion> deletions) {
  if (std::ranges::find(lists, list_id) != lists.end()) return true;
  return std::ranges::any_of(deletions, [&](const ListDeletion& d) {
    // An empty replacement equals no id, so such a deletion matches by its deleted id alone.
    return d.deleted == list_id || d.replacement == list_id;
  });
}

}  // namespace orvel::account
