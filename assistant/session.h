// The protocol's sessions over Streamable HTTP: what one POST (or DELETE) to
// the endpoint answers, given the caller its bearer token stood for. The
// HTTP layer sends `status`, the body as application/json when there is
// one, and the Mcp-Session-Id header when `session_id` is set.
#ifndef ORVEL_ASSISTANT_SESSION_H_
#define ORVEL_ASSISTANT_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/oauth.h"
#include "assistant/tools.h"
#include "base/fail.h"

namespace orvel::assistant {

// The one revision served; a client asking for another is offered it.
inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr std::int64_t kSessionIdleSeconds = 86400;
inline constexpr std::size_t kMaxSessions = 65536;
// Calls one grant may make in a minute of the clock, on one process.
inline constexpr int kCallsPerMinute = 120;

// The open sessions of this process, each tied to the grant that opened it.
// A client that reaches another process gets 404 and initializes again, as
// the transport provides. Safe to share between threads.
class Sessions {
 public:
  struct Session {
    std::string grant_id;
    std::int64_t last_used = 0;
  };

  Result<std::string> open(std::string_view grant_id, std::int64_t now);
  // Refreshes and answers whether the id is open for this grant.
  bool use(std::string_view id, std::string_view grant_id, std::int64_t now);
  bool close(std::string_view id, std::string_view grant_id);
  std::size_t size() const;
  // Counts a call of the grant; false once it made kCallsPerMinute calls
  // in this minute.
  bool admit(std::string_view grant_id, std::int64_t now);

 private:
  void prune(std::int64_t now);

  mutable std::mutex lock_;
  std::map<std::string, Session, std::less<>> open_;
  struct Window {
    std::int64_t minute = 0;
    int calls = 0;
  };
  std::map<std::string, Window, std::less<>> calls_;
};

struct Exchange {
  int status = 200;
  std::optional<std::string> body;
  std::optional<std::string> session_id;
};

struct Endpoint {
  Sessions& sessions;
  Library& library;
  // The zone of a list none of whose tasks names one.
  std::string default_zone = "UTC";
  std::string server_version;
};

// One POST: `session` and `version` are the Mcp-Session-Id and
// MCP-Protocol-Version headers when sent. A grant over its calls for the
// minute is answered 429.
Exchange post(Endpoint& endpoint, const oauth::Caller& caller, std::optional<std::string_view> session,
              std::optional<std::string_view> version, std::string_view body, std::int64_t now);
// DELETE: ends the session.
Exchange end(Endpoint& endpoint, const oauth::Caller& caller, std::optional<std::string_view> session);

}  // namespace orvel::assistant

#endif  // ORVEL_ASSISTANT_SESSION_H_
