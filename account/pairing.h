// The rules for the codes, links, names and addresses exchanged while
// connecting and pairing devices, and the check of a new pairing link.
#ifndef ORVEL_ACCOUNT_PAIRING_H_
#define ORVEL_ACCOUNT_PAIRING_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "account/request.h"
#include "account/sharing.h"
#include "records/json.h"
#include "base/fail.h"

namespace orvel::account {

// A reported expiry must lie after now and at most this far ahead.
inline constexpr std::int64_t kPairingWindowSeconds = 660;
// Largest QR code SVG accepted from the server, in bytes.
inline constexpr std::size_t kMaxQrSvgBytes = 0x40000;
inline constexpr std::size_t kMaxPairingNameBytes = 80;

// A capability; any failure is "The device pairing code is invalid.".
Result<void> validate_pairing_code(std::string_view code);
// Six bytes of "0"-"9" and "A"-"F".
Result<void> validate_match_code(std::string_view code);
// now < expires_at <= now + 660, the sum saturating.
Result<void> validate_pairing_expiry(std::int64_t expires_at, std::int64_t now);
// A plain ASCII address: local part of 1 to 64 bytes, a dotted domain of
// letter-digit-hyphen labels, 254 bytes at most.
Result<void> validate_pairing_email(std::string_view email);
// Not empty, not padded with white space, 80 bytes at most, no control
// characters.
bool pairing_name(std::string_view name);

// An account page link of `environment`: its origin, the path "/account",
// no query, user name or password, and a fragment `word` "=" capability.
Result<void> validate_account_url(std::string_view link, Environment environment,
                                                      std::string_view word);

// The request made a POST of `body` to `path`; the snapshot is kept.
AccountRequest pairing_post(AccountRequest request, std::string path, json::Value body);

// Checks the answer to POST "/api/account/device-pairings" made by `sent`
// and returns it unchanged.
Result<json::Value> created_pairing(const AccountRequest& sent, const json::Value& answer,
                                                        std::int64_t now);

}  // namespace orvel::account

#endif  // ORVEL_ACCOUNT_PAIRING_H_
