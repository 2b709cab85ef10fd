// orvel-server: the account server. Serves until SIGINT or SIGTERM; the
// "admin" subcommands work on the same data folder and end.
#include <sodium.h>
#include <sys/stat.h>

#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "server/admin.h"
#include "server/http.h"
#include "server/messages.h"
#include "server/service.h"
#include "server/storage.h"
#include "base/fail.h"

namespace {

using namespace orvel::server;

// Starts with the defaults, which read_flags() overwrites option by option, so a command without
// options works on the orvel-data folder. serve() takes all of it, while run_admin() gets only
// data and database.
struct Flags {
  std::string data = "orvel-data";
  // Empty means that serve() starts no PostgreSQL listener.
  std::string database;
  http::Options http;
  ServiceOptions service;
  bool test_control = false;
};

// Empty text, text such as "abc" and a number too large for long fail through ec; "-1" parses but
// fails the sign test. Upper limits are the caller's to check.
bool number(const char* text, long& out) {
  std::string_view view(text);
  return std::from_chars(view.data(), view.data() + view.size(), out).ec == std::errc() && out >= 0;
}

// The flags, or the option that is wrong.
orvel::Result<Flags> read_flags(int argc, char** argv, int first, std::vector<std::string>& rest) {
  Flags flags;
  for (int i = first; i < argc; ++i) {
    // An option without its value, or with a number out of range, matches no branch of its own and
    // comes back as the error: --port 70000 fails n < 65536 and returns "--port". The index moves
    // past a number only once it is accepted.
    std::string flag = argv[i];
    bool has_value = i + 1 < argc;
    long n = 0;
    if (flag == "--no-sign-up") flags.service.sign_up = false;
    else if (flag == "--test-control") flags.test_control = true;
    else if (flag == "--data" && has_value) flags.data = argv[++i];
    else if (flag == "--database" && has_value) flags.database = argv[++i];
    else if (flag == "--host" && has_value) flags.http.host = argv[++i];
    else if (flag == "--origin" && has_value) flags.service.origin = argv[++i];
    else if (flag == "--downloads" && has_value) flags.service.downloads = argv[++i];
    else if (flag == "--tls-cert" && has_value) flags.http.tls_certificate = argv[++i];
    else if (flag == "--tls-key" && has_value) flags.http.tls_key = argv[++i];
    else if (flag == "--port" && has_value && number(argv[i + 1], n) && n < 65536) flags.http.port = static_cast<std::uint16_t>(n), ++i;
    else if (flag == "--keepalive-ms" && has_value && number(argv[i + 1], n) && n > 0) flags.http.keepalive = std::chrono::milliseconds(n), ++i;
    else if (flag == "--threads" && has_value && number(argv[i + 1], n) && n > 0 && n <= 256) flags.http.threads = static_cast<int>(n), ++i;
    else if (!flag.starts_with("--")) rest.push_back(flag);
    else return std::unexpected(flag);
  }
  return flags;
}

int serve(Flags flags) {
#ifndef ORVEL_SERVER_TEST_CONTROL
  if (flags.test_control) {
    std::fprintf(stderr, "%s\n", std::string(msg::kTestControlRefused).c_str());
    return 2;
  }
#endif
  flags.service.test_control = flags.test_control;
  // True when exactly one of the two is given. Neither means plain HTTP, and the default origin
  // below follows the same choice.
  if (flags.http.tls_certificate.empty() != flags.http.tls_key.empty()) {
    std::fprintf(stderr, "orvel-server: %s\n", std::string(msg::kTlsPair).c_str());
    return 2;
  }
  if (flags.service.origin.empty())
    flags.service.origin = std::string(flags.http.tls_certificate.empty() ? "http://" : "https://") + flags.http.host +
                           ":" + std::to_string(flags.http.port);
  auto storage = open_storage(flags.data, flags.database);
  if (!storage) {
    std::fprintf(stderr, "orvel-server: %s\n", storage.error().c_str());
    return 1;
  }
  http::Server* server_ptr = nullptr;
  // On a shared database every process hears every change, its own too.
  Service service(**storage, flags.service, [&](const std::string& key) {
    // When announce() returns true, the change comes back through the listener below, and
    // publishing here too would send it twice. Otherwise server_ptr must already be set.
    if (!(*storage)->announce(key)) server_ptr->publish(key);
  });
  http::Server server(service, flags.http);
  server_ptr = &server;
  // Declared after server so that it is destroyed first: its callback holds a reference to server.
  std::unique_ptr<Announcements> announcements;
  if (!flags.database.empty()) {
    auto listening = listen_postgres(flags.database, [&server](const std::string& key) { server.publish(key); });
    if (!listening) {
      std::fprintf(stderr, "orvel-server: %s\n", listening.error().c_str());
      return 1;
    }
    announcements = std::move(*listening);
  }
  if (auto listening = server.listen(); !listening) {
    std::fprintf(stderr, "orvel-server: %s\n", listening.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "%s%s:%u\n", std::string(msg::kListening).c_str(), flags.http.host.c_str(), server.port());
  // Signals end the loop; the database closes cleanly after it.
  std::thread signals([&server] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int signal = 0;
    sigwait(&set, &signal);
    server.stop();
  });
  server.run();
  signals.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  ::umask(077);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Must come before any thread starts, because new threads inherit the mask. In a thread that
  // left them unblocked, SIGINT would end the process instead of waiting for sigwait() in serve().
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection that the other side has closed then returns an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  bool admin = argc > 1 && std::string_view(argv[1]) == "admin";
  std::vector<std::string> rest;
  // "admin add EMAIL --data DIR" leaves add and EMAIL in rest and puts DIR in data.
  auto flags = read_flags(argc, argv, admin ? 2 : 1, rest);
  if (!flags || (!admin && !rest.empty())) {
    // front() is reached only when the options were read, and then rest holds at least one word.
    std::fprintf(stderr, "%s%s\n%s", std::string(msg::kBadFlag).c_str(), flags ? rest.front().c_str() : flags.error().c_str(),
                 std::string(msg::kUsage).c_str());
    return 2;
  }
  if (admin) return run_admin(flags->data, flags->database, rest);
  return serve(std::move(*flags));
}
