// The HTTP side in this process, on a port of its own: keep-alive, body
// limits, slow clients and many open event streams.
#include "server/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "net/http.h"
#include "server/tests/loopback.h"

namespace orvel::server::http {
namespace {

using namespace std::chrono_literals;

// Runs a real Server on a background thread and mostly talks to it through raw sockets, so that
// bytes, timing and closing can be checked. Echo answers with the method, target and body it was
// given, which shows what the server parsed, and turns /events into a stream under "key". The
// HttpServer fixture starts the server with short time limits and stops it after each test. The
// TLS test builds its own server and certificates and goes through net::Client instead.
class Echo final : public Handler {
 public:
  std::size_t body_limit(std::string_view, std::string_view path) const override { return path == "/small" ? 8 : 1024; }
  Response too_large(std::string_view) const override { return {413, "text/plain", "too large", {}}; }
  Answer handle(const Request& request) override {
    if (request.path() == "/events") return Stream{"key"};
    return Response{200, "text/plain", request.method + " " + request.target + " " + request.body, {}};
  }
};

class HttpServer : public testing::Test {
 protected:
  void SetUp() override {
    Options options;
    // Port 0 lets the system choose a free port, which open_socket() asks for after listen(). The
    // limits below are short so that the tests of slow and idle clients end soon.
    options.port = 0;
    options.threads = 2;
    options.request_time = 300ms;
    options.idle = 300ms;
    options.keepalive = 100ms;
    server_ = std::make_unique<Server>(echo_, options);
    ASSERT_TRUE(server_->listen());
    thread_ = std::thread([this] { server_->run(); });
  }
  void TearDown() override {
    // run() must be told to return first, or join() would go on waiting for it.
    server_->stop();
    thread_.join();
  }

  int open_socket() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }
  // What arrives until `text` is seen, the peer closes or `wait` passes.
  static std::string read_until(int fd, std::string_view text, std::chrono::milliseconds wait = 2s) {
    std::string seen;
    auto end = std::chrono::steady_clock::now() + wait;
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      // Waits in slices of 50 ms so that the deadline is checked again while nothing arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    return seen;
  }
  static bool closed_within(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char byte;
    // Only an orderly close reads as 0: an unread byte gives 1 and a reset gives -1, so callers
    // must first read everything they expect.
    return ::recv(fd, &byte, 1, 0) == 0;
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the test program. A failed ASSERT here returns only from this helper, and the
  // calling test goes on.
  static void write_all(int fd, std::string_view bytes) { ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

  Echo echo_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

TEST_F(HttpServer, KeepsAConnectionForTheNextRequest) {
  int fd = open_socket();
  // Both requests go out in one write, so the server must end the first body after its 3 bytes,
  // "one", and keep "POST /b" as the start of the next request.
  write_all(fd, "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nonePOST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\ntwo");
  std::string both = read_until(fd, "POST /b two");
  EXPECT_NE(both.find("POST /a one"), std::string::npos);
  EXPECT_NE(both.find("POST /b two"), std::string::npos);
  EXPECT_EQ(both.find("Connection: close"), std::string::npos);
  ::close(fd);
}

TEST_F(HttpServer, RefusesABodyOverThePathsLimitAndCloses) {
  struct Case {
    const char* what;
    std::string request;
  };
  // Both bodies are 9 bytes against the limit of 8. The first says so in Content-Length; the
  // second shows its size only in the chunk line "9".
  const Case cases[] = {
      {"declared", "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\n123456789"},
      {"chunked", "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    int fd = open_socket();
    write_all(fd, c.request);
    std::string answer = read_until(fd, "too large");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << c.what << ": " << answer;
    EXPECT_TRUE(closed_within(fd, 1s)) << c.what;
    ::close(fd);
  }
  int fd = open_socket();
  write_all(fd, "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\n12345678");
  EXPECT_NE(read_until(fd, "12345678").find("200 OK"), std::string::npos) << "a body at the limit is taken";
  ::close(fd);
}

// A client that sends its whole upload before it reads still gets the
// refusal, not a reset: the server reads and drops what keeps arriving.
TEST_F(HttpServer, AnUploadStillBeingSentReadsItsRefusal) {
  constexpr std::size_t kUpload = 8u << 20;
  int fd = open_socket();
  write_all(fd, "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kUpload) + "\r\n\r\n");
  const std::string chunk(64 * 1024, 'x');
  std::size_t sent = 0;
  while (sent < kUpload) {
    ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), kUpload - sent), MSG_NOSIGNAL);
    // A reset by the server makes send fail, so the loop ends with `sent` short of 8 MiB (8388608
    // bytes) and the check below reports it.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(sent, kUpload) << "the server kept reading the upload it refused";
  ::shutdown(fd, SHUT_WR);
  std::string answer = read_until(fd, "too large");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer.substr(0, 200);
  EXPECT_TRUE(closed_within(fd, 1s)) << "closed once the client has sent all";
  ::close(fd);
}

TEST_F(HttpServer, DropsClientsTooSlowToSendOrIdleTooLong) {
  int slow = open_socket();
  // The server's limits are 300 ms, so 2 s leaves room for a busy machine. closed_within() also
  // fails if a byte comes before the close, so the server has to drop the client without an
  // answer.
  write_all(slow, "GET /a HTTP/1.1\r\nHo");
  EXPECT_TRUE(closed_within(slow, 2s)) << "half a header, then nothing";
  int idle = open_socket();
  EXPECT_TRUE(closed_within(idle, 2s)) << "a connection that never asks";
  ::close(slow);
  ::close(idle);
}

TEST_F(HttpServer, WakesEveryOpenStreamOfAKey) {
  constexpr int kStreams = 300;
  std::vector<int> streams;
  for (int i = 0; i < kStreams; ++i) {
    int fd = open_socket();
    write_all(fd, "GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    streams.push_back(fd);
  }
  // Waiting for "ready" on every stream makes sure each one is open before anything is published,
  // and takes that text off the socket.
  for (int fd : streams) ASSERT_NE(read_until(fd, "data: ready\n\n").find("text/event-stream"), std::string::npos);
  // Streams outlive the idle time: their comment lines keep them open.
  EXPECT_NE(read_until(streams[0], ": keep-alive\n", 1s).find(": keep-alive"), std::string::npos);
  // Longer than the idle limit of 300 ms, so a stream that was treated as idle would be gone by
  // now.
  std::this_thread::sleep_for(400ms);
  server_->publish("key");
  server_->publish("other");
  int woken = 0;
  // Each true adds 1. Keep-alive lines that piled up in the meantime are read and passed over.
  for (int fd : streams) woken += read_until(fd, "data: changed\n\n").find("data: changed") != std::string::npos;
  EXPECT_EQ(woken, kStreams);
  for (int fd : streams) ::close(fd);
}

// With a certificate and key the same server speaks HTTPS, which our own
// client accepts from an authority it trusts.
TEST(HttpsServer, ServesOverTlsWithTheGivenCertificate) {
  loopback::TemporaryFolder work("tls");
  // TemporaryFolder only picks a path and removes what was there, so the folder must be made
  // before the `cd`.
  std::filesystem::create_directories(work.path());
  std::string at = "cd '" + work.string() + "' && ";
  std::string quiet = " >/dev/null 2>&1";
  ASSERT_EQ(std::system((at + "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                               "-keyout ca.key -out ca.pem -subj '/CN=Orvel test authority'" + quiet).c_str()), 0);
  // The client connects to an IP address, so the certificate names it as an IP subjectAltName and
  // is signed by the authority made above.
  ASSERT_EQ(std::system((at + "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
                               "-out server.csr -subj /CN=127.0.0.1" + quiet + " && printf 'subjectAltName=IP:127.0.0.1\n' > "
                               "server.ext && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                               "-days 2 -extfile server.ext -out server.pem" + quiet).c_str()), 0);
  Echo echo;
  Options options;
  options.port = 0;
  options.tls_certificate = (work.path() / "server.pem").string();
  options.tls_key = (work.path() / "server.key").string();
  Server server(echo, options);
  ASSERT_TRUE(server.listen());
  std::thread thread([&] { server.run(); });
  std::string port = std::to_string(server.port());
  net::Settings settings;
  settings.roots = (work.path() / "ca.pem").string();
  auto client = std::move(*net::Client::make(settings));
  auto exchange = client->open({"POST", "https://127.0.0.1:" + port + "/x", {}, "secret", 5s});
  ASSERT_TRUE(exchange);
  EXPECT_EQ(exchange->status(), 200);
  EXPECT_EQ(net::response_bytes(*exchange, 1024), std::string("POST /x secret"));
  auto plain = client->open({"GET", "http://127.0.0.1:" + port + "/x", {}, {}, 2s});
  EXPECT_FALSE(plain && plain->status()) << "plain HTTP gets no answer from the TLS port";
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace orvel::server::http
