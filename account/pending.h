// The device's one pending connection request: a browser approval or a
// claimed pairing, told apart by their key sets alone.
#ifndef ORVEL_ACCOUNT_PENDING_H_
#define ORVEL_ACCOUNT_PENDING_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "account/json_source.h"
#include "account/sharing.h"
#include "records/json.h"
#include "base/fail.h"

namespace orvel::account {

// The device asked for an approval link and polls until it is approved.
struct LegacyConnection {
  std::string id;
  std::string secret;
  std::string approvalUrl;
  std::string qrSvg;
  std::int64_t expiresAt = 0;

  bool operator==(const LegacyConnection&) const = default;

  // id, secret, approval link of `environment`, then the size of the QR
  // code and a non-negative expiry. Expiry is not compared with the clock.
  Result<void> validate(Environment environment) const;
};

// The device claimed a pairing code and shows a match code.
struct PairingClaim {
  std::string id;
  std::string secret;
  std::int64_t expiresAt = 0;
  std::string matchCode;

  bool operator==(const PairingClaim&) const = default;

  Result<void> validate() const;
  // {"expiresAt", "matchCode"} for the page.
  json::Value view() const;
};

using PendingConnection = std::variant<LegacyConnection, PairingClaim>;

// Each record strict: all of its keys and none other, each once.
Result<LegacyConnection> read_legacy_connection(const JsonSource& source,
                                                                    const json::Value& value);
Result<PairingClaim> read_pairing_claim(const JsonSource& source, const json::Value& value);
// null is none; else a browser approval, failing that a claimed pairing.
Result<std::optional<PendingConnection>> read_pending(const JsonSource& source,
                                                                          const json::Value& value);
// The record's keys in field order.
void write_pending(json::Writer& out, const PendingConnection& pending);

// {"approvalUrl", "expiresAt", "id", "qrSvg"}: never the secret.
json::Value connection_view(const LegacyConnection& connection);

}  // namespace orvel::account

#endif  // ORVEL_ACCOUNT_PENDING_H_
