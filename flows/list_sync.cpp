/*
 * Plans the exchange of lists with the account and applies what comes of it. `sync_requests` turns
 * bindings, profile and directory ids into JSON operations; the caller passes the same operation
 * to `start_list_request` before sending, then to `accept_list_response` on success, or to
 * `confirm_list_refusal` or `deny_list_request` on a refusal. The shared state is the account's
 * links, whose membership moves here from pending to active or from removing to removed. A refusal
 * that is applied renews the access generation, which makes the operations planned under the old
 * one stale.
 */
#include "flows/list_sync.h"

#include <algorithm>

#include "base/fail.h"
#include "engine/engine.h"
#include "flows/messages.h"
#include "records/text.h"
#include "tasks/task_ops.h"

namespace orvel::flows {
namespace {

using account::AccountIdentity;
using account::ListAccount;
using account::Membership;
using account::ProfileList;
using json::Value;
using workspace::Workspace;

// The same account id in another environment is another account, so both must match. Bindings left
// by an earlier identity stay stored but fail here.
bool belongs(const ListAccount& binding, const AccountIdentity& identity) {
  return binding.accountId == identity.accountId && binding.environment == identity.environment;
}

// The first profile entry with the id, if a profile is stored.
const ProfileList* profile_entry(const Workspace& w, std::string_view list_id, bool active_only = false) {
  if (!w.account.profile) return nullptr;
  const auto& lists = w.account.profile->lists;
  auto it = std::find_if(lists.begin(), lists.end(),
                         [&](const ProfileList& l) { return l.id == list_id && (!active_only || l.active); });
  // The pointer reaches into the stored profile, so it holds only until that profile or its lists
  // change.
  return it == lists.end() ? nullptr : &*it;
}

// Before a registration was attempted any entry of the id blocks it; after,
// only an entry that says the list is someone else's.
bool register_blocked(const Workspace& w, std::string_view list_id, const ListAccount& binding) {
  // Needs a stored profile, which both callers test first. Example: a registration was attempted
  // and its answer lost; the profile now shows the list as owned, so it is not blocked and can be
  // sent again. Without the attempt, the same entry blocks it.
  const auto& lists = w.account.profile->lists;
  return std::any_of(lists.begin(), lists.end(), [&](const ProfileList& l) {
    return l.id == list_id && (!binding.registrationAttempted || !l.owned);
  });
}

// Needs an identity. The account, device, token and generations are copied in so that a later
// check can compare them with what the workspace holds by then.
Value operation(const Workspace& w, const std::string& list_id, std::string_view action, Value document) {
  const auto& identity = *w.account.identity;
  return Value{{"listId", list_id},
               {"origin", std::string(sharing::origin_text(identity.environment))},
               {"token", identity.token},
               {"accountId", identity.accountId},
               {"deviceId", identity.deviceId},
               {"generation", identity.generation},
               {"accessGeneration", w.account.accessGeneration},
               {"action", std::string(action)},
               {"active", action == "sync"},
               {"document", std::move(document)}};
}

// A list that cannot be opened is not sent: its sentence reaches the
// person through the requests that read it.
std::optional<Value> saved_document(const workspace::List& list) {
  auto doc = list.document();
  if (!doc) return std::nullopt;
  return workspace::base64_encode((*doc)->save());
}

// The string member `key`, or null.
const std::string* text(const Value& operation, std::string_view key) {
  // The operation comes back from the caller, so its shape is tested first: `get_ref` throws when
  // the member is not a string.
  if (!operation.is_object()) return nullptr;
  auto it = operation.find(key);
  return it != operation.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A missing member is never equal, not even to an empty current value.
bool same(const Value& operation, std::string_view key, std::string_view current) {
  const std::string* value = text(operation, key);
  return value && *value == current;
}

// Asks again, when a step arrives, whether the state still calls for the action. Needs an
// identity, and an unknown action never holds.
bool action_holds(const Workspace& w, const std::string& action, const std::string& list_id) {
  const auto& identity = *w.account.identity;
  const ListAccount* binding = w.binding(list_id);
  bool mine = binding && belongs(*binding, identity);
  if (action == "sync") return w.list(list_id) && w.list_active(list_id);
  if (action == "remove") return mine && binding->membership == Membership::removing;
  if (action == "register") {
    // The order matters: `mine` implies a binding, and the profile must be known to exist before
    // `register_blocked` reads it.
    return w.list(list_id) && w.account.profile && mine && binding->membership == Membership::pending &&
           binding->owned && !register_blocked(w, list_id, *binding);
  }
  if (action == "download") {
    // A list without a binding may come in, as may one pending or active under this identity. One
    // being removed or already removed may not, or a download would undo the removal.
    bool joinable = !binding || (mine && (binding->membership == Membership::pending ||
                                          binding->membership == Membership::active));
    // A list already held locally is never downloaded over; its remote changes go through
    // `merge_document` instead.
    return !w.list(list_id) && w.account.directory_list_ids.contains(list_id) && joinable &&
           profile_entry(w, list_id, true);
  }
  return false;
}

Result<void> download(Workspace& w, const std::string& list_id,
                                          std::span<const std::uint8_t> body) {
  // An equal count is refused too, since the download would add one more. This comes before the
  // body is parsed.
  if (w.lists.size() >= workspace::kMaxLists) return fail(msg::kDownloadListLimit);
  auto doc = document::Document::load(body);
  if (!doc) return pass(std::move(doc));
  auto meta = doc->list_metadata();
  if (!meta) return pass(std::move(meta));
  // There are two levels: the result above fails when the metadata cannot be read, while this
  // optional is empty when the document carries none.
  if (!*meta) return fail(msg::kDownloadNoIdentity);
  if ((*meta)->id != list_id) return fail(msg::kDownloadOtherList);
  if (!w.account.identity) return fail(msg::kDisconnected);
  const ProfileList* entry = profile_entry(w, list_id);
  if (!entry) return fail(msg::kNoLongerInAccount);
  const auto& identity = *w.account.identity;
  // Replaces any earlier binding. Ownership and the active flag come from the profile entry, not
  // from the downloaded document.
  w.account.links.insert_or_assign(list_id, ListAccount{identity.accountId, identity.environment, Membership::active,
                                                        entry->owned, entry->active, false});
  // Task state is settled before the set of lists changes and reconciled once the new list is in;
  // `merge_document` keeps the same order around its merge.
  if (auto ok = w.settle_task_state(); !ok) return ok;
  workspace::List list;
  list.id = list_id;
  **list.document() = std::move(*doc);
  list.visible = true;
  list.environment = identity.environment;
  w.lists.push_back(std::move(list));
  if (auto ok = w.reconcile_task_state(); !ok) return ok;
  return workspace::changed(w);
}

}  // namespace

Value sync_requests(const Workspace& w) {
  Value out = Value::array();
  const auto& a = w.account;
  if (!a.identity || !a.profile) return out;
  const auto& identity = *a.identity;
  for (const auto& list : w.lists) {
    const ListAccount* binding = w.binding(list.id);
    if (!binding || !belongs(*binding, identity)) continue;
    // An active binding with its flag on is synced; otherwise only an unblocked pending one is
    // registered. Active membership with the flag off gives no operation: that is how a
    // registration leaves the list until a refresh turns the flag on.
    const bool sync = binding->membership == Membership::active && binding->active;
    if (!sync && (binding->membership != Membership::pending || register_blocked(w, list.id, *binding))) continue;
    auto document = saved_document(list);
    if (!document) continue;
    out.push_back(operation(w, list.id, sync ? "sync" : "register", std::move(*document)));
  }
  // Walks the links and not the local lists, so a removal is still sent when the list is no longer
  // on this device.
  for (const auto& [list_id, binding] : a.links)
    if (belongs(binding, identity) && binding.membership == Membership::removing)
      out.push_back(operation(w, list_id, "remove", nullptr));
  for (const auto& list_id : a.directory_list_ids) {
    if (w.list(list_id)) continue;
    // No binding at all is fine here. One that belongs to another identity, or is removing or
    // removed, keeps the list from being fetched.
    if (const ListAccount* binding = w.binding(list_id);
        binding && (!belongs(*binding, identity) || binding->membership == Membership::removing ||
                    binding->membership == Membership::removed))
      continue;
    if (profile_entry(w, list_id, true)) out.push_back(operation(w, list_id, "download", nullptr));
  }
  return out;
}

namespace {

// Planned for the account, device and connection the workspace holds now.
bool same_connection(const Workspace& w, const Value& op) {
  // Leaves the access generation out, because `deny_list_request` needs to recognise an operation
  // whose connection is the same though its access was renewed.
  const auto& identity = *w.account.identity;
  return same(op, "accountId", identity.accountId) && same(op, "deviceId", identity.deviceId) &&
         same(op, "token", identity.token) && same(op, "generation", identity.generation) &&
         same(op, "origin", sharing::origin_text(identity.environment));
}

}  // namespace

Result<void> check_list_request(const Workspace& w, const Value& op) {
  const std::string* list_id = text(op, "listId");
  if (!list_id) return fail(msg::kListRequestNoIdentity);
  if (!w.account.identity) return fail(msg::kDisconnected);
  const std::string* action = text(op, "action");
  // `action` is tested last, so `current` is true only when the pointer is set and the dereference
  // below is reached only then.
  bool current = same_connection(w, op) && same(op, "accessGeneration", w.account.accessGeneration) && action;
  if (!current || !action_holds(w, *action, *list_id)) return fail(msg::kListAccessChanged);
  return {};
}

Result<void> start_list_request(Workspace& w, const Value& op) {
  if (auto ok = check_list_request(w, op); !ok) return ok;
  if (*text(op, "action") != "register") return {};
  ListAccount* binding = w.binding(*text(op, "listId"));
  if (!binding) return fail(msg::kNoBinding);
  // A retry ends here, so sending the same registration again does not count as a change of the
  // workspace.
  if (binding->registrationAttempted) return {};
  binding->registrationAttempted = true;
  return workspace::changed(w);
}

Result<void> deny_list_request(Workspace& w, const Value& op, const account::NewId& new_id) {
  if (auto ok = check_list_request(w, op); !ok) {
    // A refused registration is the server's word on that id even after
    // another refusal of the same pass changed the access: while the list
    // is still ours to register, it is kept, or the list would stay pending
    // and rest as refused with its answer dropped.
    const std::string* action = text(op, "action");
    const std::string* list_id = text(op, "listId");
    bool registering = list_id && w.account.identity && action && *action == "register" && same_connection(w, op) &&
                       action_holds(w, *action, *list_id);
    if (!registering) return ok;
  }
  // The id is drawn before the first write, so a failing source leaves the workspace as it was.
  auto generation = new_id();
  if (!generation) return pass(std::move(generation));
  w.account.accessGeneration = std::move(*generation);
  const std::string& list_id = *text(op, "listId");
  if (ListAccount* binding = w.binding(list_id)) {
    binding->membership = Membership::removed;
    binding->active = false;
  } else {
    // A refused download may have no binding yet. Recording it as removed keeps `sync_requests`
    // from planning the same download again.
    const auto& identity = *w.account.identity;
    w.account.links.emplace(list_id, ListAccount{identity.accountId, identity.environment, Membership::removed,
                                                 false, false, false});
  }
  return workspace::changed(w);
}

Result<bool> confirm_list_refusal(Workspace& w, const Value& op, const account::NewId& new_id) {
  const std::string* list_id = text(op, "listId");
  // The directory ids decide alone, so they must be read anew before this call. An operation
  // without a list id falls through and is refused by the check.
  if (list_id && w.account.directory_list_ids.contains(*list_id)) return false;
  if (auto denied = deny_list_request(w, op, new_id); !denied) return pass(std::move(denied));
  return true;
}

Result<void> accept_list_response(Workspace& w, const Value& op,
                                                      std::span<const std::uint8_t> body) {
  if (auto ok = check_list_request(w, op); !ok) return ok;
  // Both members are known to be strings once the check has passed, so the pointers can be read
  // directly.
  const std::string& action = *text(op, "action");
  const std::string& list_id = *text(op, "listId");
  if (action == "sync") return merge_document(w, list_id, body);
  if (action == "download") return download(w, list_id, body);
  bool registered = action == "register";
  if (!registered && action != "remove") return fail(msg::kInvalidListOperation);
  ListAccount* binding = w.binding(list_id);
  if (!binding) return fail(registered ? msg::kNewListNoBinding : msg::kRemovedListNoBinding);
  binding->membership = registered ? Membership::active : Membership::removed;
  // Off for both outcomes: a removed list must not sync, and a registered one waits for the
  // account to confirm it.
  binding->active = false;
  return workspace::changed(w);
}

Result<void> merge_document(Workspace& w, std::string_view list_id,
                                                std::span<const std::uint8_t> bytes) {
  auto remote = document::Document::load(bytes);
  if (!remote) return pass(std::move(remote));
  auto meta = remote->list_metadata();
  if (!meta) return pass(std::move(meta));
  // The id is compared before anything local is touched, so tasks of another list cannot be mixed
  // in.
  if (!*meta || (*meta)->id != list_id) return fail(msg::kRemoteOtherList);
  workspace::List* list = w.list(list_id);
  if (!list) return fail(msg::kListGone);
  if (auto ok = w.settle_task_state(); !ok) return ok;
  auto opened = list->document();
  if (!opened) return pass(std::move(opened));
  document::Document& doc = **opened;
  // The tasks are read before the merge because `invalidate_grants` needs the state from before
  // it.
  auto before = document::tasks(doc);
  if (!before) return pass(std::move(before));
  auto heads = doc.heads();
  if (auto merged = doc.merge(bytes); !merged)
    return std::unexpected(str_cat(msg::kCannotMerge, list_id, ": ", merged.error()));
  if (auto ok = list->invalidate_grants(*before); !ok) return ok;
  // Equal heads mean the bytes held nothing new, so neither the reconcile nor the revision change
  // is needed.
  if (doc.heads() == heads) return {};
  if (auto ok = w.reconcile_task_state(); !ok) return ok;
  return workspace::changed(w);
}

}  // namespace orvel::flows
