/*
 * Serves HTTP/1.1 over Asio and Beast, with one connection object per accepted socket that its own
 * pending handlers keep alive. listen() binds and queues the first accept, and run() drives the
 * handlers. A connection goes from read() through on_header() and on_request() to send() and back,
 * unless it is refused, given a fault or turned into an event stream. Each connection has its own
 * strand, so its fields need no lock; connections share the atomic count and the stream table,
 * which has a mutex. publish() finds the streams in that table and posts to their strands.
 */
#include "server/http.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <limits>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "server/messages.h"
#include "base/fail.h"

namespace orvel::server::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

// The length is taken from the body, so a client on a kept connection knows where the next answer
// starts: 5 bytes give "Content-Length: 5". The caller appends the body. Connections persist by
// default in HTTP/1.1, so only closing is announced.
std::string head_of(const Response& response, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason(response.status)) +
                     "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (!response.content_type.empty()) head += "Content-Type: " + response.content_type + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (!keep_alive) head += "Connection: close\r\n";
  return head + "\r\n";
}

}  // namespace

constexpr std::string_view kChanged = "data: changed\n\n";


// Sessions live in the io_context's handlers, which the state owns, so they
// refer to it by pointer; members that sessions touch outlive `io`.
struct Server::State {
  State(Handler& h, Options o) : handler(h), options(std::move(o)), acceptor(io) {}
  Handler& handler;
  Options options;
  std::atomic<std::size_t> connections{0};
  std::mutex streams_mutex;
  // Guarded by streams_mutex. These references keep sessions alive, so close() has to take its own
  // out.
  std::map<std::string, std::set<std::shared_ptr<Session>>> streams;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::optional<asio::ssl::context> tls;

  void accept();
};

// What the stream table holds of a connection.
class Session : public std::enable_shared_from_this<Session> {
 public:
  virtual ~Session() = default;
  // From any thread: one more "data: changed" for this stream.
  virtual void changed() = 0;
};

namespace {

// How long and how much of a refused upload is read and dropped before
// its connection closes.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = 16u << 20;

// One client connection, plain or TLS: requests one after another, then
// perhaps a stream.
template <class Socket>
class Connection final : public Session {
 public:
  static constexpr bool kTls = !std::is_same_v<Socket, beast::tcp_stream>;

  template <class... Tls>
  Connection(tcp::socket socket, Server::State* state, Tls&... tls)
      : stream_(std::move(socket), tls...), state_(state), timer_(stream_.get_executor()) {
    // Uncounted only in the destructor, so a closed connection still weighs against
    // max_connections until its last pending handler lets go.
    ++state_->connections;
    beast::error_code ignored;
    auto endpoint = lowest().socket().remote_endpoint(ignored);
    peer_ = ignored ? std::string() : endpoint.address().to_string();
  }
  ~Connection() override { --state_->connections; }

  // Kept out of the constructor because me() needs a shared_ptr that already owns the object. A
  // TLS client gets request_time for the handshake before its first idle wait begins.
  void start() {
    if constexpr (kTls) {
      lowest().expires_after(state_->options.request_time);
      stream_.async_handshake(asio::ssl::stream_base::server, [self = me()](beast::error_code error) {
        if (error) return self->close();
        self->read(self->state_->options.idle);
      });
    } else {
      read(state_->options.idle);
    }
  }

  void changed() override {
    asio::post(stream_.get_executor(), [self = me()] {
      // A client that reads nothing holds one announcement, not a queue.
      if (self->events_.empty() || self->events_.back() != kChanged) self->events_.push_back(std::string(kChanged));
      self->flush_events();
    });
  }

 private:
  void read(std::chrono::milliseconds wait) {
    // One parser handles one message, so each round builds a new one. buffer_ is kept, since it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(state_->options.header_limit));
    // The real limit is set once the path is known; Beast checks a declared
    // length against this one while it reads the header.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // Bounds the whole header, not just the wait for its first byte.
    lowest().expires_after(wait);
    beast::http::async_read_header(stream_, buffer_, *parser_,
                                   [self = me()](beast::error_code error, std::size_t) {
                                     self->on_header(error);
                                   });
  }

  void on_header(beast::error_code error) {
    if (error) return close();
    const auto& head = parser_->get();
    std::string_view target(head.target().data(), head.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view method(head.method_string().data(), head.method_string().size());
    std::size_t limit = state_->handler.body_limit(method, path);
    // A declared length over the limit is refused before any body is read.
    auto declared = head[beast::http::field::content_length];
    std::size_t length = 0;
    // With a limit of 16384, a declared 16384 passes and 16385 is refused. A chunked body declares
    // nothing and skips this test; the parser's own limit then stops it during the read.
    if (!declared.empty() && std::from_chars(declared.data(), declared.data() + declared.size(), length).ec == std::errc() &&
        length > limit)
      return refuse(path);
    parser_->body_limit(limit);
    lowest().expires_after(state_->options.request_time);
    beast::http::async_read(stream_, buffer_, *parser_,
                            [self = me(), path = std::string(path)](beast::error_code error, std::size_t) {
                              if (error == beast::http::error::body_limit) return self->refuse(path);
                              if (error) return self->close();
                              self->on_request();
                            });
  }

  // too_large() is called twice, for the Content-Length and for the body, so both calls must give
  // the same body. lingering_ is set before send() so that its completion drains instead of
  // closing.
  void refuse(std::string_view path) {
    keep_alive_ = false;
    lingering_ = true;
    send(head_of(state_->handler.too_large(path), false) + state_->handler.too_large(path).body);
  }

  // A refused upload may still be arriving. Closing with its bytes unread
  // makes the kernel reset the connection, and the client can lose the
  // refusal it was sent; so the write side is shut and what still comes in
  // is read and dropped, for a bounded time and amount, before the close.
  void linger() {
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Set once and not renewed by drain(), so the two seconds cover all the reads together.
    lowest().expires_after(kLingerTime);
    buffer_.clear();
    drain_left_ = kLingerBytes;
    drain();
  }

  // Into the request buffer, which nothing reads again.
  void drain() {
    // prepare() without a commit() hands out the same space again, so the buffer does not grow
    // with what is dropped.
    lowest().async_read_some(buffer_.prepare(64 * 1024), [self = me()](beast::error_code error, std::size_t n) {
      if (error || n >= self->drain_left_) return self->close();
      self->drain_left_ -= n;
      self->drain();
    });
  }

  void on_request() {
    auto message = parser_->release();
    keep_alive_ = message.keep_alive();
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.body = std::move(message.body());
    request.peer = peer_;
    Answer answer = state_->handler.handle(request);
    if (auto* response = std::get_if<Response>(&answer)) {
      send(head_of(*response, keep_alive_) + response->body);
    } else if (auto* stream = std::get_if<Stream>(&answer)) {
      open_stream(stream->key);
    } else {
      fault(std::get<Fault>(answer));
    }
  }

  void send(std::string bytes) {
    // The write outlives this call and reads from out_, so the bytes move into the member and must
    // stay untouched until it completes.
    out_ = std::move(bytes);
    lowest().expires_after(state_->options.request_time);
    asio::async_write(stream_, asio::buffer(out_), [self = me()](beast::error_code error, std::size_t) {
      if (!error && self->lingering_) return self->linger();
      if (error || !self->keep_alive_) return self->close();
      self->read(self->state_->options.idle);
    });
  }

  void fault(const Fault& fault) {
    keep_alive_ = false;
    switch (fault.kind) {
      case Fault::Kind::Stall:
        timer_.expires_after(fault.pause);
        timer_.async_wait([self = me()](beast::error_code) { self->close(); });
        return;
      case Fault::Kind::Cut: {
        std::string whole = head_of(fault.response, false) + fault.response.body;
        std::size_t body_start = whole.size() - fault.response.body.size();
        // The head still promises the full body: for 10 bytes, Content-Length says 10 and 5 are
        // sent before the close.
        out_ = whole.substr(0, body_start + fault.response.body.size() / 2);
        lowest().expires_after(state_->options.request_time);
        asio::async_write(stream_, asio::buffer(out_),
                          [self = me()](beast::error_code, std::size_t) { self->close(); });
        return;
      }
      case Fault::Kind::Trickle:
        out_ = head_of(fault.response, false) + fault.response.body;
        trickle_at_ = 0;
        trickle(fault.pause);
        return;
    }
  }

  // Sends one byte, waits for the write and then for the pause, so 100 bytes at 50 ms take about 5
  // seconds. The deadline is renewed per byte, so a long answer does not run into it.
  void trickle(std::chrono::milliseconds pause) {
    if (trickle_at_ >= out_.size()) return close();
    lowest().expires_after(state_->options.request_time);
    asio::async_write(stream_, asio::buffer(out_.data() + trickle_at_, 1),
                      [self = me(), pause](beast::error_code error, std::size_t) {
                        if (error) return self->close();
                        ++self->trickle_at_;
                        self->timer_.expires_after(pause);
                        self->timer_.async_wait([self, pause](beast::error_code) { self->trickle(pause); });
                      });
  }

  // ---- Event streams ----

  void open_stream(const std::string& key) {
    // The key and the flag are set before anything can call close(), which needs both to find the
    // table entry to remove.
    key_ = key;
    streaming_ = true;
    {
      std::lock_guard lock(state_->streams_mutex);
      // Registered before "data: ready" is queued, so a publish made after the client sees it
      // finds this stream. An earlier one is posted to this strand and runs after this handler,
      // behind the ready event.
      state_->streams[key_].insert(shared_from_this());
    }
    events_.push_back(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
        "data: ready\n\n");
    // A stream stays open; the idle rounds find a client that stopped reading.
    lowest().expires_never();
    flush_events();
    idle_tick();
    // A read only to notice the client going away; it sends nothing more.
    stream_.async_read_some(asio::buffer(sink_), [self = me()](beast::error_code, std::size_t) {
      self->close();
    });
  }

  void idle_tick() {
    timer_.expires_after(state_->options.keepalive);
    timer_.async_wait([self = me()](beast::error_code error) {
      // Cancelling cannot recall a wait that has already expired, so closed_ is tested as well as
      // the error.
      if (error || self->closed_) return;
      // A client that has read nothing for two rounds is gone or stuck.
      if (self->writing_ && ++self->stuck_ticks_ >= 2) return self->close();
      if (self->events_.empty() && !self->writing_) self->events_.push_back(": keep-alive\n\n");
      self->flush_events();
      self->idle_tick();
    });
  }

  void flush_events() {
    // One write at a time, as out_ may not change under a running one. Events that arrive
    // meanwhile stay queued until its completion calls this again.
    if (writing_ || events_.empty() || closed_) return;
    // Announcements waiting together say one thing: something changed.
    out_.clear();
    while (!events_.empty()) {
      if (out_.find(events_.front()) == std::string::npos) out_ += events_.front();
      events_.pop_front();
    }
    writing_ = true;
    asio::async_write(stream_, asio::buffer(out_), [self = me()](beast::error_code error, std::size_t) {
      self->writing_ = false;
      self->stuck_ticks_ = 0;
      if (error) return self->close();
      self->flush_events();
    });
  }

  void close() {
    // Closing aborts the pending operations, whose handlers may call close() again; the flag makes
    // those later calls do nothing.
    if (closed_) return;
    closed_ = true;
    if (streaming_) {
      std::lock_guard lock(state_->streams_mutex);
      auto found = state_->streams.find(key_);
      if (found != state_->streams.end()) {
        // Left in, the table's reference would keep the object and its place in the connection
        // count. The running handler still holds another, so the object is not destroyed here. An
        // emptied set goes too, so that old keys do not pile up.
        found->second.erase(shared_from_this());
        if (found->second.empty()) state_->streams.erase(found);
      }
    }
    timer_.cancel();
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    lowest().close();
  }

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }
  // Handlers capture this reference to keep the connection alive; once no handler and no table
  // entry holds one, it is destroyed.
  std::shared_ptr<Connection> me() { return std::static_pointer_cast<Connection>(shared_from_this()); }

  Socket stream_;
  Server::State* state_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<beast::http::request_parser<beast::http::string_body>> parser_;
  std::string peer_;
  std::string out_;
  std::size_t trickle_at_ = 0;
  bool keep_alive_ = true;
  bool closed_ = false;
  bool lingering_ = false;
  std::size_t drain_left_ = 0;  // of a refused upload, what may still be dropped
  bool streaming_ = false;
  bool writing_ = false;
  int stuck_ticks_ = 0;
  std::string key_;
  std::deque<std::string> events_;
  char sink_[512];
};

}  // namespace

// Gives each socket a strand of its own, which its timer and posted work share, so its handlers do
// not overlap though several threads run `io`. A cancelled accept ends the loop; after other
// errors it goes on.
void Server::State::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (!error) {
      // Over the limit a connection is closed at once rather than queued.
      if (connections < options.max_connections) {
        if (tls) std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(std::move(socket), this, *tls)->start();
        else std::make_shared<Connection<beast::tcp_stream>>(std::move(socket), this)->start();
      }
    }
    accept();
  });
}

std::string Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return {};
}

std::string_view Request::path() const {
  std::string_view all(target);
  return all.substr(0, all.find('?'));
}

std::string_view reason(int status) {
  auto text = beast::http::obsolete_reason(static_cast<beast::http::status>(status));
  return {text.data(), text.size()};
}

Server::Server(Handler& handler, Options options) : state_(std::make_shared<State>(handler, std::move(options))) {}

Server::~Server() {
  stop();
  drop_streams();
}

// Sessions own sockets and timers tied to `io`, and the table is destroyed after `io`, so it is
// emptied while `io` still exists.
void Server::drop_streams() {
  std::lock_guard lock(state_->streams_mutex);
  state_->streams.clear();
}

Result<void> Server::listen() {
  beast::error_code error;
  if (!state_->options.tls_certificate.empty()) {
    auto& tls = state_->tls.emplace(asio::ssl::context::tls_server);
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    if (tls.use_certificate_chain_file(state_->options.tls_certificate, error) ||
        tls.use_private_key_file(state_->options.tls_key, asio::ssl::context::pem, error))
      return std::unexpected(std::string(msg::kTlsFiles) + error.message());
  }
  auto address = asio::ip::make_address(state_->options.host, error);
  std::string where = state_->options.host + ":" + std::to_string(state_->options.port);
  if (error) return std::unexpected(std::string(msg::kCannotListen) + where + ": " + error.message());
  tcp::endpoint endpoint(address, state_->options.port);
  auto& acceptor = state_->acceptor;
  // Stops at the first step that fails and leaves its reason in `error`. The reuse option has to
  // be set before bind to count for it.
  if (acceptor.open(endpoint.protocol(), error) || acceptor.set_option(asio::socket_base::reuse_address(true), error) ||
      acceptor.bind(endpoint, error) || acceptor.listen(asio::socket_base::max_listen_connections, error))
    return std::unexpected(std::string(msg::kCannotListen) + where + ": " + error.message());
  state_->accept();
  return {};
}

std::uint16_t Server::port() const {
  beast::error_code ignored;
  // With port 0 in the options, this gives the port the system chose once listen() has bound it.
  return state_->acceptor.local_endpoint(ignored).port();
}

void Server::run() {
  std::vector<std::thread> others;
  // Starts at 1 because the caller serves too: 4 threads means 3 started here, and 1 means none.
  for (int i = 1; i < state_->options.threads; ++i) others.emplace_back([this] { state_->io.run(); });
  state_->io.run();
  for (auto& thread : others) thread.join();
  drop_streams();
}

// Handlers still queued are left unrun. `io` is not restarted, so a later run() returns at once.
void Server::stop() { state_->io.stop(); }

void Server::publish(const std::string& key) {
  std::vector<std::shared_ptr<Session>> woken;
  {
    std::lock_guard lock(state_->streams_mutex);
    auto found = state_->streams.find(key);
    if (found != state_->streams.end()) woken.assign(found->second.begin(), found->second.end());
  }
  // Called after the lock is released, so the table is not held while sessions are woken. The
  // copied references keep each one alive even if it closes meanwhile.
  for (auto& session : woken) session->changed();
}

}  // namespace orvel::server::http
