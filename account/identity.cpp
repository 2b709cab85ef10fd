/*
 * Reads and writes the device's account binding as a strict six-key JSON object. Reading goes
 * through source.once, which refuses a key given twice in the source text, and through the object
 * reader, whose errors come out at finish(). write_identity writes each key that read_identity
 * requires.
 */
#include "account/identity.h"
#include "base/fail.h"

namespace orvel::account {

namespace {
constexpr std::string_view kKeys[] = {"accountId", "email", "deviceId", "token", "environment", "generation"};
}  // namespace

Result<std::optional<AccountIdentity>> read_identity(const JsonSource& source,
                                                                          const json::Value& value) {
  // Null is a successful read with an empty optional, which callers must tell apart from an error.
  if (value.is_null()) return std::optional<AccountIdentity>();
  AccountIdentity id;
  static constexpr auto kRules = json::record_rules("struct AccountIdentity", kKeys, json::UnknownKeys::refuse);
  // Slots follow kKeys by index. Index 4 is the environment, an enum, so its slot is null and the
  // visitor returns for it before dereferencing.
  std::string* texts[] = {&id.accountId, &id.email, &id.deviceId, &id.token, nullptr, &id.generation};
  json::ObjectReader reader(value, kRules);
  reader.each(source.once(value, kKeys, [&](std::size_t i, const json::Value& v) -> Result<void> {
    if (i == 4) return json::assign(id.environment, sharing::read_environment(v));
    return json::assign(*texts[i], json::read_string(v));
  }));
  reader.require({0, 1, 2, 3, 4, 5});
  if (auto ok = reader.finish(); !ok) return pass(std::move(ok));
  return std::optional<AccountIdentity>(std::move(id));
}

void write_identity(json::Writer& out, const AccountIdentity& id) {
  out.begin_object();
  out.key("accountId").string(id.accountId);
  out.key("email").string(id.email);
  out.key("deviceId").string(id.deviceId);
  out.key("token").string(id.token);
  out.key("environment").string(sharing::environment_name(id.environment));
  out.key("generation").string(id.generation);
  out.end_object();
}

}  // namespace orvel::account
