/*
 * Runs the HTTP client over real loopback connections against scripted peers, then checks both
 * what the caller gets back and the raw bytes the peer received. A test usually builds a RawServer
 * from scripts, opens an exchange, reads its status and then its body, and may look at the
 * recorded requests last. The time limits are set far apart from the scripted pauses, so the limit
 * that fires is the one under test. The last test puts the same exchanges on the shared executor,
 * against a listener that never accepts.
 */
#include "net/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/executor.h"
#include "net/messages.h"
#include "net/tests/raw_server.h"
#include "base/fail.h"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;
using testing::RawServer;
using testing::Script;

// The declared length is taken from `body`, so a script that must lie about its length is written
// out by hand instead. `extra` lands just before the blank line, so each header line in it has to
// bring its own CRLF.
std::string answer(std::string_view status, std::string_view body, std::string_view extra = "") {
  return std::string("HTTP/1.1 ") + std::string(status) + "\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n" + std::string(body);
}

// The default silence limit is far above the 5s whole-exchange time-out most tests pass, so
// silence decides the outcome only where a test sets a shorter limit.
std::unique_ptr<Client> client(std::chrono::milliseconds idle = 35s) {
  Settings settings;
  settings.read_idle = idle;
  return std::move(*Client::make(settings));
}

// Sends the request and reads the whole answer.
Result<std::string> fetch(const Client& http, const Request& request, std::size_t limit) {
  // A failed open or status is turned into an error of its own here, so the body is read only once
  // a status has arrived.
  auto exchange = http.open(request);
  if (!exchange) return std::unexpected("no exchange");
  auto status = exchange->status();
  if (!status) return std::unexpected("no status");
  return response_bytes(*exchange, limit);
}

// Keeps the CRLF that ends the last header line but not the blank line after it. The last header
// can then be matched as a whole line like the others, and the body starts at head.size() + 2.
std::string head_of(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

TEST(HttpClient, SendsOnlyTheHeadersAskedFor) {
  struct Case {
    std::string method;
    std::vector<std::string> headers;
    std::optional<std::string> body;
    std::string request_line;
    std::vector<std::string> present;
  };
  // Large enough that curl would otherwise ask for "100-continue".
  std::string large(70000, 'x');
  // The body {"a":1} is 7 bytes, hence Content-Length: 7. A POST without a body must still declare
  // a length of 0. The 70000-byte body is larger than RawServer's 65536-byte buffer, so it is also
  // gathered over more than one read.
  const Case cases[] = {
      {"GET", {"Authorization: Bearer abc"}, std::nullopt, "GET /p HTTP/1.1", {"Authorization: Bearer abc"}},
      {"POST", {"Content-Type: application/json"}, "{\"a\":1}", "POST /p HTTP/1.1",
       {"Content-Type: application/json", "Content-Length: 7"}},
      {"POST", {}, std::nullopt, "POST /p HTTP/1.1", {"Content-Length: 0"}},
      {"PUT", {"Content-Type: application/octet-stream"}, large, "PUT /p HTTP/1.1",
       {"Content-Type: application/octet-stream", "Content-Length: 70000"}},
      {"DELETE", {}, std::nullopt, "DELETE /p HTTP/1.1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    RawServer server({{{answer("200 OK", "done")}}});
    auto http = client();
    Request request{c.method, server.url("/p"), c.headers, c.body, 5s};
    ASSERT_EQ(fetch(*http, request, 100), "done");
    // No wait is needed: RawServer records a request before it sends the answer, and the answer
    // has been read by now.
    auto raw = server.requests().at(0);
    std::string head = head_of(raw);
    EXPECT_TRUE(head.starts_with(c.request_line + "\r\n")) << head;
    // The CRLF on both sides makes this a whole-line match; otherwise "Content-Length: 7" would
    // also be found in "Content-Length: 70000".
    for (const auto& line : c.present) EXPECT_NE(head.find("\r\n" + line + "\r\n"), std::string::npos) << line;
    for (const char* absent : {"Accept:", "User-Agent:", "Expect:", "Transfer-Encoding:"})
      EXPECT_EQ(head.find(absent), std::string::npos) << absent << "\n" << head;
    // For a POST, curl adds a form Content-Type of its own unless told not to, which the case
    // without headers or body would show.
    if (c.headers.empty()) {
      EXPECT_EQ(head.find("Content-Type:"), std::string::npos) << head;
    }
    EXPECT_EQ(raw.substr(head.size() + 2), c.body.value_or(""));
  }
}

TEST(HttpClient, RedirectReachesTheCallerUnfollowed) {
  RawServer server({{{answer("302 Found", "", "Location: /elsewhere\r\n")}}});
  auto http = client();
  auto exchange = http->open({"GET", server.url("/p"), {}, {}, 5s});
  ASSERT_TRUE(exchange);
  EXPECT_EQ(exchange->status(), 302);
  EXPECT_EQ(response_bytes(*exchange, 10), "");
  // The last script repeats, so a client that followed the redirect could end on a 302 as well;
  // the request count tells the two apart.
  EXPECT_EQ(server.requests().size(), 1u);
}

// The rules one caller sets for its own requests, as the updates do.
TEST(HttpClient, ARequestCarriesItsOwnRules) {
  auto http = client();
  {
    RawServer server({{{answer("200 OK", "done", "Content-Encoding: Identity\r\n")}}});
    Request request{"GET", server.url("/p"), {}, {}, 5s};
    request.user_agent = "Orvel/9.9";
    auto exchange = http->open(request);
    ASSERT_EQ(exchange->status(), 200);
    // The name is looked up without regard to case, while the value keeps the case the server
    // sent.
    EXPECT_EQ(exchange->header("content-encoding"), "Identity");
    EXPECT_EQ(exchange->header("Location"), std::nullopt);
    EXPECT_FALSE(exchange->out_of_reach());
    EXPECT_EQ(response_bytes(*exchange, 10), "done");
    EXPECT_NE(server.requests().at(0).find("\r\nUser-Agent: Orvel/9.9\r\n"), std::string::npos);
  }
  {
    RawServer server({{{answer("200 OK", "done")}}});
    Request request{"GET", server.url("/p"), {}, {}, 5s};
    // The server's URL is plain http, so this rule refuses it. open() still succeeds, and the
    // refusal shows up in status().
    request.https_only = true;
    auto exchange = http->open(request);
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->status(), std::unexpected(Failure::no_response));
    EXPECT_FALSE(exchange->out_of_reach()) << "refused here, not by the network";
    EXPECT_TRUE(server.requests().empty());
  }
  {
    // Declared outside the inner block because the server there is a temporary: it closes its
    // listener at the end of the statement, and the URL is left naming a port that refuses
    // connections.
    std::string url;
    { url = RawServer(std::vector<Script>{Script{}}).url("/"); }
    auto exchange = http->open({"GET", url, {}, {}, 5s});
    EXPECT_EQ(exchange->status(), std::unexpected(Failure::no_response));
    EXPECT_TRUE(exchange->out_of_reach()) << "nobody took the connection";
  }
  {
    // The request's own silence limit, not the client's 35 seconds.
    RawServer server({{{"", 10000ms}}});
    // The 0ms sets no whole-exchange limit, as the trickle test, which runs for over two seconds
    // with it, also relies on. Only the silence limit below can end this wait early.
    Request request{"GET", server.url("/"), {}, {}, 0ms};
    request.read_idle = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto exchange = http->open(request);
    EXPECT_EQ(exchange->status(), std::unexpected(Failure::no_response));
    EXPECT_FALSE(exchange->out_of_reach()) << "the server took the connection";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5000ms);
  }
}

// A proxy the environment names carries a request unless it asks for none.
// 127.0.0.2 is loopback but not one of the names the client never proxies.
TEST(HttpClient, AProxyIsUsedUnlessTheRequestRefusesIt) {
  auto http = client();
  for (auto proxy : {Request::Proxy::environment, Request::Proxy::none}) {
    SCOPED_TRACE(proxy == Request::Proxy::none ? "none" : "environment");
    RawServer relay({{{answer("200 OK", "relayed")}}});
    std::string relay_url = relay.url("");
    ::setenv("http_proxy", relay_url.c_str(), 1);
    // The target differs from the relay's address, so a "relayed" answer can only have come
    // through the proxy.
    Request request{"GET", "http://127.0.0.2:9/p", {}, {}, 5s};
    request.proxy = proxy;
    auto exchange = http->open(request);
    // The status is taken while the variable is still set, and the variable is cleared before the
    // checks, because a failing ASSERT returns from the test and would leave the proxy set for
    // later ones.
    auto status = exchange->status();
    ::unsetenv("http_proxy");
    if (proxy == Request::Proxy::environment) {
      ASSERT_EQ(status, 200);
      // A proxy is sent the full URL in the request line, where a server contacted directly would
      // see just "/p".
      EXPECT_TRUE(relay.requests().at(0).starts_with("GET http://127.0.0.2:9/p HTTP/1.1\r\n"));
    } else {
      EXPECT_EQ(status, std::unexpected(Failure::no_response));
      EXPECT_TRUE(relay.requests().empty());
    }
  }
}

TEST(ResponseBytes, KeepsToItsLimit) {
  std::string limit_body(1000, 'a');
  std::string chunked = "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name;
    Script script;
    Result<std::string> expected;
  };
  // Chunk sizes are hexadecimal: 258 is 600 bytes, so neither chunk passes the limit of 1000 alone
  // but together they make 1200. The 50ms pause sends them apart. In the last case 10 means 16
  // bytes, of which 4 arrive. With neither a length nor chunks, closing is the proper end of a
  // body, so "short" is a success.
  const Case cases[] = {
      {"exactly the limit", {{answer("200 OK", limit_body)}}, limit_body},
      {"declared one byte over", {{answer("200 OK", limit_body + "b")}}, fail(msg::kResponseTooLarge)},
      {"chunks crossing the limit",
       {{chunked + "258\r\n" + std::string(600, 'a') + "\r\n", 50ms}, {"258\r\n" + std::string(600, 'a') + "\r\n0\r\n\r\n"}},
       fail(msg::kResponseTooLarge)},
      {"body ended by closing", {{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nshort"}}, std::string("short")},
      {"declared body cut off",
       {{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 100\r\n\r\nhalf"}},
       fail(msg::kResponseInterrupted)},
      {"chunked body cut off", {{chunked + "10\r\nonly"}}, fail(msg::kResponseInterrupted)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server({c.script});
    auto http = client();
    EXPECT_EQ(fetch(*http, {"GET", server.url("/"), {}, {}, 5s}, 1000), c.expected);
  }
}

TEST(HttpClient, SilenceEndsAWaitButASlowTrickleDoesNot) {
  // The silences are three times the idle limit and the trickle's gaps a
  // sixth of it, so that a loaded machine's late wake-ups, which can take a
  // few hundred milliseconds, cannot turn one into the other; the trickle
  // as a whole still lasts longer than the limit.
  constexpr auto idle = 2000ms;
  std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 8\r\n\r\n";
  auto http = client(idle);
  {
    // An empty step sends nothing and just pauses. The server's destructor cuts the pause short,
    // so the test does not sit through all 6 seconds.
    RawServer server({{{"", 3 * idle}}});
    auto exchange = http->open({"GET", server.url("/"), {}, {}, 0ms});
    EXPECT_EQ(exchange->status(), std::unexpected(Failure::no_response));
  }
  {
    // Half of the declared 8 bytes arrive before the silence, so the status succeeds and the
    // failure belongs to the body.
    RawServer server({{{head + "abcd", 3 * idle}, {"efgh"}}});
    auto exchange = http->open({"GET", server.url("/"), {}, {}, 0ms});
    ASSERT_EQ(exchange->status(), 200);
    EXPECT_EQ(response_bytes(*exchange, 100), fail(msg::kResponseInterrupted));
  }
  {
    // Each gap is 2000 / 6 = 333ms. The eighth letter follows the head by eight gaps, about 2.7
    // seconds, which exceeds the 2-second limit although no single silence comes near it.
    Script trickle{{head, idle / 6}};
    for (char c : std::string("abcdefgh")) trickle.push_back({std::string(1, c), idle / 6});
    RawServer server({trickle});
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(*http, {"GET", server.url("/"), {}, {}, 0ms}, 100), "abcdefgh");
    EXPECT_GT(std::chrono::steady_clock::now() - started, idle) << "the trickle ended within one idle limit";
  }
}

TEST(HttpClient, FailsWithoutAnAnswer) {
  auto http = client();
  // The whole-exchange time-out.
  {
    RawServer server({{{"", 2000ms}}});
    auto exchange = http->open({"GET", server.url("/"), {}, {}, 300ms});
    EXPECT_EQ(exchange->status(), std::unexpected(Failure::no_response));
  }
  // Nobody listening: a port just given up.
  std::string url;
  { url = RawServer(std::vector<Script>{Script{}}).url("/"); }
  EXPECT_EQ(http->open({"GET", url, {}, {}, 5s})->status(), std::unexpected(Failure::no_response));
  // Not an HTTP answer at all.
  {
    RawServer server({{{"garbage\r\n\r\n"}}});
    EXPECT_EQ(http->open({"GET", server.url("/"), {}, {}, 5s})->status(), std::unexpected(Failure::no_response));
  }
  // A method containing a space is turned down by open() itself, so there is no exchange to ask
  // for a status.
  EXPECT_EQ(http->open({"GE T", url, {}, {}, 5s}).error(), Failure::no_response);
}

TEST(HttpClient, StopsWaitingWhenAskedTo) {
  RawServer server({{{"", 5000ms}}});
  auto http = client();
  auto exchange = http->open({"GET", server.url("/"), {}, {}, 0ms});
  // Declared before the thread that uses it: the jthread joins in its destructor, which runs
  // first, so the source outlives that use.
  std::stop_source stop;
  auto started = std::chrono::steady_clock::now();
  // Asks once the request is out and the exchange waits for its answer.
  std::jthread asker([&] {
    server.wait_for_requests(1, 5s);
    stop.request_stop();
  });
  EXPECT_EQ(exchange->status(stop.get_token()), std::unexpected(Failure::stopped));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
}

TEST(HttpClient, MethodsAreTokens) {
  for (const char* good : {"GET", "POST", "PATCH", "M-SEARCH"}) EXPECT_TRUE(valid_method(good)) << good;
  // A space or a line break would split the request line, brackets are separators, and É is
  // outside ASCII.
  for (const char* bad : {"", "GE T", "GET\r\n", "G(ET)", "GÉT"}) EXPECT_FALSE(valid_method(bad)) << bad;
}

// On the executor an exchange's waits park its work instead of holding a
// worker: more exchanges than workers wait at once, and work handed over
// meanwhile still reads its answer.
TEST(HttpClient, ExchangesOnTheExecutorWaitSideBySide) {
  Executor& executor = **shared_executor();
  auto http = client();
  // A peer that takes connections and never answers.
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  // The kernel completes connections for a listening socket without accept(), so clients connect,
  // send and then hear nothing. The backlog of 16 leaves room for all the waiting exchanges.
  ASSERT_EQ(listen(silent, 16), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  // Must stay above the executor's worker count, or each exchange could hold a worker and the test
  // would still pass.
  constexpr int kWaiting = 6;
  std::mutex mutex;
  std::condition_variable arrived;
  int waiting = 0;
  std::atomic<int> stopped = 0;
  std::vector<Task> stalled;
  for (int i = 0; i < kWaiting; ++i)
    stalled.push_back(executor.spawn([&](std::stop_token stop) {
      auto exchange = http->open({"GET", url, {}, {}, 0ms});
      ASSERT_TRUE(exchange);
      {
        // Counted before the wait begins. If status() held its worker, the tasks beyond the worker
        // count would never get here, and the wait for kWaiting below would run out.
        std::lock_guard lock(mutex);
        ++waiting;
      }
      arrived.notify_one();
      auto status = exchange->status(stop);
      if (!status && status.error() == Failure::stopped) ++stopped;
    }));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 30s, [&] { return waiting == kWaiting; }))
        << "each exchange got a worker while the others waited";
  }

  RawServer server({{{answer("200 OK", "hello")}}});
  auto body = executor.run([&] { return fetch(*http, {"GET", server.url("/"), {}, {}, 10s}, 100); });
  EXPECT_EQ(body, "hello");
  for (auto& task : stalled) task.abort();
  // Read without further waiting, so this relies on abort() returning after its task has finished.
  // An exchange that ended for a reason other than the stop is not counted.
  EXPECT_EQ(stopped, kWaiting);
  // Closed last, since closing the listener earlier would reset the pending connections and end
  // the waits before the stop does.
  close(silent);
}

}  // namespace
}  // namespace orvel::net
