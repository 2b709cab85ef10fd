/*
 * Pins which text from outside the program is accepted, and the exact sentence given back when it
 * isn't. deep_link turns an address into an Activation, external_url passes addresses to be opened
 * elsewhere, and route_link joins the two by posting an event or nothing. An Activation also
 * checks itself with validate and travels as JSON, written by to_json and read by read_activation.
 */
#include "desktop/boundary.h"

#include <gtest/gtest.h>

#include <vector>

#include "desktop/events.h"

namespace orvel::boundary {
namespace {

constexpr std::string_view refused = "Open the link from Orvel, or ask the sender to send it again.";
constexpr std::string_view bad_text = "Enter task text of at most 16,384 bytes, without control characters.";
// 43 base64url characters carry 258 bits, two more than the 256 of 32 bytes. A stands for six zero
// bits, so the two surplus bits are clear and the code is canonical.
const std::string code43(43, 'A');

std::string web_join() { return std::string(ORVEL_WEB_APP_ORIGIN) + "/join#token"; }

TEST(DeepLink, ReadsEachKindAndRefusesEverythingElse) {
  struct Case {
    std::string link;
    std::optional<Activation> expected;  // none: refused with the general sentence
  };
  // A list identifier in upper case, without hyphens or in braces comes out in the lower-case
  // hyphenated form that validate demands. In the query + is a blank and %2B a plus, empty parts
  // between & are skipped, and a repeated or unknown key refuses the link. A raw no-break space is
  // refused where its escaped form %C2%A0 passes. A slash may follow add but not account.
  const std::vector<Case> cases = {
      {"orvel://account", Activation{Account{}}},
      {"orvel://account/", {}},
      {"orvel://account?x=1", {}},
      {"orvel://account#x", {}},
      {"orvel://authorise#code=" + code43, Activation{Authorise{code43}}},
      {"orvel://authorise#code=" + code43.substr(1), {}},
      {"orvel://authorise#code=" + code43 + "A", {}},
      {"orvel://authorise#code=" + code43.substr(1) + "+", {}},
      {"orvel://authorise#code=" + code43.substr(1) + "B", {}},  // surplus bits set
      {"orvel://add?text=Buy+milk", Activation{Entry{"Buy milk", {}}}},
      {"orvel://add/?text=x", Activation{Entry{"x", {}}}},
      {"orvel://add?text=a%0Ab", Activation{Entry{"a\nb", {}}}},
      {"orvel://add?text=%4a%4A", Activation{Entry{"JJ", {}}}},
      {"orvel://add?text=a%2Bb&&", Activation{Entry{"a+b", {}}}},
      {"orvel://add?text=caf%C3%A9&list_id=0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9",
       Activation{Entry{"café", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"}}},
      {"orvel://add?list_id=0f1e2d3c4b5a49788695a4b3c2d1e0f9&text=x",
       Activation{Entry{"x", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"}}},
      {"orvel://add?text=x&list_id={0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9}",
       Activation{Entry{"x", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"}}},
      {"orvel://add?text=x&text=y", {}},
      {"orvel://add?text=x&colour=red", {}},
      {"orvel://add?list_id=0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", {}},
      {"orvel://add?text=x&list_id=not-a-uuid", {}},
      {"orvel://add?text=%FF", {}},
      {"orvel://add?text=x#more", {}},
      {"orvel://add/more?text=x", {}},
      {"orvel://ADD?text=x", {}},
      {"orvel://add?text=a b", {}},
      {"orvel://add?text=a\tb", {}},
      {"orvel://add?text=a\u00a0b", {}},
      {"orvel://add?text=a%C2%A0b", Activation{Entry{"a\u00a0b", {}}}},
      {"orvel://add?text=a%", {}},
      {"orvel://add?text=a%4", {}},
      {"orvel://add?text=a%zz", {}},
      {"orvel://user@add?text=x", {}},
      {"http://127.0.0.1:8787/join#invite", Activation{Join{"http://127.0.0.1:8787/join#invite"}}},
      {"http://127.0.0.1:8787/join#", {}},
      {"http://127.0.0.1:8787/join?x=1#invite", {}},
      {"http://127.0.0.1:8788/join#invite", {}},
      {"http://127.0.0.1:8787/other#invite", {}},
      {"orvel://join#invite", Activation{Join{"orvel://join#invite"}}},
      {"orvel://join", {}},
      {web_join(), Activation{Join{web_join()}}},
      {"https://elsewhere.example/join#token", {}},
      {"https://example.com/", {}},
      {"", {}},
      {"orvel:", {}},
  };
  for (const auto& c : cases) {
    auto got = deep_link(c.link);
    if (c.expected) {
      // gtest builds the message only when the assertion fails, so error() is read only when there
      // is one. Stopping here also keeps *got from reading an empty result.
      ASSERT_TRUE(got.has_value()) << c.link << ": " << got.error();
      EXPECT_EQ(*got, *c.expected) << c.link;
    } else {
      ASSERT_FALSE(got.has_value()) << c.link << " read as " << got->to_json();
      EXPECT_EQ(got.error(), refused) << c.link;
    }
  }
}

TEST(DeepLink, AnAddLinkWithABlankTextAnswersTheTextCheck) {
  // These links are well formed and decode to three blanks, two blanks and nothing, so the refusal
  // names the text and not the link.
  for (std::string link : {"orvel://add?text=+++", "orvel://add?text=%20%20", "orvel://add?text="}) {
    auto got = deep_link(link);
    ASSERT_FALSE(got.has_value()) << link;
    EXPECT_EQ(got.error(), bad_text) << link;
  }
}

TEST(DeepLink, RefusesOverlongLinksBeforeParsing) {
  std::string base = "orvel://add?text=";
  // Exactly max_link_bytes long: 17 bytes of base, the rest filler. One byte more changes the
  // answer from the text sentence to the general one, so the length has to be checked before the
  // text.
  std::string fits = base + std::string(max_link_bytes - base.size(), 'a');
  // The text itself is too long for a task, so the text check answers.
  EXPECT_EQ(deep_link(fits).error(), bad_text);
  EXPECT_EQ(deep_link(fits + "a").error(), refused);
  std::string https = "https://example.com/" + std::string(max_link_bytes, 'a');
  EXPECT_EQ(external_url(https).error(), "The link is invalid.");
}

TEST(ExternalUrl, OpensHttpsAndTheLocalServerOnly) {
  constexpr std::string_view outside =
      "Only HTTPS links and the fixed local development server can be opened outside Orvel.";
  constexpr std::string_view invalid = "The link is invalid.";
  struct Case {
    std::string link;
    std::string_view error;  // empty: accepted
    std::string href = {};
  } cases[] = {
      {"https://example.com/a?b#c", {}, "https://example.com/a?b#c"},
      {"HTTPS://Example.COM:8443/x", {}, "https://example.com:8443/x"},
      {"https://example.com:443", {}, "https://example.com/"},
      {"http://127.0.0.1:8787/join", {}, "http://127.0.0.1:8787/join"},
      {"http://2130706433:8787/", {}, "http://127.0.0.1:8787/"},
      {"https://bücher.example/", {}, "https://xn--bcher-kva.example/"},
      {"http://localhost:8787/", outside},
      {"http://127.0.0.1:9000/", outside},
      {"http://127.0.0.1/", outside},
      {"http://example.com/", outside},
      {"https://user@example.com/", outside},
      {"https://:secret@example.com/", outside},
      {"ftp://example.com/", outside},
      {"mailto:someone@example.com", outside},
      {"orvel://account", outside},
      {"not a link", invalid},
      {"https://exa mple.com/", invalid},
      {"https://example.com/\x01", invalid},
      {"https://example.com/\u0085", invalid},
      {"https://[::1", invalid},
      {"https://", invalid},
      {"https://example.com:99999/", invalid},
  };
  for (const auto& c : cases) {
    auto got = external_url(c.link);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.link << ": " << got.error();
      EXPECT_EQ(got->href(), c.href) << c.link;
    } else {
      ASSERT_FALSE(got.has_value()) << c.link;
      EXPECT_EQ(got.error(), c.error) << c.link;
    }
  }
}

// Tab, carriage return and line feed pass; U+0001, U+007F and U+0085 don't, nor does the byte FF,
// which is not UTF-8. Blanks around the text are fine, but blanks alone are refused, U+3000 and
// U+00A0 included. A text of exactly max_text_bytes still passes.
TEST(TaskText, RefusesBlankOverlongAndControlText) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {" Buy milk ", true},
      {"a\tb\r\nc", true},
      {"caf\u00e9 \u00a0", true},
      {std::string(max_text_bytes, 'x'), true},
      {std::string(max_text_bytes + 1, 'x'), false},
      {"", false},
      {" \t\n", false},
      {"\u3000\u00a0", false},
      {"a\x01", false},
      {"a\x7f", false},
      {"a\u0085", false},
      {"a\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_text(c.text).has_value(), c.ok) << c.text;
}

// Only the form of a list identifier is checked, so the all-zero one passes. Upper case and
// missing hyphens are refused here although deep_link takes them, because it rewrites them into
// this form.
TEST(Identifiers, ListAndTaskIds) {
  EXPECT_TRUE(canonical_list_id("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"));
  EXPECT_TRUE(canonical_list_id("00000000-0000-0000-0000-000000000000"));
  EXPECT_FALSE(canonical_list_id("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"));
  EXPECT_FALSE(canonical_list_id("0f1e2d3c4b5a49788695a4b3c2d1e0f9"));
  EXPECT_FALSE(canonical_list_id("{0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f}"));
  EXPECT_FALSE(canonical_list_id("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0fg"));

  // A task identifier is a base of up to 64 characters, optionally followed by _r and an
  // occurrence number from 1 to 4095 without a leading zero. The suffix isn't counted in the 64.
  // The number of twenty nines doesn't fit in 64 bits and has to be refused, not wrapped into the
  // range.
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"task.1", false},
      {"task_r1", true},
      {"task_r4095", true},
      {"task_r0", false},
      {"task_r01", false},
      {"task_r4096", false},
      {"task_r99999999999999999999", false},
      {"task_r", true},      // nothing after "_r": a plain id
      {"task_rx", true},     // a letter after "_r": a plain id
      {"task_r1_r2", false}, // the base is itself an occurrence
      {std::string(64, 'a') + "_r1", true},
      {std::string(65, 'a') + "_r1", false},
      {"_r1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_task_id(c.id), c.ok) << c.id;
}

// 42 letters and a * keep the code at 43 characters, so that only the character is at fault and
// not the length. An invitation that reads as another kind of link gets the invitation sentence,
// while one that doesn't read as a link gets the same general sentence as deep_link.
TEST(Activation, ChecksEachKindWithItsSentence) {
  const std::string list = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  struct Case {
    Activation activation;
    std::string_view error;  // empty: passes
  } cases[] = {
      {{Focus{}}, {}},
      {{Authorise{code43}}, {}},
      {{Authorise{"short"}}, "The encoded identity has an invalid length."},
      {{Authorise{code43.substr(1) + "*"}}, "The encoded identity is not canonical base64url."},
      {{Add{"  "}}, bad_text},
      {{Entry{"x", list}}, {}},
      {{Entry{"x", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"}}, "The list identifier is invalid."},
      {{Entry{"\x02", list}}, bad_text},
      {{Join{"orvel://join#x"}}, {}},
      {{Join{"orvel://account"}}, "The invitation address is invalid."},
      {{Join{"nonsense"}}, refused},
      {{OpenTask{list, "task_r2"}}, {}},
      {{OpenTask{"nope", "task"}}, "The notification list identifier is invalid."},
      {{OpenTask{list, "task_r0"}}, "The notification task identifier is invalid."},
  };
  for (const auto& c : cases) {
    auto r = c.activation.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.activation.to_json() << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.activation.to_json();
      EXPECT_EQ(r.error(), c.error) << c.activation.to_json();
    }
  }
}

TEST(Activation, WritesAndReadsItsJsonForm) {
  // Entry appears with and without a list, and the Add text holds quotes and a line feed, so
  // escaping has to survive the round trip.
  const Activation all[] = {
      {Focus{}},
      {QuickAdd{}},
      {Account{}},
      {Authorise{code43}},
      {Add{"Buy \"milk\"\n"}},
      {Entry{"x", {}}},
      {Entry{"x", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"}},
      {Join{"orvel://join#x"}},
      {OpenTask{"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", "t1"}},
      {Quit{}},
  };
  for (const auto& a : all) {
    auto value = json::parse(a.to_json());
    ASSERT_TRUE(value.has_value()) << a.to_json();
    auto back = read_activation(*value);
    ASSERT_TRUE(back.has_value()) << a.to_json() << ": " << back.error();
    EXPECT_EQ(*back, a);
  }
  // These fix the text itself: kind comes first, and a missing list is written as null, not left
  // out. l and t aren't valid list and task identifiers in a checked activation, yet to_json
  // writes them, so it doesn't validate.
  EXPECT_EQ((Activation{Entry{"x", {}}}.to_json()), R"({"kind":"entry","text":"x","list_id":null})");
  EXPECT_EQ((Activation{OpenTask{"l", "t"}}.to_json()), R"({"kind":"open_task","list_id":"l","task_id":"t"})");
  EXPECT_EQ((Activation{Quit{}}.to_json()), R"({"kind":"quit"})");
}

TEST(Activation, ReadsStrictlyExceptForKindsWithoutFields) {
  // focus and account ignore surplus members, while add refuses one. In an entry an absent list_id
  // and a null one read the same, but a number is refused. Member order is free; the case of the
  // kind is not.
  struct Case {
    std::string_view json;
    std::optional<Activation> expected;
  } cases[] = {
      {R"({"kind":"focus","extra":[1,2]})", Activation{Focus{}}},
      {R"({"shown":true,"kind":"account"})", Activation{Account{}}},
      {R"({"kind":"entry","text":"x"})", Activation{Entry{"x", {}}}},
      {R"({"kind":"entry","list_id":null,"text":"x"})", Activation{Entry{"x", {}}}},
      {R"({"kind":"add","text":"x","extra":1})", {}},
      {R"({"kind":"add"})", {}},
      {R"({"kind":"add","text":5})", {}},
      {R"({"kind":"entry","text":"x","list_id":5})", {}},
      {R"({"kind":"Focus"})", {}},
      {R"({"kind":"open_task","list_id":"l"})", {}},
      {R"({"text":"x"})", {}},
      {R"(["focus"])", {}},
      {R"("focus")", {}},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.json);
    // Each row is valid JSON, so a refusal can only come from read_activation.
    ASSERT_TRUE(value.has_value()) << c.json;
    auto got = read_activation(*value);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error();
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_FALSE(got.has_value()) << c.json;
    }
  }
}

TEST(RouteLink, PostsAnActivationAnOutsideLinkOrNothing) {
  std::vector<desktop::UiEvent> posted;
  Post post = [&](desktop::UiEvent&& event) {
    posted.push_back(std::move(event));
    return false;  // a loop that has ended is no failure of route_link
  };
  // Four links, two events: the script address is neither a deep link nor an allowed outside one,
  // and the add link has a blank text, so neither posts anything.
  route_link(post, "orvel://account");
  route_link(post, "HTTPS://Example.com/a");
  route_link(post, "javascript:alert(1)");
  route_link(post, "orvel://add?text=");
  // Stops on a wrong count, since posted[0] and posted[1] are read next.
  ASSERT_EQ(posted.size(), 2u);
  auto* activation = std::get_if<desktop::UiEvent::Activation>(&posted[0].value);
  ASSERT_NE(activation, nullptr);
  EXPECT_EQ(activation->activation, Activation{Account{}});
  auto* outside = std::get_if<desktop::UiEvent::OpenExternal>(&posted[1].value);
  ASSERT_NE(outside, nullptr);
  EXPECT_EQ(outside->url, "HTTPS://Example.com/a");  // as given, not the parsed form
}

}  // namespace
}  // namespace orvel::boundary
