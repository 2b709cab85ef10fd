#include "engine/account_bridge.h"

namespace orvel::workspace::account {
namespace {

using json::Value;

Value read(const Workspace& workspace) {
  auto parsed = json::parse(workspace.account.text, {.keep_last_duplicate = true});
  return parsed && parsed->is_object() ? std::move(*parsed) : Value::object();
}

void write(Workspace& workspace, const Value& state) { workspace.account.text = json::dump(state); }

const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

bool flag(const Value* object, std::string_view key) {
  const Value* v = object ? member(*object, key) : nullptr;
  return v && v->is_boolean() && v->get<bool>();
}

std::string text(const Value* object, std::string_view key) {
  const Value* v = object ? member(*object, key) : nullptr;
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

void bind_local_list(Workspace& workspace, std::string_view list_id) {
  Value state = read(workspace);
  const Value* identity = member(state, "identity");
  if (!identity) return;
  Value& links = state["links"];
  if (!links.is_object()) links = Value::object();
  if (links.contains(list_id)) return;
  links[std::string(list_id)] = Value{{"accountId", text(identity, "accountId")},
                                      {"environment", text(identity, "environment")},
                                      {"membership", "pending"},
                                      {"owned", true},
                                      {"active", false},
                                      {"registrationAttempted", false}};
  write(workspace, state);
}

std::optional<std::string> membership(const Workspace& workspace, std::string_view list_id) {
  Value state = read(workspace);
  const Value* links = member(state, "links");
  const Value* link = links ? member(*links, list_id) : nullptr;
  if (!link) return std::nullopt;
  return text(link, "membership");
}

void set_membership(Workspace& workspace, std::string_view list_id, std::string_view value, bool active) {
  Value state = read(workspace);
  Value* links = state.is_object() && state.contains("links") ? &state["links"] : nullptr;
  if (!links || !links->is_object() || !links->contains(list_id)) return;
  Value& link = (*links)[std::string(list_id)];
  link["membership"] = std::string(value);
  link["active"] = active;
  write(workspace, state);
}

std::expected<void, std::string> change_account_environment(Workspace& workspace, Environment environment) {
  if (workspace.environment == environment) return {};
  Value state = read(workspace);
  if (member(state, "identity")) return std::unexpected(std::string(kConnected));
  auto generation = new_id();
  if (!generation) return std::unexpected(std::move(generation.error()));
  state["accessGeneration"] = *generation;
  state["pending"] = nullptr;
  state["attempt"] = nullptr;
  write(workspace, state);
  workspace.environment = environment;
  return {};
}

Value account_value(const Workspace& workspace) {
  Value state = read(workspace);
  const Value* identity = member(state, "identity");
  if (!identity) return nullptr;
  const Value* profile = member(state, "profile");
  bool pending = member(state, "pendingStats") != nullptr;
  return Value{{"id", text(identity, "accountId")},
               {"email", text(identity, "email")},
               {"deviceId", text(identity, "deviceId")},
               {"anonymousStatsKnown", profile != nullptr},
               {"anonymousStatsPending", pending},
               {"anonymousStats", profile && !pending && flag(profile, "anonymousStats")}};
}

Value statistics_preference(const Workspace& workspace) {
  Value state = read(workspace);
  const Value* identity = member(state, "identity");
  const Value* profile = member(state, "profile");
  bool pending = member(state, "pendingStats") != nullptr;
  bool enabled = false;
  if (!pending) enabled = identity ? (profile && flag(profile, "anonymousStats")) : !flag(&state, "statsDisabledLocally");
  return Value{{"enabled", enabled}, {"known", !identity || profile != nullptr}, {"pending", pending}};
}

Value list_sharing(const Workspace& workspace, std::string_view list_id, std::int64_t) {
  auto bound = membership(workspace, list_id);
  return Value{{"membership", bound ? Value(*bound) : Value(nullptr)}};
}

}  // namespace orvel::workspace::account
