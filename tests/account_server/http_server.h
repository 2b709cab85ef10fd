// The loopback server's HTTP/1.1: one thread per connection, one request
// per connection ("Connection: close"), bodies by Content-Length only. A
// handler writes the whole answer itself, so it can also stall, trickle or
// cut an answer short.
#ifndef ORVEL_TESTS_ACCOUNT_SERVER_HTTP_SERVER_H_
#define ORVEL_TESTS_ACCOUNT_SERVER_HTTP_SERVER_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::loopback {

struct HttpRequest {
  std::string method;
  std::string path;
  // Header lines as received, name and value.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (ASCII case ignored).
  std::string header(std::string_view name) const;
};

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  // False once the peer has gone.
  bool write(std::string_view bytes);
  // Later writes go out one byte at a time, `pause` apart.
  void trickle(std::chrono::milliseconds pause) { trickle_ = pause; }

  // A whole answer with Content-Length.
  bool reply(int status, std::string_view content_type, std::string_view body,
             std::string_view extra_headers = "");

 private:
  int fd_;
  std::chrono::milliseconds trickle_{0};
};

using Handler = std::function<void(const HttpRequest&, Connection&)>;

// Listens on 127.0.0.1:`port` and serves until the process ends; false
// when the port cannot be bound.
bool serve(int port, const Handler& handler);

std::string_view reason(int status);

}  // namespace orvel::loopback

#endif  // ORVEL_TESTS_ACCOUNT_SERVER_HTTP_SERVER_H_
