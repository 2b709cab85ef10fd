/*
 * Accepts loopback connections, parses one request from each and hands it to the handler on a
 * detached thread. serve() owns the socket: it reads the request, lends the descriptor to a
 * Connection for the handler's answer, and closes it afterwards. A request that cannot be parsed
 * is closed without an answer. Handlers run at the same time on different threads, so any state
 * they share needs its own lock.
 */
#include "tests/account_server/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <thread>

namespace orvel::loopback {
namespace {

constexpr std::size_t kMaxHead = 65536;
// 8 << 20 is 8388608 bytes; a body of exactly that size is still taken.
constexpr std::size_t kMaxBody = 8 << 20;

// Setting bit 0x20 folds ASCII case: 'A' (0x41) becomes 'a' (0x61), while '-' (0x2D) already has
// the bit and stays as it is.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

// The request on `fd`, or none for anything this server does not take.
std::optional<HttpRequest> read_request(int fd) {
  std::string data;
  char buffer[65536];
  std::size_t head_end;
  // The blank line may arrive split over several receives, so the whole buffer is searched again
  // after each one. What follows it in the buffer is the start of the body.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return std::nullopt;
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  HttpRequest request;
  std::string_view head(data.data(), head_end);
  // Without any header there is no line break in the head: the whole head is then the request line
  // and the header loop is skipped.
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t first = line.find(' ');
  std::size_t second = line.rfind(' ');
  // The first and last space must differ. In "GET /a HTTP/1.1" they are at 3 and 6, so the path is
  // the 2 characters from 4; a line with one space is refused.
  if (first == std::string_view::npos || second <= first) return std::nullopt;
  request.method = line.substr(0, first);
  request.path = line.substr(first + 1, second - first - 1);
  std::size_t length = 0;
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view header = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view value = header.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(header.substr(0, colon), value);
    // An empty, negative or overflowing length fails to convert and refuses the request. Without
    // this header the length stays 0 and the body is empty.
    if (same_name(header.substr(0, colon), "Content-Length") &&
        std::from_chars(value.data(), value.data() + value.size(), length).ec != std::errc())
      return std::nullopt;
    if (same_name(header.substr(0, colon), "Transfer-Encoding")) return std::nullopt;
  }
  if (length > kMaxBody) return std::nullopt;
  // Skips the 4 bytes of the blank line and keeps the body bytes that came along with the head.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    request.body.append(buffer, static_cast<std::size_t>(got));
  }
  // Drops bytes received beyond the declared length, as one connection carries one request.
  request.body.resize(length);
  return request;
}

}  // namespace

// A missing header and one with an empty value both give "".
std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return {};
}

bool Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t step = trickle_.count() > 0 ? 1 : bytes.size();
    // send() may take fewer bytes than offered, so the loop advances by what it took. MSG_NOSIGNAL
    // turns a vanished peer into an error instead of a SIGPIPE that would end the process.
    ssize_t sent = send(fd_, bytes.data(), step, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
    if (trickle_.count() > 0) std::this_thread::sleep_for(trickle_);
  }
  return true;
}

bool Connection::reply(int status, std::string_view content_type, std::string_view body,
                       std::string_view extra_headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) +
                     "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (!content_type.empty()) head += "Content-Type: " + std::string(content_type) + "\r\n";
  // The "\r\n" added here closes the head, so each line in extra_headers must bring its own
  // "\r\n".
  head += std::string(extra_headers) + "\r\n";
  return write(head) && write(body);
}

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Failure rules can ask for any status number, so unlisted ones still get a phrase.
    default: return "Status";
  }
}

bool serve(int port, const Handler& handler) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  // Lets a restarted server bind the port while old connections linger in TIME_WAIT.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0)
    return false;
  while (true) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The thread copies fd but refers to the handler. That holds because the accept loop does not
    // return, so the caller's handler outlives the threads.
    std::thread([fd, &handler] {
      if (auto request = read_request(fd)) {
        Connection connection(fd);
        handler(*request, connection);
      }
      shutdown(fd, SHUT_WR);
      close(fd);
    }).detach();
  }
}

}  // namespace orvel::loopback
