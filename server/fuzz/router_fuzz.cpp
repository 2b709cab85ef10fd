// Every request line, header choice and body reaching the router gets an
// answer, never a failure of the server itself (500), and a stream only
// where one is offered. One connected device makes the token-only paths
// reachable.
#include <sodium.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "records/json.h"
#include "server/service.h"
#include "server/storage.h"

namespace {

using namespace orvel::server;

struct Setup {
  std::unique_ptr<Storage> storage;
  std::unique_ptr<Service> service;
  std::string token;
  std::string folder = "/tmp/orvel-router-fuzz-XXXXXX";

  Setup() {
    if (sodium_init() < 0) __builtin_trap();
    // mkdtemp overwrites the XXXXXX in place, so from here on `folder` names the real directory.
    if (!::mkdtemp(folder.data())) __builtin_trap();
    storage = std::move(*open_sqlite(folder));
    ServiceOptions options{"http://127.0.0.1:8787", true, "", true};
    service = std::make_unique<Service>(*storage, options, [](const std::string&) {});
    auto answer = [&](std::string method, std::string target, std::string body) {
      http::Request request{std::move(method), std::move(target), {{"Content-Type", "application/json"}}, std::move(body), "fuzz"};
      http::Answer answer = service->handle(request);
      auto* response = std::get_if<http::Response>(&answer);
      return response ? orvel::json::parse(response->body).value_or(nullptr) : orvel::json::Value();
    };
    // The three calls depend on their order: the start gives the id and secret, the test path
    // approves the waiting connection, and only then does the poll answer with a token.
    auto started = answer("POST", "/api/connect", R"({"deviceName":"fuzz"})");
    answer("POST", "/test/approve", "{}");
    auto approved = answer("POST", "/api/connect/" + started.value("id", "") + "/poll",
                           orvel::json::Value{{"secret", started.value("secret", "")}}.dump());
    token = approved.value("token", "");
    if (token.empty()) __builtin_trap();
  }
  // The service was built over *storage, so it goes first, and the folder is removed only after
  // the storage opened in it has been released.
  ~Setup() {
    service.reset();
    storage.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

// The first byte holds the header choices and the rest is "METHOD target", a newline and the body.
// Byte 3 followed by "GET /x" sends a GET for /x with the token and a JSON content type. The bits
// are independent, so 6 sends two Content-Type headers. An input whose first line has no space is
// skipped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once for the process, so rows written by one input are still there for the next, and a
  // failure may need the earlier inputs to appear again.
  static Setup setup;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view line = text.substr(0, text.find('\n'));
  std::string_view body = line.size() < text.size() ? text.substr(line.size() + 1) : std::string_view();
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  http::Request request{std::string(line.substr(0, space)), std::string(line.substr(space + 1)), {}, std::string(body), "fuzz"};
  // The control surface is a test's, not the router's.
  if (request.path().starts_with("/test/")) return 0;
  if (data[0] & 1) request.headers.emplace_back("Authorization", "Bearer " + setup.token);
  if (data[0] & 2) request.headers.emplace_back("Content-Type", "application/json");
  if (data[0] & 4) request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  if (data[0] & 8) request.headers.emplace_back("Accept-Language", "ar, de;q=0.5");
  // Holds `handle` to bodies within the limit the service itself gives for this method and path;
  // longer ones are not tried.
  if (body.size() > setup.service->body_limit(request.method, request.path())) return 0;
  http::Answer answer = setup.service->handle(request);
  if (const auto* response = std::get_if<http::Response>(&answer)) {
    if (response->status < 200 || response->status > 499) __builtin_trap();
  } else if (const auto* stream = std::get_if<http::Stream>(&answer)) {
    if (request.method != "GET" || !request.path().ends_with("/events")) __builtin_trap();
  } else {
    __builtin_trap();  // faults come only from test rules
  }
  return 0;
}
