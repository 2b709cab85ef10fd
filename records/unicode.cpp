/*
 * Decodes UTF-8 one character at a time and builds trimming, character tests, lower-casing and
 * search text on top of that. The scanning functions go through next(), so they share one
 * treatment of malformed bytes and step by whole characters. The trim functions return views into
 * the caller's text, which must outlive them; the lower-casing and search functions return new
 * strings. No state is kept between calls.
 */
#include "records/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace orvel::unicode {

// `pos` must be below text.size(), since U8_NEXT reads the first byte without a bounds check. It
// reports a malformed sequence as a negative value, which becomes U+FFFD here.
char32_t next(std::string_view text, std::size_t& pos) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(bytes, i, length, c);
  pos = static_cast<std::size_t>(i);
  return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphanumeric(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  // The numeric type adds digits and characters such as "½", which are not alphabetic.
  return u_isUAlphabetic(u) || u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool has_alphanumeric(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (is_alphanumeric(next(text, pos))) return true;
  }
  return false;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves a copy, so `pos` stays in front of the first character that is not a space.
    std::size_t after = pos;
    if (!is_white_space(next(text, after))) break;
    pos = after;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  auto end = text.size();
  while (end > 0) {
    // Step back to the first byte of the last character.
    auto start = end - 1;
    // Continuation bytes have the form 10xxxxxx, and a character spans at most four bytes. For a
    // final U+00A0, bytes C2 A0, this steps from A0 back to C2.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    std::size_t pos = start;
    const char32_t c = next(text, pos);
    // If decoding stops short of `end`, the last bytes are not one whole character. "a" followed
    // by a stray 0x80 decodes just the "a", so trimming stops and the bytes stay.
    if (pos != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next(text, i);
    // U+0080 to U+009F take two bytes in UTF-8, so the test needs decoded characters, not raw
    // bytes.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  if (ascii) {
    out.assign(text);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  auto s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the machine's language; under Turkish rules
  // "I" would become a dotless "ı". Context rules do apply here, so a final "Σ" becomes "ς",
  // unlike in search_form().
  s.toLower(icu::Locale::getRoot());
  s.toUTF8String(out);
  return out;
}

namespace {

// Expects a valid code point. For U+00E9 the two-byte branch gives 0xC0 | 3 and 0x80 | 0x29, that
// is C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

}  // namespace

std::string search_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // NFKC leaves ASCII unchanged, so plain text needs no normalizer.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  std::string composed;
  if (U_SUCCESS(status)) {
    icu::StringByteSink<std::string> sink(&composed);
    nfkc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
  }
  // If ICU fails, the text is searched without normalization; assign() also discards partial
  // output.
  if (U_FAILURE(status)) composed.assign(text);
  for (std::size_t pos = 0; pos < composed.size();) {
    const char32_t c = next(composed, pos);
    // The one unconditional lower-case mapping to more than one code point;
    // the conditional ones (final sigma, locales) are left out on purpose.
    if (c == 0x130) {
      out += "i\xcc\x87";
      continue;
    }
    append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  }
  return out;
}

std::vector<std::string> search_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (is_white_space(next(text, pos))) {
      // The check skips runs of spaces, so no empty word is stored. The clear() below is needed
      // because a moved-from string has an unspecified value.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      // Copies the source bytes, not the decoded character, so malformed sequences stay as they
      // were.
      word.append(text.substr(start, pos - start));
    }
  }
  // The last word has no space after it to trigger the push in the loop.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace orvel::unicode
