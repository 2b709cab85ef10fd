/*
 * Splits an absolute URL into normalised parts and writes them back as text. parse trims the input
 * and reads the scheme first, because a special scheme changes how backslashes, hosts, empty paths
 * and queries are treated. One index then moves forward through authority, path, query and
 * fragment, and each part is percent-encoded as it is stored. Hosts pass through parse_host, which
 * chooses between IPv6, opaque, domain and IPv4 forms. A failure in any part gives none for the
 * whole URL, so callers don't see a half-filled result.
 */
#include "desktop/url.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <unicode/uidna.h>

#include "records/text.h"
#include "desktop/utf8.h"

namespace orvel::url {
namespace {

using desktop::valid_utf8;

constexpr std::array<std::string_view, 6> special_schemes = {"ftp", "file", "http", "https", "ws", "wss"};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent-encode sets, each a superset of the one before it.
enum class Set { c0_control, fragment, query, special_query, path, userinfo };

// Control bytes and everything above 0x7E are encoded in each set, so non-ASCII text always ends
// up escaped. "%" is in none of the sets, which leaves escapes already in the input as they are:
// "%20" does not become "%2520".
bool encoded_in(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::c0_control:
      return false;
    case Set::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::special_query:
      return encoded_in(c, Set::query) || c == '\'';
    case Set::path:
      return encoded_in(c, Set::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case Set::userinfo:
      return encoded_in(c, Set::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

void encode(std::string& out, std::string_view text, Set set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (char ch : text) {
    // The unsigned form keeps bytes above 0x7F from turning into negative indexes below. "é" is
    // the bytes C3 A9 and comes out as "%C3%A9".
    auto c = static_cast<unsigned char>(ch);
    if (encoded_in(c, set)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(unsigned char c) {
  return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- Hosts ----

std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // The prefix picks the base: "0x1F" is 31, "017" is 15. The size checks keep a lone "0" decimal,
  // and a bare "0x" has no digits left and reads as 0.
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t n = 0;
  for (char c : part) {
    int d = hex_value(c);
    // hex_value accepts all hexadecimal digits, so the radix test is what refuses "09" as octal
    // and "1a" as decimal.
    if (d < 0 || d >= radix) return std::nullopt;
    // Anything past 2^32 fails the range checks below; stop growing there.
    if (n <= (std::uint64_t{1} << 32)) n = n * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
  }
  return n;
}

// Empty parts are kept and there is at least one part even for empty text, so callers may use
// back() without a check.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Decides whether a domain has to be an IPv4 address. Once this is true, parse_host no longer
// accepts the text as a name, so "a.0x1" is refused altogether. One trailing dot is ignored.
bool ends_in_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives a NUL instead of going out of bounds. The text itself may hold a
  // NUL, so the end is tested with eof and not by this value.
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  auto eof = [&] { return p >= in.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The gap takes one zero piece at once, and compress remembers the index just after it. A
    // second gap is refused in the loop, since the length of each would be ambiguous.
    compress = ++piece;
  }
  while (!eof()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && hex_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !eof()) {
      if (length == 0) return std::nullopt;
      // The digits before the first dot were read as hexadecimal, so go back and read them again
      // as decimal.
      p -= length;
      // A dotted tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (!eof()) {
        std::optional<unsigned> part;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (eof() || !is_digit(at(p))) return std::nullopt;
        while (!eof() && is_digit(at(p))) {
          unsigned digit = static_cast<unsigned>(at(p) - '0');
          // A part that is already 0 takes no further digit, which refuses leading zeros such as
          // "01".
          if (!part) part = digit;
          else if (*part == 0) return std::nullopt;
          else part = *part * 10 + digit;
          if (*part > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (!eof() && at(p) == ':') {
      ++p;
      // A single colon must be followed by another piece or by a second colon, so "1:" fails.
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after the gap to the end, last one first, leaving zeros between. For
    // "1::2" the 2 sits at index 2 with compress at 2, so one swap takes it to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Serialise, compressing the first longest run of two or more zeros.
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    // Skips a whole run of zeros, or one nonzero piece, so the scan always advances. Only a
    // strictly longer run replaces the best, which makes the first win a tie.
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The piece before has already written its own colon, so one more is enough unless the run
      // starts the address.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char piece_text[8];
    std::snprintf(piece_text, sizeof piece_text, "%x", static_cast<unsigned>(address[i]));
    out += piece_text;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

const UIDNA* idna() {
  // Built once, on first use, and kept for the life of the process; initialising a local static is
  // thread-safe. If ICU can't open it, null is remembered and every domain that reaches
  // domain_to_ascii is refused.
  static const UIDNA* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
            UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return instance;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const UIDNA* mapper = idna();
  if (!mapper) return std::nullopt;
  // A name whose mapped form outgrows this buffer makes ICU report a failure status, which is
  // answered with none and not with a cut-off host.
  std::string out(domain.size() * 4 + 64, '\0');
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(mapper, domain.data(), static_cast<int32_t>(domain.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // CheckHyphens and VerifyDnsLength are off for URLs.
  constexpr uint32_t tolerated = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                 UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                 UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports faults in the name itself through info, not through status, so both have to be
  // checked.
  if ((info.errors & ~tolerated) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Hosts of other schemes are neither decoded nor mapped: case is kept, and control and non-ASCII
  // bytes are escaped.
  if (!special) {
    for (char c : input)
      if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    std::string out;
    encode(out, input, Set::c0_control);
    return out;
  }
  // Decoding comes before mapping, so "ex%41mple.com" becomes "example.com". Escapes can produce
  // arbitrary bytes, hence the new UTF-8 check although parse has already checked the whole text.
  std::string domain = percent_decode(input);
  if (!valid_utf8(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Checked after decoding and mapping, because an escape such as "%2F" can bring in a delimiter
  // that was not visible when the authority was cut out.
  for (char c : *ascii)
    if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- Paths ----

bool equals_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Escaped dots count as dots, so "%2E" and ".%2e" can't slip past the removal of dot segments.
bool single_dot(std::string_view s) { return s == "." || equals_folded(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || equals_folded(s, ".%2e") || equals_folded(s, "%2e.") || equals_folded(s, "%2e%2e");
}

// Reads path segments from `in` up to "?" or "#"; answers where it stopped.
std::size_t read_path(std::string_view in, std::size_t p, bool special, std::vector<std::string>& path) {
  std::string buffer;
  // Each slash or the end closes a segment. From "a/../b/." the loop stores "a", drops it at "..",
  // stores "b", and the final "." adds an empty segment, which parse writes as "/b/". A ".." with
  // nothing left to drop has no effect.
  while (true) {
    char c = p < in.size() ? in[p] : '\0';
    bool end = p >= in.size() || c == '?' || c == '#';
    bool slash = !end && (c == '/' || (special && c == '\\'));
    if (end || slash) {
      if (double_dot(buffer)) {
        if (!path.empty()) path.pop_back();
        if (!slash) path.emplace_back();
      } else if (single_dot(buffer)) {
        if (!slash) path.emplace_back();
      } else {
        path.push_back(buffer);
      }
      buffer.clear();
      if (end) return p;
    } else {
      // Encoding leaves "%" alone, so the buffer still holds "%2e" as written when the dot tests
      // look at it.
      encode(buffer, in.substr(p, 1), Set::path);
    }
    ++p;
  }
}

}  // namespace

bool Url::special() const {
  for (auto s : special_schemes)
    if (scheme == s) return true;
  return false;
}

std::string Url::href() const {
  // Appended piece by piece: GCC 12 misreads "x" + string temporaries here as
  // overlapping copies.
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path such as "//x" would read back as the host "x". Writing "foo:/.//x"
    // avoids this, and parse removes the "." segment again.
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Steps over both digits, so decoded output is not decoded a second time: "%2541" gives
      // "%41". The result need not be valid UTF-8.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<Url> parse(std::string_view text) {
  if (!valid_utf8(text)) return std::nullopt;
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string in;
  // Tabs and line breaks are dropped wherever they stand, even within the scheme or host, before
  // anything is split.
  for (char c : text.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') in += c;

  Url url;
  std::size_t p = 0;
  if (in.empty() || !is_alpha(in[0])) return std::nullopt;
  while (p < in.size() && (is_alpha(in[p]) || is_digit(in[p]) || in[p] == '+' || in[p] == '-' || in[p] == '.'))
    url.scheme += lower(in[p++]);
  if (p >= in.size() || in[p] != ':') return std::nullopt;
  ++p;
  // Needs the complete scheme, and is_slash captures it, so it must stay after the scheme loop.
  const bool special = url.special();
  auto is_slash = [&](std::size_t i) {
    return i < in.size() && (in[i] == '/' || (special && in[i] == '\\'));
  };

  std::vector<std::string> path;
  bool opaque = false;
  bool authority = false;
  if (url.scheme == "file") {
    url.host = "";
    if (is_slash(p) && is_slash(p + 1)) {
      p += 2;
      std::size_t end = p;
      while (end < in.size() && !is_slash(end) && in[end] != '?' && in[end] != '#') ++end;
      std::string_view raw = std::string_view(in).substr(p, end - p);
      if (!raw.empty()) {
        // No port or credentials are split off here; a ":" or "@" in a file host makes parse_host
        // refuse it.
        auto host = parse_host(raw, true);
        if (!host) return std::nullopt;
        url.host = *host == "localhost" ? "" : *host;
      }
      p = end;
    }
  } else if (special) {
    while (is_slash(p)) ++p;
    // Special schemes accept any number of slashes here, even none: "https:example.com" has the
    // host "example.com".
    authority = true;
  } else if (p < in.size() && in[p] == '/') {
    if (p + 1 < in.size() && in[p + 1] == '/') {
      p += 2;
      authority = true;
    }
  } else {
    opaque = true;
  }

  if (authority) {
    std::size_t end = p;
    while (end < in.size() && !is_slash(end) && in[end] != '?' && in[end] != '#') ++end;
    std::string_view auth = std::string_view(in).substr(p, end - p);
    p = end;
    // The last "@" ends the credentials, and earlier ones are encoded into them: "a@b@h" gives the
    // username "a%40b" and the host "h".
    if (std::size_t at = auth.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = auth.substr(0, at);
      auth.remove_prefix(at + 1);
      if (auth.empty()) return std::nullopt;
      std::size_t colon = userinfo.find(':');
      encode(url.username, userinfo.substr(0, colon), Set::userinfo);
      if (colon != std::string_view::npos) encode(url.password, userinfo.substr(colon + 1), Set::userinfo);
    }
    // Colons inside brackets belong to an IPv6 address; only one outside them starts the port.
    bool brackets = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < auth.size(); ++i) {
      if (auth[i] == '[') brackets = true;
      if (auth[i] == ']') brackets = false;
      if (auth[i] == ':' && !brackets) {
        colon = i;
        break;
      }
    }
    std::string_view host_text = auth.substr(0, colon);
    if (host_text.empty() && (special || colon != std::string_view::npos)) return std::nullopt;
    auto host = parse_host(host_text, special);
    if (!host) return std::nullopt;
    url.host = std::move(*host);
    if (colon != std::string_view::npos) {
      std::string_view digits = auth.substr(colon + 1);
      std::uint32_t port = 0;
      for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after each digit, so a long run of digits is refused before port can overflow.
        if (port > 65535) return std::nullopt;
      }
      // "h:" with nothing after the colon is accepted and means no port.
      if (!digits.empty() && default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
  }

  if (opaque) {
    std::size_t end = p;
    while (end < in.size() && in[end] != '?' && in[end] != '#') ++end;
    encode(url.path, std::string_view(in).substr(p, end - p), Set::c0_control);
    p = end;
  } else {
    bool has_path = special || (p < in.size() && in[p] != '?' && in[p] != '#');
    if (has_path) {
      if (is_slash(p)) ++p;
      p = read_path(in, p, special, path);
    }
    for (const auto& segment : path) {
      url.path += '/';
      url.path += segment;
    }
  }

  if (p < in.size() && in[p] == '?') {
    std::size_t end = in.find('#', p + 1);
    if (end == std::string::npos) end = in.size();
    // Set before encoding, so a bare "?" gives an empty query, distinct from none, and href writes
    // it back. The fragment works the same way.
    url.query.emplace();
    encode(*url.query, std::string_view(in).substr(p + 1, end - p - 1), special ? Set::special_query : Set::query);
    p = end;
  }
  if (p < in.size() && in[p] == '#') {
    url.fragment.emplace();
    encode(*url.fragment, std::string_view(in).substr(p + 1), Set::fragment);
  }
  return url;
}

}  // namespace orvel::url
