// The HTTP/1.1 side of the server on Boost.Beast: keep-alive connections,
// a body limit chosen per path once the request line is known, time-outs
// for slow clients, and server-sent event streams that stay open with
// nothing but a timer each, so one process holds thousands.
//
// A handler answers synchronously, on one of the server's threads, with a
// whole answer, a stream, or (tests only) a fault in how the answer goes out.
#ifndef ORVEL_SERVER_HTTP_H_
#define ORVEL_SERVER_HTTP_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>
#include "base/fail.h"

namespace orvel::server::http {

class Session;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  Headers headers;
  std::string body;
  std::string peer;  // the client's address, for rate limits

  // The first header of that name (ASCII case ignored), or "".
  std::string header(std::string_view name) const;
  // The path without its query.
  std::string_view path() const;
};

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  Headers headers;
};

// A server-sent event stream on `key`: "data: ready" at once, "data:
// changed" whenever the key is published, a comment line when idle.
struct Stream {
  std::string key;
};

// How a test makes the answer go wrong: hold it for `pause` and close;
// send its head and part of the body and close; or send it a byte at a
// time, `pause` apart.
struct Fault {
  enum class Kind { Stall, Cut, Trickle };
  Kind kind = Kind::Stall;
  std::chrono::milliseconds pause{0};
  Response response;
};

using Answer = std::variant<Response, Stream, Fault>;

class Handler {
 public:
  virtual ~Handler() = default;
  // The largest body taken for this request line; a longer one is answered
  // by `too_large` and the connection closed.
  virtual std::size_t body_limit(std::string_view method, std::string_view path) const = 0;
  virtual Response too_large(std::string_view path) const = 0;
  virtual Answer handle(const Request& request) = 0;
};

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8787;
  int threads = 4;
  std::chrono::milliseconds keepalive{25000};   // idle comment on streams
  std::chrono::milliseconds request_time{30000};  // to send one request
  std::chrono::milliseconds idle{75000};          // between requests on a kept connection
  std::size_t header_limit = 16384;
  std::size_t max_connections = 20000;
  // PEM files; HTTPS when given.
  std::string tls_certificate;
  std::string tls_key;
};

std::string_view reason(int status);

class Server {
 public:
  Server(Handler& handler, Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address; the sentence when it cannot.
  Result<void> listen();
  std::uint16_t port() const;
  // Serves until `stop`; blocks the caller, which is one of the threads.
  void run();
  void stop();
  // Wakes every stream on `key`; any thread.
  void publish(const std::string& key);

  // The connections' shared state, known to http.cpp alone.
  struct State;

 private:
  void drop_streams();
  std::shared_ptr<State> state_;
};

}  // namespace orvel::server::http

#endif  // ORVEL_SERVER_HTTP_H_
