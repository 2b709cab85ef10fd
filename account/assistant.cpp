/*
 * Converts an assistant's approval preview and client record between JSON and structs, and checks
 * the name and origin an assistant gives. Both readers pair a known key with a struct field by its
 * index in kKeys, so the key list, the text pointer table and the required indexes have to change
 * together. Errors come out at finish(), and the half-filled struct is then dropped. The readers
 * do not call validate_assistant, so a record that reads well may still hold a name or origin it
 * would refuse.
 */
#include "account/assistant.h"

#include <vector>

#include "account/json_source.h"
#include "account/messages.h"
#include "base/url.h"
#include "records/unicode.h"
#include "base/fail.h"

namespace orvel::account {

namespace {

using json::assign;
using json::read_i64;
using json::read_string;

bool loopback(const url::Host& host) {
  if (host.kind == url::HostKind::ipv4) return host.ipv4 >> 24 == 127;
  if (host.kind == url::HostKind::ipv6) return host.ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
  return false;
}

// The byte limit is tested first, so the loop decodes at most 1024 bytes. The loop header has no
// step because unicode::next moves i forward itself. A control character anywhere refuses the
// name, including a tab or line break.
bool acceptable_name(std::string_view name) {
  if (name.size() > kMaxAssistantNameBytes || unicode::trim(name).empty()) return false;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = unicode::next(name, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

}  // namespace

Result<AssistantPreview> read_assistant_preview(const json::Value& value) {
  static constexpr std::string_view kKeys[] = {"clientName", "redirectOrigin", "scope", "expiresAt", "status"};
  AssistantPreview p;
  static constexpr auto kRules = json::record_rules("struct AssistantPreview", kKeys, json::UnknownKeys::skip);
  // Index 3 is expiresAt, a number, so its slot is null; the visitor has to return for 3 before it
  // dereferences texts[i].
  std::string* texts[] = {&p.clientName, &p.redirectOrigin, &p.scope, nullptr, &p.status};
  json::ObjectReader reader(value, kRules);
  reader.each([&](std::size_t i, const json::Value& v) -> Result<void> {
    if (i == 3) return assign(p.expiresAt, read_i64(v));
    return assign(*texts[i], read_string(v));
  });
  reader.require({0, 1, 2, 3, 4});
  if (auto ok = reader.finish(); !ok) return pass(std::move(ok));
  return p;
}

Result<AssistantClient> read_assistant_client(const json::Value& value) {
  static constexpr std::string_view kKeys[] = {"id", "name", "redirectOrigin", "createdAt", "lastSeen"};
  AssistantClient c;
  static constexpr auto kRules = json::record_rules("struct AssistantClient", kKeys, json::UnknownKeys::skip);
  // Three slots for five keys: the visitor must deal with indexes 3 and 4 first, or texts[i] would
  // read past the end.
  std::string* texts[] = {&c.id, &c.name, &c.redirectOrigin};
  json::ObjectReader reader(value, kRules);
  reader.each([&](std::size_t i, const json::Value& v) -> Result<void> {
    if (i == 3) return assign(c.createdAt, read_i64(v));
    if (i == 4) return assign(c.lastSeen, json::read_optional<std::int64_t>(v, read_i64));
    return assign(*texts[i], read_string(v));
  });
  // Index 4 is left out, so a record without lastSeen is accepted and the field stays empty.
  reader.require({0, 1, 2, 3});
  if (auto ok = reader.finish(); !ok) return pass(std::move(ok));
  return c;
}

json::Value assistant_preview_value(const AssistantPreview& p) {
  return json::Value::object({{"clientName", p.clientName},
                              {"redirectOrigin", p.redirectOrigin},
                              {"scope", p.scope},
                              {"expiresAt", p.expiresAt},
                              {"status", p.status}});
}

json::Value assistant_client_value(const AssistantClient& c) {
  json::Value v = json::Value::object(
      {{"id", c.id}, {"name", c.name}, {"redirectOrigin", c.redirectOrigin}, {"createdAt", c.createdAt}});
  // Set apart from the other keys so that the key is present as null when there is no value.
  v["lastSeen"] = c.lastSeen ? json::Value(*c.lastSeen) : json::Value(nullptr);
  return v;
}

Result<void> validate_assistant(std::string_view name, std::string_view origin) {
  auto url = url::parse(origin);
  if (!url) return fail(msg::kAssistantOriginInvalid);
  bool local = url->host && loopback(*url->host);
  bool ok = acceptable_name(name) && origin.size() <= kMaxAssistantOriginBytes && url->host &&
            (url->scheme == "https" || (url->scheme == "http" && local)) && url->username.empty() &&
            url->password.empty() && !url->opaque_path && url->path() == "/" && !url->query && !url->fragment;
  if (!ok) return fail(msg::kAssistantDetailsInvalid);
  return {};
}

}  // namespace orvel::account
