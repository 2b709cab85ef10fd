// The HTTP client every exchange of the program goes through: with the
// account server and, for updates, with the release origin.
//
// HTTP/1.1 over libcurl, one connection pool per client. Redirects are
// never followed (a 3xx reaches the caller as it is). By default connecting
// may take 8 seconds, each wait for more data from the server (the status
// and headers, each piece of the body) 35 seconds, and a proxy the
// environment names is used except for loopback; a request may set its own.
// TLS trusts the system's root certificates. Nothing is sent that the
// caller did not ask for: no User-Agent, Accept, Expect or form content type.
//
// An exchange is pulled by its caller: `status` waits for the answer's
// head, `next` for each further piece of the body. Both end early when the
// caller's stop token is asked to stop. Inside the executor's work the
// waits park the work (executor.h); elsewhere they block the thread.
#ifndef ORVEL_NET_HTTP_H_
#define ORVEL_NET_HTTP_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>
#include "base/fail.h"

namespace orvel::net {

struct Request {
  std::string method = "GET";
  std::string url;
  // Whole header lines, "Name: value".
  std::vector<std::string> headers;
  // Sent as it is; none sends no body (an empty one for POST and PUT).
  std::optional<std::string> body;
  // For the whole exchange, body included; zero for none.
  std::chrono::milliseconds timeout{0};
  // Zero keeps the client's.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds read_idle{0};
  // Sent as the User-Agent header unless empty.
  std::string user_agent{};
  enum class Proxy {
    environment,  // the environment's proxy, never for loopback
    none,         // always straight to the server
  };
  Proxy proxy = Proxy::environment;
  // Refuses a plain http URL.
  bool https_only = false;
};

// Why an exchange has no (further) answer.
enum class Failure {
  // Nothing came back: name resolution, connection, TLS, a time-out or an
  // answer that is no HTTP.
  no_response,
  // The answer began, then the body failed: cut off, timed out, broken.
  interrupted,
  // The caller's stop token asked to stop.
  stopped,
};

struct Settings {
  std::chrono::milliseconds connect_timeout{8000};
  // The longest the server may stay silent while more is awaited.
  std::chrono::milliseconds read_idle{35000};
  // A file of trusted root certificates in place of the system's.
  std::string roots;
};

class Exchange {
 public:
  Exchange(Exchange&&) noexcept;
  Exchange& operator=(Exchange&&) noexcept;
  ~Exchange();

  // The answer's status, once its head has arrived.
  std::expected<int, Failure> status(std::stop_token stop = {});
  // The length the head declares, if any; valid after `status`.
  std::optional<std::uint64_t> content_length() const;
  // The value of the head's header `name` (in any case), if it has one;
  // valid after `status`.
  std::optional<std::string> header(std::string_view name) const;
  // Whether the exchange failed because the server was out of reach: its
  // name did not resolve, nobody took the connection, or time ran out
  // before one was made.
  bool out_of_reach() const;
  // The next bytes of the body, or none at its end.
  std::expected<std::optional<std::string>, Failure> next(std::stop_token stop = {});

 private:
  friend class Client;
  struct State;
  explicit Exchange(std::unique_ptr<State> state);
  std::expected<void, Failure> pump(std::stop_token stop, bool want_body);
  std::expected<void, Failure> park(std::stop_token stop, bool want_body);

  std::unique_ptr<State> state_;
};

class Client {
 public:
  // The process's client, made on first use with the build's settings; a
  // failed start is kept and every caller gets "The secure network client
  // could not start.".
  static Result<const Client*> shared();
  static Result<std::unique_ptr<Client>> make(Settings settings);

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the exchange; the method must be an HTTP token (see valid_method).
  std::expected<Exchange, Failure> open(const Request& request) const;

 private:
  struct Pool;
  explicit Client(Settings settings, std::unique_ptr<Pool> pool);

  Settings settings_;
  std::unique_ptr<Pool> pool_;
};

// Whether `method` is an HTTP method token.
bool valid_method(std::string_view method);

// The whole body, at most `limit` bytes: "The server response is too
// large." when the head declares more or the body grows past it, "The
// network response was interrupted." when it breaks off.
Result<std::string> response_bytes(Exchange& exchange, std::size_t limit,
                                                        std::stop_token stop = {});

}  // namespace orvel::net

#endif  // ORVEL_NET_HTTP_H_
