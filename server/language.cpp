/*
 * Reads an Accept-Language header into ranges and picks the offered language it ranks highest.
 * pick_language() cuts the header at commas, read_range() checks each piece, and weight() turns
 * its q value into whole thousandths, so weights compare exactly. Each offered language is then
 * scored against the ranges, and index 0 is returned when none scores above zero.
 */
#include "server/language.h"

#include <optional>
#include <vector>

namespace orvel::server {
namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "0", "0.ddd", "1", "1.000" as thousandths.
std::optional<int> weight(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int whole = text[0] - '0';
  if (text.size() == 1) return whole * 1000;
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  // "0.85" adds 8 times 100 and 5 times 10 to make 850. The length test above allows three
  // decimals at most, so the last one still has a scale of 1.
  int thousandths = 0, scale = 100;
  for (char c : text.substr(2)) {
    if (!digit(c) || (whole == 1 && c != '0')) return std::nullopt;
    thousandths += (c - '0') * scale;
    scale /= 10;
  }
  return whole * 1000 + thousandths;
}

struct Range {
  std::string_view primary;  // as the header spells it; "*" for any
  int weight = 1000;
};

// `1*8ALPHA *("-" 1*8alphanum)` or "*", then at most a weight.
std::optional<Range> read_range(std::string_view element) {
  std::string_view tag = trim(element.substr(0, element.find(';')));
  Range range;
  if (tag == "*") {
    range.primary = "*";
  } else {
    std::size_t start = 0;
    for (bool first = true;; first = false) {
      std::size_t end = tag.find('-', start);
      std::string_view subtag = tag.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (subtag.empty() || subtag.size() > 8) return std::nullopt;
      // In "de-CH-1996" the first subtag must be letters alone, while later ones may hold digits.
      for (char c : subtag)
        if (!alpha(c) && (first || !digit(c))) return std::nullopt;
      if (first) range.primary = subtag;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  if (std::size_t semicolon = element.find(';'); semicolon != std::string_view::npos) {
    // All that follows the first semicolon is one parameter, so "de;q=0.5;x=1" fails in weight()
    // as too long, and "de;" fails as empty.
    std::string_view parameter = trim(element.substr(semicolon + 1));
    if (parameter.size() < 2 || lower(parameter[0]) != 'q' || parameter[1] != '=') return std::nullopt;
    auto value = weight(parameter.substr(2));
    if (!value) return std::nullopt;
    range.weight = *value;
  }
  return range;
}

}  // namespace

std::size_t pick_language(std::string_view header, std::span<const std::string_view> offered) {
  if (header.size() > kMaxAcceptLanguageBytes) return 0;
  std::vector<Range> ranges;
  for (std::size_t count = 0;; ++count) {
    // Empty pieces count too, and a 33rd piece gives the fallback whatever the first 32 said.
    if (count == kMaxLanguageRanges) return 0;
    std::size_t comma = header.find(',');
    std::string_view element = trim(header.substr(0, comma));
    if (!element.empty())
      if (auto range = read_range(element)) ranges.push_back(std::move(*range));
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (lower(a[i]) != lower(b[i])) return false;
    return true;
  };
  // Norwegian in general reads as Bokmål.
  auto names = [&](std::string_view primary, std::string_view code) {
    return same(primary, code) || (code == "nb" && same(primary, "no"));
  };
  // Each offered language's weight and the position of the range that gave it.
  std::size_t best = 0;
  int best_weight = 0;
  std::size_t best_position = ranges.size();
  for (std::size_t i = 0; i < offered.size(); ++i) {
    // -1 means that no range matched, which differs from 0, a refusal.
    int weight = -1, star = -1;
    std::size_t position = 0, star_position = 0;
    for (std::size_t at = 0; at < ranges.size(); ++at) {
      const Range& range = ranges[at];
      if (range.primary == "*") {
        if (range.weight > star) star = range.weight, star_position = at;
      } else if (names(range.primary, offered[i]) && range.weight > weight) {
        weight = range.weight;
        position = at;
      }
    }
    // In "*;q=0.5, de;q=0" German keeps its 0 and stays refused, while English, not named, gets
    // 500.
    if (weight < 0) weight = star, position = star_position;
    // For "de, en" with English offered first, English leads with 1000 at position 1, then German
    // takes over with 1000 at position 0. A tie must be above 0, because best_weight starts there
    // and a refused language would match it.
    if (weight > best_weight || (weight == best_weight && weight > 0 && position < best_position)) {
      best = i;
      best_weight = weight;
      best_position = position;
    }
  }
  return best;
}

}  // namespace orvel::server
