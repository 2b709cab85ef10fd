/*
 * Pins down the URL parser and the codecs beside it by input and expected output. A table sends
 * each text through parse and, where it parses, back through href, so reading and writing are
 * checked as a pair. The other tests look at the single parts of a parsed URL and at percent and
 * form coding.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace orvel::url {
namespace {

TEST(Url, ParsesAndWritesBackLikeABrowser) {
  struct Case {
    std::string_view text;
    std::string_view href;  // empty: does not parse
  } cases[] = {
      {"HTTP://EXAMPLE.com:80/a/./b/../c?x y#z w", "http://example.com/a/c?x%20y#z%20w"},
      {"https://example.com", "https://example.com/"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https:example.com/a", "https://example.com/a"},
      {"  https://example.com/\t\n ", "https://example.com/"},
      {"https://example.com/%2e%2E/a/%2E", "https://example.com/a/"},
      {"https://example.com/?it's", "https://example.com/?it%27s"},
      {"orvel://add?it's", "orvel://add?it's"},
      {"https://0x7F.1:8787/", "https://127.0.0.1:8787/"},
      {"https://127.1/", "https://127.0.0.1/"},
      {"https://0177.0.0.1./", "https://127.0.0.1/"},
      {"https://[0:0:0:0:0:ffff:7f00:1]/", "https://[::ffff:7f00:1]/"},
      {"https://[::ffff:127.0.0.1]/", "https://[::ffff:7f00:1]/"},
      {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
      {"https://[::]/", "https://[::]/"},
      {"https://u:p@h/", "https://u:p@h/"},
      {"https://a@b@h/", "https://a%40b@h/"},
      {"https://%61.example/", "https://a.example/"},
      {"https://ÉXAMPLE.com/", "https://xn--xample-9ua.com/"},
      {"orvel://ADD/x", "orvel://ADD/x"},
      {"orvel://add", "orvel://add"},
      {"orvel:account", "orvel:account"},
      {"orvel:/.//x", "orvel:/.//x"},
      {"orvel://h/ä", "orvel://h/%C3%A4"},
      {"mailto:a@b", "mailto:a@b"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"https://256.0.0.1/", ""},
      {"https://1.2.3.4.5/", ""},
      {"https://[1::2::3]/", ""},
      {"https://[::1/", ""},
      {"https://exa mple/", ""},
      {"https://ex%00ample/", ""},
      {"https://h:65536/", ""},
      {"https://h:8a/", ""},
      {"https://@/", ""},
      {"https:///", ""},
      {"orvel://a b/", ""},
      {"orvel://:1/", ""},
      {"1http://h/", ""},
      {"no scheme", ""},
      {"", ""},
      {"https://h/\xff", ""},
  };
  for (const auto& c : cases) {
    auto url = parse(c.text);
    if (c.href.empty()) {
      // The streamed message is built only when the check fails, which is when url holds a value
      // and href may be called.
      EXPECT_FALSE(url.has_value()) << c.text << " -> " << url->href();
      continue;
    }
    // Ends the test at the first text that fails to parse, before the next line would dereference
    // an empty optional.
    ASSERT_TRUE(url.has_value()) << c.text;
    EXPECT_EQ(url->href(), c.href) << c.text;
  }
}

TEST(Url, SplitsItsParts) {
  auto url = parse("http://user:pw@127.0.0.1:8787/join?q#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "http");
  EXPECT_TRUE(url->has_credentials());
  EXPECT_EQ(url->host->text, "127.0.0.1");
  // The port is an optional, so this also fails when no port was kept.
  EXPECT_EQ(url->port, 8787);
  EXPECT_EQ(url->path(), "/join");
  EXPECT_EQ(url->query, "q");
  EXPECT_EQ(url->fragment, "frag");

  auto bare = parse("orvel://account");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->host->text, "account");
  EXPECT_EQ(bare->path(), "");
  EXPECT_FALSE(bare->query.has_value());
  EXPECT_FALSE(bare->fragment.has_value());
  EXPECT_FALSE(parse("https://h:443/")->port.has_value());  // the default port is no port
  // A bare colon before the at sign leaves name and password empty, which counts as no
  // credentials.
  EXPECT_FALSE(parse("https://:@h/")->has_credentials());
  // A question mark with nothing after it gives a present but empty query, unlike the absent one
  // of bare.
  EXPECT_EQ(parse("orvel://add?#")->query, "");
}

TEST(Url, PercentDecodeKeepsLoneSigns) {
  // Both %4a and %4A give J; %zz has no hex digits and the last %4% lacks a second one, so those
  // bytes stay.
  EXPECT_EQ(percent_decode("a%20b%4a%4A%zz%4%"), "a bJJ%zz%4%");
}

TEST(Url, FormDecodeReadsPlusAsSpace) {
  EXPECT_EQ(form_decode("long+enough+password"), "long enough password");
  // %2B has to come out as a plus, so only literal plus signs may turn into spaces.
  EXPECT_EQ(form_decode("a%2Bb+c%20d%zz%"), "a+b c d%zz%");
}

TEST(Url, PercentEncodeKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("a-Z_0.9~"), "a-Z_0.9~");
  EXPECT_EQ(percent_encode("client_id=x&redirect_uri=http://h/?a b%\xc3\xa9"),
            "client_id%3Dx%26redirect_uri%3Dhttp%3A%2F%2Fh%2F%3Fa%20b%25%C3%A9");
  std::string every;
  // The counter is an int because a byte would wrap after 255 and never end the loop.
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  EXPECT_EQ(percent_decode(percent_encode(every)), every);
}

}  // namespace
}  // namespace orvel::url
