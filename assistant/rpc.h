// JSON-RPC 2.0 messages of the assistant endpoint: one message per body (the
// protocol revision served has no batches), read with the records' strict
// JSON parser and its limits, and answers written compactly.
#ifndef ORVEL_ASSISTANT_RPC_H_
#define ORVEL_ASSISTANT_RPC_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "records/json.h"

namespace orvel::assistant::rpc {

// A body larger than this is not read at all.
inline constexpr std::size_t kMaxMessageBytes = 1048576;

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
// From the range left to servers: too many calls for now.
inline constexpr int kRateLimited = -32000;

// A request id: a string or an integer, never null.
using Id = std::variant<std::int64_t, std::string>;

struct Error {
  int code = kInternalError;
  std::string message;

  bool operator==(const Error&) const = default;
};

// A call that wants an answer. Params are an object or an array as sent;
// absent params read as an empty object.
struct Request {
  Id id;
  std::string method;
  json::Value params = json::Value::object();
};
// A call without an id: nothing is answered, not even an error.
struct Notification {
  std::string method;
  json::Value params = json::Value::object();
};
// The client's answer to a request of ours. The endpoint sends none, so
// these are taken in and dropped.
struct Response {
  Id id;
};
using Message = std::variant<Request, Notification, Response>;

// What to answer instead of a message that could not be read: the error,
// with the message's id when it had a usable one.
struct Refusal {
  std::optional<Id> id;
  Error error;
};

std::expected<Message, Refusal> read(std::string_view body);

// {"jsonrpc":"2.0","id":…,"result":…}
std::string result(const Id& id, const json::Value& value);
// {"jsonrpc":"2.0","id":… or null,"error":{"code":…,"message":…}}
std::string error(const std::optional<Id>& id, const Error& error);

}  // namespace orvel::assistant::rpc

#endif  // ORVEL_ASSISTANT_RPC_H_
