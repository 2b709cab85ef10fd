// Assistant clients: programs that ask, through the account server, to read
// and change the person's lists. Their records are read from server
// answers (unknown keys ignored) and written for the page only.
#ifndef ORVEL_ACCOUNT_ASSISTANT_H_
#define ORVEL_ACCOUNT_ASSISTANT_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/json.h"
#include "base/fail.h"

namespace orvel::account {

inline constexpr std::size_t kMaxAssistantNameBytes = 1024;
inline constexpr std::size_t kMaxAssistantOriginBytes = 2048;

// An assistant's request for approval, as the person is shown it.
struct AssistantPreview {
  std::string clientName;
  std::string redirectOrigin;
  std::string scope;
  std::int64_t expiresAt = 0;
  std::string status;

  bool operator==(const AssistantPreview&) const = default;
};

// An approved assistant.
struct AssistantClient {
  std::string id;
  std::string name;
  std::string redirectOrigin;
  std::int64_t createdAt = 0;
  // None when the assistant never accessed the account.
  std::optional<std::int64_t> lastSeen;

  bool operator==(const AssistantClient&) const = default;
};

// From a parsed answer value; all five keys of a preview are required, a
// client's "lastSeen" may be missing or null.
Result<AssistantPreview> read_assistant_preview(const json::Value& value);
Result<AssistantClient> read_assistant_client(const json::Value& value);

// Page forms: exactly the record's keys, "lastSeen" null when none.
json::Value assistant_preview_value(const AssistantPreview& preview);
json::Value assistant_client_value(const AssistantClient& client);

// An assistant's name and the origin its authorisation returns to: a bare
// https origin, or an http origin on a loopback address.
Result<void> validate_assistant(std::string_view name, std::string_view origin);

}  // namespace orvel::account

#endif  // ORVEL_ACCOUNT_ASSISTANT_H_
