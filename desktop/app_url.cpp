/*
 * Takes an address apart into the fields of a Url, or gives none when it cannot be read. parse
 * strips the text, reads the scheme, cuts off fragment and query, splits the authority into user
 * information, port and host, and hands what is left to resolve_path. The flag `special`, true for
 * https, picks the rules on the way: a backslash counts as a slash, the host is decoded and
 * lowercased, and 443 is the default port. Each step works on the text the one before it left, so
 * their order matters.
 */
#include "desktop/app_url.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvel::app_url {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A '%' without two hexadecimal digits after it stays as it is: "%41" becomes "A", while "%4g"
// comes out unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// An opaque host is never decoded, so its percent signs may stay. An https host is checked after
// decoding, and a '%' still left in it is refused.
bool forbidden_host_byte(char c, bool opaque) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    case '%':
      return !opaque;
    default:
      return false;
  }
}

// The browser escapes these in a path segment.
bool path_escaped(unsigned char c) {
  return c < 0x20 || c >= 0x7F || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' ||
         c == '{' || c == '}';
}

void escape_into(std::string& out, std::string_view segment) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (char ch : segment) {
    // Made unsigned so that bytes from 0x80 up compare as large values and give a valid digit
    // index: 0xC3 becomes "%C3".
    auto c = static_cast<unsigned char>(ch);
    if (path_escaped(c)) {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

bool single_dot(std::string_view s) { return s == "." || lowered(s) == "%2e"; }
// An escaped dot counts as a dot in either case, so "%2E." steps up just as ".." does.
bool double_dot(std::string_view s) {
  std::string l = lowered(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Splits into segments first, then rebuilds the path with a slash before each: "/a/b/../c" gives
// "/a/c", and empty input gives "/".
std::string resolve_path(std::string_view raw, bool special) {
  // raw starts after the authority; a leading separator opens the first segment.
  std::vector<std::string_view> parts;
  auto separator = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::size_t start = 0;
  if (!raw.empty() && separator(raw[0])) start = 1;
  for (std::size_t i = start;; ++i) {
    // The end of the text closes a segment as a separator does, so "/a/" yields "a" and an empty
    // segment.
    if (i == raw.size() || separator(raw[i])) {
      parts.push_back(raw.substr(start, i - start));
      start = i + 1;
      if (i == raw.size()) break;
    }
  }
  std::vector<std::string> segments;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    if (double_dot(parts[i])) {
      // A step up at the root has nothing to remove and is ignored.
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty one behind, which keeps the final slash:
      // "/a/b/.." gives "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(parts[i])) {
      if (last) segments.emplace_back();
    } else {
      std::string seg;
      escape_into(seg, parts[i]);
      segments.push_back(std::move(seg));
    }
  }
  std::string out;
  for (const auto& s : segments) {
    out.push_back('/');
    out += s;
  }
  return out;
}

}  // namespace

std::optional<Url> parse(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  // Tabs and line breaks are dropped wherever they stand, even inside the scheme, as browsers do.
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  std::string_view s = input;

  std::size_t colon = 0;
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' ||
                              s[colon] == '-' || s[colon] == '.'))
    ++colon;
  if (colon == s.size() || s[colon] != ':') return std::nullopt;
  Url url;
  url.scheme = lowered(s.substr(0, colon));
  bool special = url.scheme == "https";
  if (!special && url.scheme != "orvel-app") return std::nullopt;
  std::string_view rest = s.substr(colon + 1);

  // The fragment is cut before the query, because a '?' after the '#' belongs to the fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  bool has_authority;
  // https accepts any number of slashes before the host, even none; the other scheme has an
  // authority only after "//".
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    has_authority = true;
  } else {
    has_authority = rest.starts_with("//");
    if (has_authority) rest.remove_prefix(2);
  }
  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && !(special && rest[end] == '\\')) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    // The last '@' ends the user information, so "a@b@host" has the host "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      auto split = userinfo.find(':');
      std::string_view user = userinfo.substr(0, split);
      std::string_view password =
          split == std::string_view::npos ? std::string_view{} : userinfo.substr(split + 1);
      url.credentials = !user.empty() || !password.empty();
      authority = authority.substr(at + 1);
      if (authority.empty()) return std::nullopt;
    }
    std::string_view host = authority;
    if (auto c = authority.rfind(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      std::string_view digits = authority.substr(c + 1);
      if (!digits.empty()) {
        std::uint32_t port = 0;
        for (char d : digits) {
          if (!is_digit(d)) return std::nullopt;
          port = port * 10 + static_cast<std::uint32_t>(d - '0');
          // Checked after each digit, so the sum never passes 65535 * 10 + 9 and cannot overflow,
          // however long the text is.
          if (port > 65535) return std::nullopt;
        }
        // For https, 443 leaves the flag false, as does a bare colon with no digits; for the other
        // scheme, a number of any value sets it.
        url.port = !(special && port == 443);
      }
    }
    if (special) {
      // Decoding comes before the check, so a slash written as "%2F" is seen as a slash and
      // refused.
      std::string decoded = lowered(percent_decode(host));
      if (decoded.empty()) return std::nullopt;
      for (char c : decoded)
        if (forbidden_host_byte(c, false) || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      url.host = std::move(decoded);
    } else {
      for (char c : host)
        if (forbidden_host_byte(c, true)) return std::nullopt;
      url.host = std::string(host);
    }
  }
  // An https address has at least the path "/", while the other scheme keeps an empty path when
  // nothing follows.
  if (special || !rest.empty()) url.path = resolve_path(rest, special);
  return url;
}

}  // namespace orvel::app_url
