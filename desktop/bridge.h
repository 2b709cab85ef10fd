// The page bridge as the native side sees it: the request envelope a page
// posts on its web view's "ipc" channel and the checks that decide whether
// it is heard at all, and the scripts that carry replies and events back.
//
// Everything here is pure; the window (shell.h) owns the token, installs the
// message handler and evaluates the scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/json.h"
#include "base/fail.h"

namespace orvel::boundary {

inline constexpr std::string_view app_document_address = "orvel-app://localhost/index.html";
inline constexpr std::size_t max_message_bytes = 1'048'576;
inline constexpr std::uint64_t max_request_id = 9'007'199'254'740'991;  // 2^53 - 1

// One "ipc" message: exactly these four keys.
struct Request {
  std::uint64_t id = 0;
  std::string page;   // 32 hexadecimal digits, as sent
  std::string token;  // compared only, never carried further
  json::Value command;
};

// True when `url`, its fragment removed, is the application document.
bool app_document(std::string_view url);

// The strict reader of the envelope; none when the text is not one.
std::optional<Request> read_request(std::string_view body);

// The whole intake check of one message posted by the document at `address`
// to a window whose bridge token is `token`. None means: drop it silently.
std::optional<Request> check_message(std::string_view address, std::string_view body,
                                     std::string_view token);

// The script expression that rebuilds `value` in the page: the compact JSON
// text, quoted once more as a string literal, parsed by the page.
std::string js_value(const json::Value& value);

// "window.__orvelReply(...);" for the request (page, id) and its result.
std::string reply_script(std::string_view page, std::uint64_t id,
                         const Result<json::Value>& result);

// "window.__orvelDispatch(name, detail);"
std::string dispatch_script(std::string_view name, const json::Value& detail);

// The page operations the desktop worker may pass on to the client runtime.
bool workspace_op(std::string_view op);

}  // namespace orvel::boundary
