// Our own HTTP client speaking to the server under test on the local port.
#ifndef ORVEL_SERVER_TESTS_CLIENT_H_
#define ORVEL_SERVER_TESTS_CLIENT_H_

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "list/list_document.h"
#include "net/http.h"
#include "records/json.h"
#include "server/tests/loopback.h"
#include "base/fail.h"

namespace orvel::loopback {

using namespace std::chrono_literals;

inline std::string url(std::string_view path) { return std::string(kOrigin) + std::string(path); }

struct Answer {
  int status = 0;
  Result<std::string> body;
};

inline Answer send(const net::Client& http, net::Request request) {
  auto exchange = http.open(request);
  if (!exchange) return {0, std::unexpected("not sent")};
  auto status = exchange->status();
  if (!status) return {0, std::unexpected("no answer")};
  return {*status, net::response_bytes(*exchange, 524288)};
}

inline net::Request json_post(std::string_view path, const json::Value& body, std::string token = "") {
  net::Request request{"POST", url(path), {"Content-Type: application/json"}, body.dump(), 5s};
  if (!token.empty()) request.headers.push_back("Authorization: Bearer " + token);
  return request;
}

// Connects one device by the browser flow to the account of `email` and
// returns its token.
inline std::string connect(const Loopback& server, const net::Client& http, std::string name,
                    const std::string& email = "person@example.com") {
  auto started = json::parse(*send(http, json_post("/api/connect", {{"deviceName", name}})).body);
  server.approve(email);
  auto path = "/api/connect/" + (*started)["id"].get<std::string>() + "/poll";
  auto approved = json::parse(*send(http, json_post(path, {{"secret", (*started)["secret"]}})).body);
  return (*approved)["token"].get<std::string>();
}

inline std::string list_bytes(const document::Document& list) {
  auto bytes = list.save();
  return std::string(bytes.begin(), bytes.end());
}

// An event stream read as it arrives.
class StreamReader {
 public:
  explicit StreamReader(net::Exchange& exchange) : exchange_(exchange) {}
  // False when the stream ends before `text` has arrived.
  bool until(std::string_view text) {
    while (seen_.find(text) == std::string::npos) {
      auto piece = exchange_.next();
      if (!piece || !*piece) return false;
      seen_ += **piece;
    }
    return true;
  }

 private:
  net::Exchange& exchange_;
  std::string seen_;
};

}  // namespace orvel::loopback

#endif  // ORVEL_SERVER_TESTS_CLIENT_H_
