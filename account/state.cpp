/*
 * Loads, saves and checks the account part of the workspace. Text goes through read_json_text and
 * a ready tree gets a default JsonSource, and both end in the same key-by-key reader. Reading
 * settles the shape and types of single entries; rules between entries, such as a profile needing
 * an identity, are left to validate, which has to be called afterwards with the environment in
 * use. It also fills directory_list_ids, which is neither read nor written here.
 */
#include "account/state.h"

#include <vector>

#include "account/directory.h"
#include "account/messages.h"
#include "base/fail.h"

namespace orvel::account {

namespace {

// The position of a key here is its case number in read_account_state, and write_account_state
// repeats the order by hand. Adding or moving a key means changing all three.
constexpr std::string_view kKeys[] = {"accessGeneration", "localStatisticsDisabled", "pendingStatistics",
                                      "identity",         "pending",                 "attempt",
                                      "profile",          "directory",               "links"};

template <typename T>
Result<void> assign_optional(std::optional<T>& out, const json::Value& v,
                                                 Result<T> (*read)(const json::Value&)) {
  return json::assign(out, json::read_optional<T>(v, read));
}

// For readers that need the JsonSource and already yield the member's whole type, optional
// included.
template <typename T>
Result<void> assign_read(T& out, Result<T> result) {
  return json::assign(out, std::move(result));
}

}  // namespace

Result<AccountState> read_account_state(const JsonSource& source, const json::Value& value) {
  AccountState s;
  static constexpr auto kRules = json::record_rules("struct AccountState", kKeys);
  json::ObjectReader reader(value, kRules);
  reader.each(source.once(value, kKeys, [&](std::size_t i, const json::Value& v) -> Result<void> {
    switch (i) {
      case 0: return json::assign(s.accessGeneration, json::read_string(v));
      case 1: return json::assign(s.localStatisticsDisabled, json::read_bool(v));
      case 2: return assign_optional<bool>(s.pendingStatistics, v, json::read_bool);
      case 3: return assign_read(s.identity, read_identity(source, v));
      case 4: return assign_read(s.pending, read_pending(source, v));
      case 5: return assign_optional<std::string>(s.attempt, v, json::read_string);
      case 6: return assign_read(s.profile, read_optional_profile(source, v));
      case 7: return assign_optional<std::string>(s.directory, v, json::read_string);
      // Takes index 8, "links". A tenth key would land here as well unless it gets a case of its
      // own.
      default: return json::assign(s.links, read_links(source, v));
    }
  }));
  if (auto ok = reader.finish(); !ok) return pass(std::move(ok));
  return s;
}

Result<AccountState> read_account_state(std::string_view text) {
  return read_json_text(text, [](const JsonSource& source, const json::Value& value) {
    return read_account_state(source, value);
  });
}

Result<AccountState> read_account_state_tree(const json::Value& tree) {
  return read_account_state(JsonSource(), tree);
}

void write_account_state(json::Writer& out, const AccountState& s) {
  out.begin_object();
  out.key("accessGeneration").string(s.accessGeneration);
  out.key("localStatisticsDisabled").boolean(s.localStatisticsDisabled);
  // Tests presence, not value: a held false is written as false, and only an absent preference as
  // null.
  out.key("pendingStatistics");
  if (s.pendingStatistics) out.boolean(*s.pendingStatistics);
  else out.null();
  out.key("identity");
  if (s.identity) write_identity(out, *s.identity);
  else out.null();
  out.key("pending");
  if (s.pending) write_pending(out, *s.pending);
  else out.null();
  out.key("attempt");
  if (s.attempt) out.string(*s.attempt);
  else out.null();
  out.key("profile");
  if (s.profile) write_profile(out, *s.profile);
  else out.null();
  out.key("directory");
  if (s.directory) out.string(*s.directory);
  else out.null();
  out.key("links");
  write_links(out, s.links);
  out.end_object();
}

std::string write_account_state(const AccountState& state) {
  json::Writer out;
  write_account_state(out, state);
  return std::move(out).take();
}

Result<void> AccountState::validate(Environment environment) {
  // Exactly 4096 bindings pass. Counting first refuses an oversized map before the directory is
  // decoded or a binding is looked at.
  if (links.size() > kMaxLinks) return fail(msg::kLinksTooMany);
  if (!identity) {
    if (profile || directory) return fail(msg::kNoIdentityForDirectory);
  } else {
    const AccountIdentity& id = *identity;
    for (const std::string* text : {&id.accountId, &id.deviceId, &id.generation})
      if (auto ok = sharing::validate_list_id(*text); !ok) return ok;
    if (auto ok = sharing::validate_capability(id.token); !ok) return ok;
    // The identity must belong to the environment in use now, and the email limit counts bytes,
    // not characters.
    if (id.environment != environment || id.email.size() > kMaxEmailBytes)
      return fail(msg::kIdentityInvalid);
    if (profile)
      if (auto ok = validate_profile(id, *profile); !ok) return ok;
    if (directory) {
      // Base64 text becomes bytes, the bytes a directory of this account, the directory its list
      // ids; a failing step hands up its own sentence. The set is replaced only after all three
      // succeed.
      auto bytes = decode_directory(*directory);
      if (!bytes) return pass(std::move(bytes));
      auto loaded = AccountDirectory::load(id.accountId, *bytes);
      if (!loaded) return pass(std::move(loaded));
      auto ids = loaded->list_ids();
      if (!ids) return pass(std::move(ids));
      directory_list_ids = std::set<std::string>(ids->begin(), ids->end());
    }
  }
  if (attempt)
    if (auto ok = sharing::validate_list_id(*attempt); !ok) return ok;
  if (pending) {
    auto ok = std::visit(
        [&](const auto& p) -> Result<void> {
          // Only a LegacyConnection is checked against the environment. The branch is chosen at
          // compile time, so one visitor can serve alternatives whose validate takes different
          // arguments.
          if constexpr (std::is_same_v<std::decay_t<decltype(p)>, LegacyConnection>) return p.validate(environment);
          else return p.validate();
        },
        *pending);
    if (!ok) return ok;
    // A pending connection excludes an identity and needs its attempt. The reverse does not hold:
    // an attempt without a pending connection passes.
    if (identity || !attempt) return fail(msg::kSavedConnectionInvalid);
  }
  // Bindings are checked with or without an identity, and their accountId need not be that of the
  // present one.
  for (const auto& [list_id, binding] : links) {
    if (auto ok = sharing::validate_list_id(list_id); !ok) return ok;
    if (auto ok = sharing::validate_list_id(binding.accountId); !ok) return ok;
  }
  return {};
}

}  // namespace orvel::account
