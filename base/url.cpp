/*
 * Turns text into a Url and back, by the rules browsers use. parse checks that the bytes are
 * UTF-8, trims them, and walks a state machine that fills in scheme, credentials, host, port,
 * path, query and fragment, encoding characters where the part requires it. Hosts go through
 * parse_host, which picks between IPv6, opaque, IPv4 and domain forms and settles on one spelling.
 * A parsed Url therefore holds normalised parts, and href, path and origin mostly just join them.
 * The percent and form codecs work on plain strings and need no Url.
 */
#include "base/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "base/utf8.h"

namespace orvel::url {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Callers check is_hex first; another character gives a meaningless number, not an error.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// parse drops a port that equals this one, so https with 443 is stored without a port. An empty
// result never equals a port, so other schemes keep the one they state.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// file is named apart because it has no default port. Special schemes read a backslash as a slash
// in the authority and path, and end up with at least one path segment.
bool special_scheme(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

// The percent-encode sets, each a superset of the one before it.
enum class Set { c0, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, Set set) {
  // Controls, DEL and the bytes of multi-byte UTF-8 characters are escaped in every set. A percent
  // sign is in none, so escapes already in the input pass through and are not encoded twice.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::c0:
      return false;
    case Set::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::special_query:
      return in_set(c, Set::query) || c == '\'';
    case Set::path:
      return in_set(c, Set::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::userinfo:
      return in_set(c, Set::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void encode(std::string& out, char ch, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, since a negative char would give a negative index into kHex below. Working by bytes
  // turns ä (C3 A4) into %C3%A4.
  auto c = static_cast<unsigned char>(ch);
  if (!in_set(c, set)) {
    out += ch;
    return;
  }
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

std::string encode_all(std::string_view text, Set set) {
  std::string out;
  for (char c : text) encode(out, c, set);
  return out;
}


// A percent sign is allowed here because opaque hosts keep their escapes; forbidden_domain adds it
// for hosts that have already been decoded.
bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// ---- IPv4 ----

// A number of the IPv4 parser; nothing on failure. Values beyond 2^32 are
// kept saturated, which every caller refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // An empty part, as between two dots, is no number, whereas a bare 0x has its prefix removed and
  // yields 0.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // 0x7F is read as hexadecimal and 0177 as octal, both 127. A lone 0 is too short for either
  // prefix and stays decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    else if (radix == 10 && is_digit(c)) digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    else return std::nullopt;
    value = value * radix + digit;
    // Capping at each digit keeps the next multiplication within 64 bits however long the part is,
    // and 2^40 is still above the largest limit in parse_ipv4, 2^32.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// Returns at least one part, so callers may use back() unchecked. A trailing dot gives an empty
// last part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even where ipv4_number refuses them: a host ending in .09 is not
  // valid octal, yet it goes to parse_ipv4 and fails there instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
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
  // The last number fills all the bytes the earlier ones leave. 127.1 has two numbers, so the
  // limit is 2^24 and the sum below is 1 + (127 << 24), which is 127.0.0.1. With four numbers the
  // limit is 256.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string ipv4_text(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---- IPv6 ----

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t group = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives NUL, which allows looking ahead without bounds checks; eof tells
  // that apart from a NUL in the input.
  auto c = [&](std::size_t at) -> char { return at < in.size() ? in[at] : '\0'; };
  auto eof = [&](std::size_t at) { return at >= in.size(); };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    // The index steps over one group, left at zero, and compress marks where the groups after the
    // :: begin.
    compress = ++group;
  }
  while (!eof(p)) {
    if (group == 8) return std::nullopt;
    if (c(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++group;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof(p) && is_hex(c(p))) {
      value = value * 16 + hex_value(c(p));
      ++p;
      ++length;
    }
    if (c(p) == '.' && !eof(p)) {
      if (length == 0) return std::nullopt;
      // The digits just read open a dotted IPv4 tail, so go back and read them again as decimal.
      p -= length;
      // The tail fills two groups, so two must still be free.
      if (group > 6) return std::nullopt;
      std::size_t seen = 0;
      while (!eof(p)) {
        std::optional<std::uint32_t> ipv4_part;
        if (seen > 0) {
          if (c(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (eof(p) || !is_digit(c(p))) return std::nullopt;
        while (!eof(p) && is_digit(c(p))) {
          std::uint32_t number = c(p) - '0';
          if (!ipv4_part) ipv4_part = number;
          else if (*ipv4_part == 0) return std::nullopt;
          else ipv4_part = *ipv4_part * 10 + number;
          if (*ipv4_part > 255) return std::nullopt;
          ++p;
        }
        // Two decimal bytes share a group: 127 then 0 gives 0x7f00. The index moves on after the
        // second and the fourth.
        address[group] = static_cast<std::uint16_t>(address[group] * 0x100 + *ipv4_part);
        ++seen;
        if (seen == 2 || seen == 4) ++group;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (c(p) == ':' && !eof(p)) {
      ++p;
      // A single colon needs something after it, so "1:" fails; in "1::" the second colon is taken
      // at the top of the loop.
      if (eof(p)) return std::nullopt;
    } else if (!eof(p)) {
      return std::nullopt;
    }
    address[group++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the groups after the :: to the end, last one first. For ::1, compress is 1 and group
    // is 2, so a single swap exchanges groups 1 and 7 and leaves seven zeros before the 1.
    std::size_t swaps = group - *compress;
    group = 7;
    while (group != 0 && swaps > 0) {
      std::swap(address[group], address[*compress + swaps - 1]);
      --group;
      --swaps;
    }
  } else if (group != 8) {
    return std::nullopt;
  }
  return address;
}

std::string ipv6_text(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero groups is compressed.
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After an earlier group one colon is already written, so one more completes the ::, while
      // at the start both are needed. 1:0:0:2:0:0:0:3 comes out as [1:0:0:2::3].
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buffer[8];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, address[i], 16).ptr;
    out.append(buffer, end);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Hosts ----

// UTS 46 without the bidirectional rule, which Node's parser (the one links
// are checked against) does not apply either.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened at first use and kept for the life of the process; if opening fails, later calls fail
  // too.
  static UIDNA* const idna =
      uidna_openUTS46(UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (!idna) return std::nullopt;
  status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::string out(domain.size() * 4 + 64, '\0');
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  // On overflow ICU returns the length it needs, so the second call gets a buffer of that size.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // Hyphen placement and DNS lengths are not checked by browsers.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (info.errors & ~kIgnored) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  // A name made only of characters the mapping drops, such as soft hyphens, ends up empty.
  if (out.empty()) return std::nullopt;
  return out;
}

// Brackets mean IPv6 under any scheme; not_special then selects the opaque form. Each branch sets
// kind and text together, and text is already in the spelling href writes.
std::optional<Host> parse_host(std::string_view input, bool not_special) {
  Host host;
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    host.kind = HostKind::ipv6;
    host.ipv6 = *address;
    host.text = ipv6_text(*address);
    return host;
  }
  if (not_special) {
    for (char c : input)
      if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    host.kind = input.empty() ? HostKind::empty : HostKind::opaque;
    host.text = encode_all(input, Set::c0);
    return host;
  }
  // The order matters. Escapes are decoded first, so %61 counts as a; the result must be checked
  // as UTF-8 again because escapes can spell any bytes; and forbidden characters are looked for
  // last, since decoding can bring them in, as ex%00ample does.
  std::string domain = percent_decode(input);
  if (!crdt::valid_utf8(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    host.kind = HostKind::ipv4;
    host.ipv4 = *address;
    host.text = ipv4_text(*address);
    return host;
  }
  host.kind = HostKind::domain;
  host.text = std::move(*ascii);
  return host;
}

// ---- Paths ----

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_drive_letter(std::string_view s) { return windows_drive_letter(s) && s[1] == ':'; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}
// Segments are compared with their escapes still in place, so the encoded spellings of a dot have
// to be listed.
bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Like Node's parser, a file path keeps a first segment that begins with a
// drive letter and a colon ("C:", and also "C:x").
void shorten(Url& url) {
  if (url.scheme == "file" && url.segments.size() == 1 && url.segments[0].size() >= 2 &&
      normalized_drive_letter(url.segments[0].substr(0, 2)))
    return;
  // On an empty path this does nothing, so .. cannot climb above the root.
  if (!url.segments.empty()) url.segments.pop_back();
}

// Each pass of the loop in parse handles one position in one state. A state that meets a character
// belonging to the next one steps back, so that the next state reads it again.
enum class State {
  scheme_start, scheme, special_authority_slashes, special_authority_ignore_slashes, path_or_authority,
  authority, host, port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

// Leading and trailing C0 controls and spaces go; tabs and newlines go
// from anywhere.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  for (char c : input.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

// A percent sign without two hex digits after it is copied as it stands. The result can hold any
// bytes, including NUL and broken UTF-8, so a caller that needs text has to check it.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string form_decode(std::string_view text) {
  std::string spaced(text);
  // Has to come before decoding, or a plus written as %2B would become a space too.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return percent_decode(spaced);
}

// Escapes more than the sets above: / & = and % are encoded as well, so the result fits inside a
// single query value. percent_decode restores the same bytes.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

bool Url::special() const { return special_scheme(scheme); }

std::string Url::path() const {
  if (opaque_path) return opaque;
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // A blob URL carries another URL as its path and takes its origin from there, for http and
    // https only, so the recursion goes one level deep.
    auto inner = parse(path());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (!special() || scheme == "file" || !host) return "null";
  std::string out = scheme + "://" + host->text;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out.append(1, ':').append(password);
      out += "@";
    }
    out += host->text;
    if (port) out.append(1, ':').append(std::to_string(*port));
  } else if (!opaque_path && segments.size() > 1 && segments[0].empty()) {
    // Without a host, an empty first segment would put two slashes right after the scheme, and the
    // x of orvel:/.//x would be read back as a host.
    out += "/.";
  }
  out += path();
  if (query) out.append(1, '?').append(*query);
  if (fragment) out.append(1, '#').append(*fragment);
  return out;
}

std::optional<Url> parse(std::string_view raw) {
  if (!crdt::valid_utf8(raw)) return std::nullopt;
  const std::string input = preprocess(raw);
  Url url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto n = static_cast<std::ptrdiff_t>(input.size());

  // The pointer may step back one before the start, or off the end and back.
  for (std::ptrdiff_t p = 0;; ++p) {
    // At the end c is NUL, which the input can hold too, so the states test eof and do not rely on
    // c alone.
    const bool eof = p >= n;
    const char c = eof ? '\0' : input[static_cast<std::size_t>(p)];
    auto remaining_starts = [&](char want) { return p + 1 < n && input[static_cast<std::size_t>(p + 1)] == want; };
    // Taken before the switch, so the scheme state, which sets the scheme, has to call
    // url.special() afresh.
    const bool special = url.special();
    switch (state) {
      case State::scheme_start:
        if (!eof && is_alpha(c)) {
          buffer += lower(c);
          state = State::scheme;
          break;
        }
        return std::nullopt;  // no scheme, and there is no base URL
      case State::scheme:
        if (!eof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += lower(c);
          break;
        }
        if (eof || c != ':') return std::nullopt;
        url.scheme = std::move(buffer);
        // A moved-from string has unspecified content, and the next states count on an empty
        // buffer.
        buffer.clear();
        if (url.scheme == "file") {
          state = State::file;
        } else if (url.special()) {
          state = State::special_authority_slashes;
        } else if (remaining_starts('/')) {
          state = State::path_or_authority;
          ++p;
        } else {
          url.opaque_path = true;
          state = State::opaque_path;
        }
        break;
      case State::special_authority_slashes:
        if (c == '/' && !eof && remaining_starts('/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          // Too few slashes are accepted: stepping back shows this character to the next state, so
          // https:example.com and https:/example.com both reach the host.
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;
      case State::special_authority_ignore_slashes:
        if (eof || (c != '/' && c != '\\')) {
          state = State::authority;
          --p;
        }
        break;
      case State::path_or_authority:
        if (!eof && c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::authority:
        if (!eof && c == '@') {
          // The last at sign ends the credentials and earlier ones become %40. In a@b@h the first
          // stores a, the second adds %40b to the name, and h is left as the host.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon splits name from password; later ones are encoded into the
            // password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode(password_token_seen ? url.password : url.username, b, Set::userinfo);
          }
          buffer.clear();
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // Goes back to the start of the host, which was read here only in search of an at sign.
          // The buffer holds the raw bytes since the last at sign, so its size is the distance,
          // and the extra 1 offsets the ++p of the loop.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += c;
        }
        break;
      case State::host:
        // Colons inside brackets belong to an IPv6 address and start no port.
        if (!eof && c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;
      case State::port:
        if (!eof && is_digit(c)) {
          buffer += c;
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + (d - '0');
              // Tested at each digit, so a long run of digits cannot overflow.
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return std::nullopt;
        }
        break;
      case State::file:
        url.host = Host{};
        if (!eof && (c == '/' || c == '\\')) {
          state = State::file_slash;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::file_slash:
        if (!eof && (c == '/' || c == '\\')) {
          state = State::file_host;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::file_host:
        if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and opens the path.
            state = State::path;
          } else if (buffer.empty()) {
            url.host = Host{};
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            // Compared after parse_host has lower-cased the name, so LOCALHOST also becomes the
            // empty host.
            if (host->text == "localhost") host = Host{};
            url.host = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += c;
        }
        break;
      case State::path_start:
        if (special) {
          state = State::path;
          if (eof || (c != '/' && c != '\\')) --p;
        } else if (!eof && c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (!eof && c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (!eof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;
      case State::path:
        if (eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          bool slash = !eof && (c == '/' || (special && c == '\\'));
          if (double_dot(buffer)) {
            // Like Node's parser, ".." on an empty path of a non-special URL
            // leaves the path empty.
            bool was_empty = url.segments.empty();
            shorten(url);
            // A final .. names a directory, so an empty segment keeps the trailing slash: /a/b/..
            // gives /a/. When a slash follows, the next segment takes that place.
            if (!slash && (special || !was_empty)) url.segments.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            url.segments.emplace_back();
          } else if (!single_dot(buffer)) {
            // Stores C| as C:, the form shorten looks for.
            if (url.scheme == "file" && url.segments.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            url.segments.push_back(buffer);
          }
          buffer.clear();
          if (!eof && c == '?') {
            url.query.emplace();
            state = State::query;
          }
          if (!eof && c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          encode(buffer, c, Set::path);
        }
        break;
      case State::opaque_path:
        if (!eof && c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (!eof && c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (!eof) {
          encode(url.opaque, c, Set::c0);
        }
        break;
      case State::query:
        if (eof || c == '#') {
          // Encoded once complete, because the set depends on the scheme: the quote in ?it's
          // becomes %27 under https and stays under orvel.
          for (char b : buffer) encode(*url.query, b, special ? Set::special_query : Set::query);
          buffer.clear();
          if (!eof) {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          buffer += c;
        }
        break;
      case State::fragment:
        if (!eof) encode(*url.fragment, c, Set::fragment);
        break;
    }
    if (p >= n) break;
  }
  return url;
}

}  // namespace orvel::url
