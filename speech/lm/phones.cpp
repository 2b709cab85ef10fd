/*
 * Rewrites a string of phoneme mnemonics as phones separated by single spaces. One constant table
 * pairs each symbol with one or two phones; a scan from left to right takes the longest symbol
 * that fits, skips the marks between symbols and appends the phones. A character that no symbol
 * covers fails the whole conversion, so the caller gets a complete pronunciation or none.
 */
#include "speech/lm/phones.h"

#include <array>
#include <utility>

namespace orvel::lm {
namespace {

// Longest symbols first, so that "aI@" wins over "aI" and "a".
constexpr std::array<std::pair<std::string_view, std::string_view>, 72> kPhones{{
    {"aI@", "AY ER"}, {"aI3", "AY ER"}, {"aU@", "AW ER"}, {"i@3", "IH R"},

    {"A:", "AA"}, {"A@", "AA R"}, {"a#", "AH"}, {"a2", "AH"}, {"aa", "AE"}, {"aI", "AY"}, {"aU", "AW"},
    {"e@", "EH R"}, {"eI", "EY"}, {"i:", "IY"}, {"i@", "IY AH"}, {"I#", "IH"}, {"I2", "IH"}, {"O:", "AO"},
    {"O@", "AO R"}, {"o@", "AO R"}, {"OI", "OY"}, {"oU", "OW"}, {"@U", "OW"}, {"U@", "UH R"}, {"u:", "UW"},
    {"3:", "ER"}, {"@2", "AH"}, {"@5", "AH"}, {"@L", "AH L"}, {"tS", "CH"}, {"dZ", "JH"}, {"t#", "T"},
    {"d#", "D"}, {"n-", "N"}, {"r-", "R"}, {"l-", "L"},

    {"a", "AE"}, {"A", "AA"}, {"0", "AA"}, {"E", "EH"}, {"e", "EH"}, {"I", "IH"}, {"i", "IY"},
    {"O", "AO"}, {"U", "UH"}, {"u", "UW"}, {"V", "AH"}, {"@", "AH"}, {"3", "ER"},
    {"p", "P"}, {"b", "B"}, {"t", "T"}, {"d", "D"}, {"k", "K"}, {"g", "G"}, {"f", "F"}, {"v", "V"},
    {"T", "TH"}, {"D", "DH"}, {"s", "S"}, {"z", "Z"}, {"S", "SH"}, {"Z", "ZH"}, {"h", "HH"}, {"m", "M"},
    {"n", "N"}, {"N", "NG"}, {"l", "L"}, {"r", "R"}, {"w", "W"}, {"j", "Y"}, {"x", "K"},
}};

// Stress, length and syllable marks carry no phone.
bool mark(char c) { return c == '\'' || c == ',' || c == '%' || c == '=' || c == '_' || c == '-' || c == ' '; }

}  // namespace

std::optional<std::string> dictionary_phones(std::string_view mnemonics) {
  std::string out;
  std::size_t at = 0;
  while (at < mnemonics.size()) {
    // A mark inside a symbol, such as the hyphen of "n-", is taken with that symbol below.
    if (mark(mnemonics[at]) || mnemonics[at] == '\n') {
      ++at;
      continue;
    }
    std::string_view found;
    std::size_t length = 0;
    for (const auto& [symbol, phones] : kPhones) {
      // "tSi:p" matches both "t" and "tS" at its start; the longer one wins and the result is "CH
      // IY P". Near the end substr returns fewer characters, which then do not compare equal.
      if (symbol.size() > length && mnemonics.substr(at, symbol.size()) == symbol) {
        found = phones;
        length = symbol.size();
      }
    }
    if (length == 0) return std::nullopt;
    if (!out.empty()) out += ' ';
    out += found;
    at += length;
  }
  // Empty input and input of marks alone also give none.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace orvel::lm
