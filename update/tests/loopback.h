// What the update tests share: manifests signed with the test build's
// release key, a scratch update folder, and a loopback HTTPS server on the
// test build's production origin whose answers each test scripts.
#ifndef ORVEL_UPDATE_TESTS_LOOPBACK_H_
#define ORVEL_UPDATE_TESTS_LOOPBACK_H_

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records/json.h"
#include "update/jobs.h"
#include "update/manifest.h"
#include "base/fail.h"

namespace orvel::updates::testing {

inline std::string base64url(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The test build's release key pair, from the seed the build made.
struct Signer {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];

  Signer() {
    if (sodium_init() < 0) std::abort();
    std::ifstream in(std::string(ORVEL_TEST_KEYS) + "/release.seed", std::ios::binary);
    std::string seed((std::istreambuf_iterator<char>(in)), {});
    if (seed.size() != crypto_sign_SEEDBYTES) std::abort();
    crypto_sign_seed_keypair(public_key, secret_key, reinterpret_cast<const unsigned char*>(seed.data()));
  }

  PublicKey key() const {
    PublicKey key;
    std::copy(std::begin(public_key), std::end(public_key), key.begin());
    return key;
  }

  std::string signature(std::string_view payload) const {
    std::string out(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(out.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), secret_key);
    return out;
  }

  std::string envelope(std::string_view payload) const {
    return json::dump(json::Value{{"payload", base64url(payload)}, {"signature", base64url(signature(payload))}});
  }
};

// The sentence of a failed result; empty for a success.
template <typename T>
std::string error_of(const Result<T>& result) {
  return result ? std::string() : result.error();
}

inline Sha256 sha256(std::string_view bytes) {
  Sha256 digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest;
}

struct Entry {
  std::string name;
  std::optional<json::Value> version = json::Value("0.2.2");
  std::uint64_t bytes = 1;
  std::string sha256 = std::string(64, 'a');
  std::string platform = "linux";
  std::string architecture = "x86_64";
};

// An archive entry for `content`.
inline Entry archive(std::string name, std::string version, std::string_view content) {
  return Entry{std::move(name), json::Value(std::move(version)), content.size(), hex(testing::sha256(content))};
}

inline json::Value release(const std::vector<Entry>& entries, json::Value authority = ORVEL_TEST_ORIGIN) {
  json::Value archives = json::Value::object();
  for (const auto& e : entries) {
    json::Value entry{{"platform", e.platform}, {"architecture", e.architecture}, {"bytes", e.bytes},
                      {"sha256", e.sha256}};
    if (e.version) entry["version"] = *e.version;
    archives[e.name] = entry;
  }
  return json::Value{{"format", 1}, {"authority", authority}, {"archives", archives}};
}

inline std::string manifest(const std::vector<Entry>& entries) {
  return Signer().envelope(json::dump(release(entries)));
}

// A fresh folder removed at the end of the test.
struct Scratch {
  std::filesystem::path root;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvel-update-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path folder() const { return root / "workspace.updates"; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder(), error))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// One scripted answer.
struct Reply {
  int status = 200;
  std::vector<std::string> headers;
  std::string body;
  bool content_length = true;
  // Send the head and half the body, then fall silent until the client leaves.
  bool stall = false;
  // Send the body in this many pieces, a pause between them.
  int pieces = 1;
  std::chrono::milliseconds pause{0};
};

class Server {
 public:
  Server() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    std::string keys = ORVEL_TEST_KEYS;
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, (keys + "/server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, (keys + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1)
      std::abort();
    // The server sees a client leave by a failed write, not by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(ORVEL_TEST_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The tests of this folder share the port: wait for another one's server
    // to go. Two sockets may both bind; only one of them can listen.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (true) {
      listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 16) == 0)
        break;
      ::close(listener_);
      if (std::chrono::steady_clock::now() > deadline) std::abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    thread_ = std::thread([this] { serve(); });
  }

  ~Server() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }

  void route(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }

  // From now on each connection is closed before TLS begins.
  void hang_up() { hang_up_ = true; }

  // From now on no connection is made: the port stays this server's, so no
  // other test takes it, but every packet to it is dropped, as on the way
  // to a server out of reach.
  void drop_everything() {
    static sock_filter drop[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    sock_fprog program{1, drop};
    if (::setsockopt(listener_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) std::abort();
  }

  // The request heads received so far.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (!hang_up_) answer(fd);
      ::close(fd);
    }
  }

  void answer(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      std::string path = head.substr(head.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      Reply reply{404, {}, "missing"};
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
        if (auto it = routes_.find(path); it != routes_.end()) reply = it->second;
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
      for (const auto& header : reply.headers) out += header + "\r\n";
      if (reply.content_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      out += "Connection: close\r\n\r\n";
      send(ssl, out);
      if (reply.stall) {
        send(ssl, reply.body.substr(0, reply.body.size() / 2));
        // Silent until the client gives up and closes.
        while (!stopping_ && SSL_read(ssl, buffer, sizeof buffer) > 0) {
        }
      } else {
        std::size_t piece = (reply.body.size() + reply.pieces - 1) / std::max(reply.pieces, 1);
        for (std::size_t at = 0; at < reply.body.size(); at += piece) {
          if (at > 0) std::this_thread::sleep_for(reply.pause);
          send(ssl, reply.body.substr(at, piece));
        }
        SSL_shutdown(ssl);
      }
    }
    SSL_free(ssl);
  }

  static void send(SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
      int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> hang_up_ = false;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> routes_;
  std::vector<std::string> requests_;
};

// A worker channel stand-in: collects what jobs send.
class Inbox {
 public:
  Sender sender() {
    return [this](Message message) {
      std::lock_guard lock(mutex_);
      if (full_ > 0) {
        --full_;
        ++refused_;
        return Delivery::full;
      }
      messages_.push_back(std::move(message));
      changed_.notify_all();
      return Delivery::sent;
    };
  }
  // The next `n` deliveries find the channel full.
  void fill(int n) {
    std::lock_guard lock(mutex_);
    full_ = n;
  }
  int refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  // Waits for the result of operation `id` and returns it.
  Message result(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    std::optional<Message> found;
    changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& m : messages_)
        if (m.operation == id && std::holds_alternative<JobResult>(m.body)) found = m;
      return found.has_value();
    });
    if (!found) std::abort();
    return *found;
  }
  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
  int full_ = 0;
  int refused_ = 0;
};

}  // namespace orvel::updates::testing

#endif  // ORVEL_UPDATE_TESTS_LOOPBACK_H_
