// A one-port HTTP peer for the client's tests: it records each request as
// received and answers the n-th connection with the n-th script of raw
// bytes and pauses (the last script repeats), then closes the connection.
#ifndef ORVEL_NET_TESTS_RAW_SERVER_H_
#define ORVEL_NET_TESTS_RAW_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvel::net::testing {

struct Step {
  std::string bytes;
  std::chrono::milliseconds pause{0};
};
using Script = std::vector<Step>;

class RawServer {
 public:
  explicit RawServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stopping_ = true;
    thread_.join();
    close(listener_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits until `count` requests have arrived, or `limit` has passed; true
  // when they arrived.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return received_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }

 private:
  bool readable(int fd, int ms) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, ms) > 0;
  }

  void serve() {
    std::size_t served = 0;
    while (!stopping_) {
      if (!readable(listener_, 20)) continue;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string request = read_request(fd);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      received_.notify_all();
      const Script& script = scripts_[std::min(served++, scripts_.size() - 1)];
      for (const Step& step : script) {
        if (!step.bytes.empty() && send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) < 0) break;
        // Paused until a time on the clock, not for a count of naps: on a
        // loaded machine each nap oversleeps, and a trickle would go silent.
        auto resume = std::chrono::steady_clock::now() + step.pause;
        while (!stopping_ && std::chrono::steady_clock::now() < resume)
          std::this_thread::sleep_until(std::min(resume, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
      }
      close(fd);
    }
  }

  // The head, then as many body bytes as it declares.
  std::string read_request(int fd) {
    std::string data;
    char buffer[65536];
    std::size_t wanted = std::string::npos;
    while (data.size() < wanted && readable(fd, 2000)) {
      ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      data.append(buffer, static_cast<std::size_t>(got));
      std::size_t head = data.find("\r\n\r\n");
      if (head != std::string::npos && wanted == std::string::npos) {
        wanted = head + 4;
        std::size_t at = data.find("Content-Length: ");
        if (at != std::string::npos && at < head) wanted += std::stoul(data.substr(at + 16));
      }
    }
    return data;
  }

  std::vector<Script> scripts_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::condition_variable received_;
  std::thread thread_;
};

}  // namespace orvel::net::testing

#endif  // ORVEL_NET_TESTS_RAW_SERVER_H_
