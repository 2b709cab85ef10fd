// The website's language from Accept-Language: what a browser sends, and
// what a careless or hostile one might.
#include <gtest/gtest.h>

#include <string>

#include "server/language.h"

namespace orvel::server {
namespace {

// Checks which of the offered languages is picked for an Accept-Language header. Each header goes
// through picked(), which turns the index from pick_language() back into a language code. "en"
// comes first in the list and is the result when a header has no usable match.
constexpr std::string_view kOffered[] = {"en", "ar", "de", "es", "fr", "nb", "nl", "zh"};

std::string_view picked(std::string_view header) { return kOffered[pick_language(header, kOffered)]; }

TEST(AcceptLanguage, PicksTheHighestRankedLanguageOnOffer) {
  struct Case {
    // A std::string, so that the last case keeps its zero byte and the "fr" after it.
    std::string header;
    std::string_view language;
  };
  const Case cases[] = {
      {"", "en"},
      {"de", "de"},
      {"de-DE,de;q=0.9,en;q=0.8", "de"},
      {"fr;q=0.5, nl", "nl"},
      {"ar-EG", "ar"},
      {"zh-Hant-TW", "zh"},
      {"NB", "nb"},
      {"no", "nb"},
      {"ja, fr;q=0.1", "fr"},
      {"ja", "en"},
      {"de;q=0, es;q=0.2", "es"},
      {"de;q=0", "en"},
      {"*;q=0.5, de;q=0.4", "en"},
      {"es, fr", "es"},
      {"fr;q=0.7, es;q=0.7", "fr"},
      {"  de  ;  q=0.3 , ,fr;Q=0.2", "de"},
      {"es;q=1.000", "es"},
      // Malformed ranges are skipped, not half read.
      {"de;q=1.5", "en"},
      {"de;q=0.0001", "en"},
      {"de;q=", "en"},
      {"de;level=1", "en"},
      {"deutschland-de", "en"},
      {"de-", "en"},
      {"-de", "en"},
      {"d3", "en"},
      {"de;q=0.5x, fr;q=0.1", "fr"},
      {"de-CH-1901", "de"},
      {std::string("de\0fr", 5), "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(picked(c.header), c.language) << c.header;
}

TEST(AcceptLanguage, OverlongOrOverlongListsAreNotRead) {
  // This is 3 bytes over the limit, so even the leading "fr" is not used; cut to the limit, it is.
  std::string padded = "fr," + std::string(kMaxAcceptLanguageBytes, ' ');
  EXPECT_EQ(picked(padded), "en");
  EXPECT_EQ(picked(padded.substr(0, kMaxAcceptLanguageBytes)), "fr");
  std::string many;
  // Adds one range fewer than the limit, so "fr" is the last one allowed; after one more "ja" it
  // is one too many and "en" is picked.
  for (std::size_t i = 0; i + 1 < kMaxLanguageRanges; ++i) many += "ja,";
  EXPECT_EQ(picked(many + "fr"), "fr");
  EXPECT_EQ(picked(many + "ja,fr"), "en");
}

}  // namespace
}  // namespace orvel::server
