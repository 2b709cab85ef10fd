/*
 * Validates, reads and writes the one connection request a device may have waiting, which is
 * either a browser approval or a claimed pairing. The stored form has no type tag: read_pending
 * tries each strict reader in turn, and the differing key sets decide which one fits. Reading
 * checks shape only; the validate methods check the contents and must be called separately. The
 * view functions build the reduced objects that leave out the secret, while write_pending stores
 * it.
 */
#include "account/pending.h"

#include <vector>

#include "account/messages.h"
#include "account/pairing.h"
#include "base/fail.h"

namespace orvel::account {

namespace {
// The order matters: the reader below receives a key's position here as its index, so moving a
// name means changing the index handling too.
constexpr std::string_view kLegacyKeys[] = {"id", "secret", "approvalUrl", "qrSvg", "expiresAt"};
constexpr std::string_view kClaimKeys[] = {"id", "secret", "expiresAt", "matchCode"};
}  // namespace

Result<void> LegacyConnection::validate(Environment environment) const {
  if (auto ok = sharing::validate_list_id(id); !ok) return ok;
  if (auto ok = sharing::validate_capability(secret); !ok) return ok;
  if (auto ok = validate_account_url(approvalUrl, environment, "connect"); !ok) return ok;
  // An image of exactly the limit, 262144 bytes, still passes, and so does an expiry of 0.
  if (qrSvg.size() > kMaxQrSvgBytes || expiresAt < 0) return fail(msg::kConnectionRequestInvalid);
  return {};
}

Result<void> PairingClaim::validate() const {
  if (auto ok = sharing::validate_list_id(id); !ok) return ok;
  if (auto ok = sharing::validate_capability(secret); !ok) return ok;
  if (!validate_match_code(matchCode)) return fail(msg::kMatchCodeInvalid);
  if (expiresAt < 0) return fail(msg::kPairingRequestInvalid);
  return {};
}

// Leaves out the id as well as the secret, unlike connection_view, which keeps the id.
json::Value PairingClaim::view() const {
  json::Value v = json::Value::object();
  v["expiresAt"] = expiresAt;
  v["matchCode"] = matchCode;
  return v;
}

json::Value connection_view(const LegacyConnection& c) {
  json::Value v = json::Value::object();
  v["approvalUrl"] = c.approvalUrl;
  v["expiresAt"] = c.expiresAt;
  v["id"] = c.id;
  v["qrSvg"] = c.qrSvg;
  return v;
}

Result<LegacyConnection> read_legacy_connection(const JsonSource& source,
                                                                    const json::Value& value) {
  LegacyConnection c;
  static constexpr auto kRules = json::record_rules("struct LegacyConnection", kLegacyKeys, json::UnknownKeys::refuse);
  std::string* texts[] = {&c.id, &c.secret, &c.approvalUrl, &c.qrSvg};
  json::ObjectReader reader(value, kRules);
  reader.each(source.once(value, kLegacyKeys, [&](std::size_t i, const json::Value& v) -> Result<void> {
    if (i == 4) return json::assign(c.expiresAt, json::read_i64(v));
    return json::assign(*texts[i], json::read_string(v));
  }));
  reader.require({0, 1, 2, 3, 4});
  if (auto ok = reader.finish(); !ok) return pass(std::move(ok));
  return c;
}

Result<PairingClaim> read_pairing_claim(const JsonSource& source, const json::Value& value) {
  PairingClaim c;
  static constexpr auto kRules = json::record_rules("struct PairingClaim", kClaimKeys, json::UnknownKeys::refuse);
  // The null entry stands at the position of expiresAt, so that matchCode keeps index 3. Index 2
  // is taken by the integer branch below and never reaches this array.
  std::string* texts[] = {&c.id, &c.secret, nullptr, &c.matchCode};
  json::ObjectReader reader(value, kRules);
  reader.each(source.once(value, kClaimKeys, [&](std::size_t i, const json::Value& v) -> Result<void> {
    if (i == 2) return json::assign(c.expiresAt, json::read_i64(v));
    return json::assign(*texts[i], json::read_string(v));
  }));
  reader.require({0, 1, 2, 3});
  if (auto ok = reader.finish(); !ok) return pass(std::move(ok));
  return c;
}

Result<std::optional<PendingConnection>> read_pending(const JsonSource& source,
                                                                          const json::Value& value) {
  if (value.is_null()) return std::optional<PendingConnection>();
  // A failure here only means "try the other form", so its error is dropped. The order of the two
  // attempts cannot change the result: this form requires approvalUrl, which the claim reader
  // refuses as unknown.
  if (auto legacy = read_legacy_connection(source, value)) return std::optional<PendingConnection>(std::move(*legacy));
  if (auto claim = read_pairing_claim(source, value)) return std::optional<PendingConnection>(std::move(*claim));
  // Reached when neither form fits, for example when a record has the keys of both or one field
  // has the wrong type. The cause found by each reader is not passed on.
  return std::unexpected("data did not match any variant of untagged enum PendingConnection");
}

void write_pending(json::Writer& out, const PendingConnection& pending) {
  out.begin_object();
  // A null pointer means the variant holds the other alternative, which is why the else branch can
  // call std::get without a test. A third alternative would need its own branch here.
  if (const auto* c = std::get_if<LegacyConnection>(&pending)) {
    out.key("id").string(c->id);
    out.key("secret").string(c->secret);
    out.key("approvalUrl").string(c->approvalUrl);
    out.key("qrSvg").string(c->qrSvg);
    out.key("expiresAt").integer(c->expiresAt);
  } else {
    const auto& p = std::get<PairingClaim>(pending);
    out.key("id").string(p.id);
    out.key("secret").string(p.secret);
    out.key("expiresAt").integer(p.expiresAt);
    out.key("matchCode").string(p.matchCode);
  }
  out.end_object();
}

}  // namespace orvel::account
