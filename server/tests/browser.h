// A browser of one person on the website of the server under test, driven
// over HTTP: its cookies, forms with their CSRF token, one request per
// connection.
#ifndef ORVEL_SERVER_TESTS_BROWSER_H_
#define ORVEL_SERVER_TESTS_BROWSER_H_

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvel::loopback {

// Plays a website visitor against the server on local port 8787, one request at a time. A GET or a
// form POST goes through Browser's exchange, which adds the stored cookies and other headers, and
// then plain_exchange, which opens a socket, sends and reads until the server closes. The answer
// is cut into a Page, and its cookies go into the map for the next request. A form's CSRF token is
// such a cookie, so an earlier answer must have set it.
struct Page {
  int status = 0;
  std::string head;
  std::string body;
};

// One request on a connection of its own; `head` is whole header lines.
inline Page plain_exchange(const std::string& method, const std::string& path, const std::string& head,
                           const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(8787);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8787\r\nConnection: close\r\n" + head +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[8192];
  // "Connection: close" makes the server's close the end of the answer, so reading stops at 0, or
  // at -1 on an error, without a look at Content-Length.
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  Page page;
  std::size_t end = answer.find("\r\n\r\n");
  page.head = answer.substr(0, end);
  page.body = end == std::string::npos ? "" : answer.substr(end + 4);
  // In "HTTP/1.1 200 OK" the code starts at offset 9, after the version and a space. An answer of
  // 12 bytes or fewer, such as none at all, gives status 0.
  page.status = answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
  return page;
}

class Browser {
 public:
  Page get(const std::string& path) { return exchange("GET", path, ""); }
  // Posts a form with this browser's CSRF token added.
  Page post(const std::string& path, std::vector<std::pair<std::string, std::string>> fields, bool token = true) {
    if (token) fields.emplace_back("csrf", cookies_["orvel_csrf"]);
    std::string body;
    for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + name + "=" + encode(value);
    return exchange("POST", path, body);
  }
  // A cookie with an empty value counts as missing, which also covers the empty orvel_csrf entry
  // that operator[] in post() adds when none was set.
  bool has(const std::string& name) const { return cookies_.contains(name) && !cookies_.at(name).empty(); }
  // The Accept-Language header this browser sends, if any.
  std::string language;

 private:
  static std::string encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
      else out += std::string{'%', kHex[c >> 4], kHex[c & 15]};
    }
    return out;
  }

  Page exchange(const std::string& method, const std::string& path, const std::string& body) {
    std::string cookie;
    for (const auto& [name, value] : cookies_) cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
    std::string head;
    if (!cookie.empty()) head += "Cookie: " + cookie + "\r\n";
    if (!language.empty()) head += "Accept-Language: " + language + "\r\n";
    if (method == "POST") head += "Content-Type: application/x-www-form-urlencoded\r\n";
    Page page = plain_exchange(method, path, head, body);
    for (std::size_t at = 0; (at = page.head.find("\r\nSet-Cookie: ", at)) != std::string::npos; ++at) {
      // 14 is the length of "\r\nSet-Cookie: ". When this is the last header no line end is found,
      // and the huge count makes substr take the rest.
      std::string line = page.head.substr(at + 14, page.head.find("\r\n", at + 2) - at - 14);
      EXPECT_NE(line.find("; HttpOnly; Secure; SameSite=Lax"), std::string::npos) << line;
      std::string pair = line.substr(0, line.find(';'));
      // Splits at the first '=', so a value may hold more of them; a repeated name replaces the
      // old value.
      cookies_[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
    }
    return page;
  }

  std::map<std::string, std::string> cookies_;
};

// The value of a header of the page, or "".
inline std::string header_of(const Page& page, std::string_view name) {
  std::string marker = "\r\n" + std::string(name) + ": ";
  std::size_t at = page.head.find(marker);
  if (at == std::string::npos) return {};
  at += marker.size();
  return page.head.substr(at, page.head.find("\r\n", at) - at);
}

}  // namespace orvel::loopback

#endif  // ORVEL_SERVER_TESTS_BROWSER_H_
