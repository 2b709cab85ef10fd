// What the authorisation keeps, and the store the server gives it. Every
// secret (approval code, authorisation code, access and refresh token) is
// kept only as its digest; the texts themselves are handed out once and
// never stored or logged.
//
// The server implements `Store` over its database; each call is one
// transaction of its own, and `spend` must mark and answer in one step.
#ifndef ORVEL_ASSISTANT_STORE_H_
#define ORVEL_ASSISTANT_STORE_H_

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "base/fail.h"

namespace orvel::assistant {

// BLAKE2b-256 of a secret's text.
using Digest = std::array<std::uint8_t, 32>;

// A registered assistant program (a public client: it has no secret).
struct Client {
  std::string id;
  std::string name;
  // The one origin all its redirect URIs share, shown to the person.
  std::string origin;
  std::vector<std::string> redirect_uris;
  std::int64_t created_at = 0;

  bool operator==(const Client&) const = default;
};

enum class Decision : std::uint8_t { pending, approved, denied };

// One run of the authorisation flow, waiting for the person's answer on a
// device. Found by the digest of its 43-character approval code.
struct Approval {
  Digest code{};
  std::string client_id;
  std::string redirect_uri;
  std::string state;
  std::string challenge;  // PKCE, S256
  std::int64_t expires_at = 0;
  Decision decision = Decision::pending;
  std::string account_id;  // who approved; empty until then
  bool finished = false;   // the browser went back to the assistant

  bool operator==(const Approval&) const = default;
};

// An approved assistant of one account: the integration the person sees and
// revokes. Every token lives under one grant and dies with it.
struct Grant {
  std::string id;
  std::string account_id;
  std::string client_id;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_seen;

  bool operator==(const Grant&) const = default;
};

enum class SecretKind : std::uint8_t { code, access, refresh };

struct Secret {
  Digest digest{};
  SecretKind kind = SecretKind::access;
  std::string grant_id;
  std::string client_id;
  std::int64_t expires_at = 0;
  // Authorisation codes only: the account that approved (its grant is made
  // by the exchange) and what the exchange must present again.
  std::string account_id;
  std::string redirect_uri;
  std::string challenge;
  // Codes and refresh tokens are good once.
  bool spent = false;

  bool operator==(const Secret&) const = default;
};

class Store {
 public:
  virtual ~Store() = default;

  virtual Result<void> add_client(const Client& client) = 0;
  virtual Result<std::optional<Client>> client(std::string_view id) = 0;

  // Inserts, or replaces the approval of the same code digest.
  virtual Result<void> put_approval(const Approval& approval) = 0;
  virtual Result<std::optional<Approval>> approval(const Digest& code) = 0;

  virtual Result<void> add_grant(const Grant& grant) = 0;
  virtual Result<std::optional<Grant>> grant(std::string_view id) = 0;
  // The account's grants, oldest first.
  virtual Result<std::vector<Grant>> grants(std::string_view account_id) = 0;
  virtual Result<void> touch_grant(std::string_view id, std::int64_t now) = 0;
  // The grant and every secret under it.
  virtual Result<void> remove_grant(std::string_view id) = 0;

  virtual Result<void> add_secret(const Secret& secret) = 0;
  virtual Result<std::optional<Secret>> secret(const Digest& digest) = 0;
  // Marks the secret spent and answers it as it was before, so of two
  // exchanges of one code only one sees it unspent.
  virtual Result<std::optional<Secret>> spend(const Digest& digest) = 0;
};

}  // namespace orvel::assistant

#endif  // ORVEL_ASSISTANT_STORE_H_
