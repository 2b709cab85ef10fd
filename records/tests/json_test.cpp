/*
 * Checks the JSON reader, its error positions and the writer. Parsing tests compare values, number
 * types and full error sentences with line and column; writing tests compare output byte for byte,
 * some of them against the library's own dump. Several tests feed one side into the other, so
 * quote and parse, or dump and parse, must agree. Texts longer than one bulk step are tried with a
 * special byte at each place, because a fault there could depend on alignment alone.
 */
#include "records/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orvel::json {
namespace {

// A whole number without a sign is unsigned if it fits 64 bits, one with a minus is signed, and
// one that fits neither becomes a float: 18446744073709551615 is the last unsigned value. A
// fraction or an exponent makes a float even when the value is whole. 1e-400 is too small for a
// double but is accepted, whereas 1e400 is refused further down.
TEST(JsonParse, KeepsIntegersApartFromFloats) {
  struct Case {
    std::string_view text;
    Value::value_t type;
  } cases[] = {
      {"1", Value::value_t::number_unsigned},
      {"-1", Value::value_t::number_integer},
      {"-0", Value::value_t::number_integer},
      {"1.0", Value::value_t::number_float},
      {"1e2", Value::value_t::number_float},
      {"18446744073709551615", Value::value_t::number_unsigned},
      {"18446744073709551616", Value::value_t::number_float},
      {"-9223372036854775808", Value::value_t::number_integer},
      {"-9223372036854775809", Value::value_t::number_float},
      {"1e-400", Value::value_t::number_float},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
    EXPECT_EQ(v->type(), c.type) << c.text;
  }
  // The type alone would not show a rounded value, so the two extremes are read back exactly.
  EXPECT_EQ(parse("-9223372036854775808")->get<std::int64_t>(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse("18446744073709551615")->get<std::uint64_t>(),
            std::numeric_limits<std::uint64_t>::max());
}

// Asking a non-object for a member is not an error; arrays, strings and null answer as an object
// without the key does.
TEST(JsonMember, IsNullUnlessAnObjectHoldsTheKey) {
  struct Case {
    std::string_view object;
    std::string_view key;
    std::string_view member;
  } cases[] = {
      {R"({"a":{"b":1}})", "a", R"({"b":1})"},
      {R"({"a":false})", "a", "false"},
      {R"({"a":1})", "b", "null"},
      {R"(["a"])", "a", "null"},
      {R"("a")", "a", "null"},
      {"null", "a", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    EXPECT_EQ(member(*parse(c.object), c.key), *parse(c.member));
  }
  // Only find tells a null member from an absent one.
  const Value object = *parse(R"({"a":null})");
  ASSERT_NE(find(object, "a"), nullptr);
  EXPECT_TRUE(find(object, "a")->is_null());
  EXPECT_EQ(find(object, "b"), nullptr);
  EXPECT_EQ(find(*parse("[1]"), "a"), nullptr);
}

TEST(JsonParse, DecodesStrings) {
  auto v = parse(R"(" \" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00 é")");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(v->get<std::string>(),
            " \" \\ / \b \f \n \r \t \xC3\xA9 \xF0\x9F\x98\x80 \xC3\xA9");
  // The expected string is built by length, since a literal "\0" would convert to an empty string.
  EXPECT_EQ(parse(R"("\u0000")")->get<std::string>(), std::string(1, '\0'));
}

// Long runs are read in bulk, so every special byte is tried at every place
// of a text longer than one step of the bulk reading.
TEST(JsonParse, ReadsEveryPlaceOfALongText) {
  const std::string safe = "abcdefghijklmnopqrstuvwxyz0123456789+/=";
  for (const std::string special : {"\"", "\\", "\n", "\x01", "\xC3\xA9", "\xF0\x9F\x98\x80"}) {
    // The bound is inclusive, so the special text is also tried after the last byte: 39 safe bytes
    // give 40 places.
    for (std::size_t at = 0; at <= safe.size(); ++at) {
      std::string text = safe;
      text.insert(at, special);
      auto read = parse(quote(text));
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->get<std::string>(), text) << "at " << at;
    }
  }
  struct Case {
    std::string bad;
    std::string_view error;
  } cases[] = {
      {"\x01", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xFF", "invalid unicode code point"},
  };
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= safe.size(); ++at) {
      std::string text = "\"" + safe + "\"";
      // Inserted by hand, because quote would escape the control byte. The opening quote is column
      // 1, so a bad byte at place 0 stands in column 2, hence at + 2.
      text.insert(at + 1, c.bad);
      auto read = parse(text);
      ASSERT_FALSE(read) << "at " << at;
      EXPECT_EQ(read.error(), std::string(c.error) + " at line 1 column " + std::to_string(at + 2)) << "at " << at;
    }
  }
}

// Only a member's long string without an escape is left in the text; put
// back, the views give the tree the whole parse gives, the last of a
// repeated key counting.
TEST(JsonParse, LeavesLongPlainMembersInTheText) {
  // Exactly as long as view_from, which shows that the limit itself already counts as long.
  const std::string long_text(8, 'x');
  const std::string text = R"({"a":")" + long_text + R"(","b":"short","c":")" + long_text + R"(\n","d":[")" +
                           long_text + R"("],"e":{"f":")" + long_text + R"(é"},"g":")" + long_text +
                           R"(","g":1,"h":")" + long_text + "\"}";
  for (bool last : {false, true}) {
    // Each pair joins a node of the returned tree to its text, so both the tree and the source
    // text must outlive the views.
    std::vector<std::pair<Value*, std::string_view>> views;
    auto viewed = parse(text, {.keep_last_duplicate = last, .views = &views, .view_from = 8});
    auto whole = parse(text, {.keep_last_duplicate = last});
    ASSERT_EQ(viewed.has_value(), whole.has_value());
    if (!last) {
      // Column 103 is the closing quote of the second key g. Columns count bytes, so the é before
      // it takes two.
      EXPECT_EQ(whole.error(), "duplicate field `g` at line 1 column 103");
      EXPECT_EQ(viewed.error(), whole.error());  // placed as the whole parse places it
      continue;
    }
    ASSERT_TRUE(viewed) << viewed.error();
    // "a" and "h" only: "b" is short, "c" escapes, "d" is no member, "f" is
    // not ASCII and the last "g" is a number.
    ASSERT_EQ(views.size(), 2u);
    // Addresses are compared, since the caller fills in the very node the pointer names.
    EXPECT_EQ(views[0].first, &(*viewed)["a"]);
    EXPECT_EQ(views[1].first, &(*viewed)["h"]);
    // A viewed node holds an empty string until its text is put back; only then does the tree
    // equal the whole parse.
    for (auto& [node, view] : views) {
      EXPECT_EQ(*node, "");
      EXPECT_EQ(view, long_text);
      *node = std::string(view);
    }
    EXPECT_EQ(*viewed, *whole);
  }
}

// Lines and columns start at 1, and a text that ends too soon is placed at the last byte read, so
// empty input gives column 0. Wrong literals are placed at the first byte that differs: the x of
// trux is column 11. The bytes C0 80 are an overlong form and ED A0 80 an encoded surrogate, both
// refused at their first byte.
TEST(JsonParse, RefusesWithPlacedSentences) {
  struct Case {
    std::string text;
    std::string_view error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {R"([{"b":{"a":1,"a":2}}])", "duplicate field `a` at line 1 column 16"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 7"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {".5", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"nan", "expected ident at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"{\n  \"a\": trux\n}", "expected ident at line 2 column 11"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    // PrintToString escapes control and invalid bytes, which would otherwise garble the failure
    // message.
    ASSERT_FALSE(v.has_value()) << testing::PrintToString(c.text);
    EXPECT_EQ(v.error(), c.error) << testing::PrintToString(c.text);
  }
}

// The option reaches nested objects too, and the later value replaces the earlier one whole.
TEST(JsonParse, RepeatedKeysMayKeepTheLast) {
  auto v = parse(R"({"a":1,"b":{"c":1,"c":[2]},"a":3})", ParseOptions{.keep_last_duplicate = true});
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(dump(*v), R"({"a":3,"b":{"c":[2]}})");
}

TEST(JsonParse, DepthIsLimited) {
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(parse(nested(max_depth)).has_value());
  // The error sits on the first bracket past the limit. With max_depth + 1 brackets that is column
  // 129, so this text also pins max_depth at 128.
  EXPECT_EQ(parse(nested(max_depth + 1)).error(),
            "recursion limit exceeded at line 1 column 129");
  // Far too deep for the stack if it were followed.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')).has_value());
  std::string objects;
  for (int i = 0; i < 200; ++i) objects += R"({"a":)";
  EXPECT_FALSE(parse(objects).has_value());
  // The caller's limit is inclusive as well: three levels pass with a limit of 3, and four do not.
  EXPECT_TRUE(parse(nested(3), ParseOptions{.max_depth = 3}).has_value());
  EXPECT_FALSE(parse(nested(4), ParseOptions{.max_depth = 3}).has_value());
}

// An end position is the column of the last byte, not the one after it: 22 fills columns 11 and 12
// and ends at 12. A key ends at its closing quote. The end of the document includes trailing
// spaces, so it is column 21 where the root ends at 19.
TEST(JsonParse, PositionsOfValuesAndKeys) {
  auto p = parse_with_positions("{\"a\": [1, 22],\n \"bc\": {\"d\": null}}  ");
  ASSERT_TRUE(p.has_value()) << p.error();
  const Value& root = p->value();
  EXPECT_EQ(p->end_of(root), (Position{2, 19}));
  EXPECT_EQ(p->end_of(root["a"]), (Position{1, 13}));
  EXPECT_EQ(p->key_end_of(root["a"]), (Position{1, 4}));
  EXPECT_EQ(p->end_of(root["a"][1]), (Position{1, 12}));
  EXPECT_EQ(p->key_end_of(root["bc"]), (Position{2, 5}));
  EXPECT_EQ(p->end_of(root["bc"]["d"]), (Position{2, 17}));
  EXPECT_EQ(p->end(), (Position{2, 21}));
  // Equal to the null under "d" but not a node of this tree, so lookup must go by the node itself
  // and not by its value.
  Value other;
  EXPECT_EQ(p->end_of(other), std::nullopt);
  // Moving the result keeps its positions valid.
  Parsed moved = std::move(*p);
  EXPECT_EQ(moved.end_of(moved.value()["a"][0]), (Position{1, 8}));
}

TEST(JsonWrite, MinimalEscapingByteForByte) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls += static_cast<char>(c);
  EXPECT_EQ(quote(all_controls),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
            "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
  // The slash, byte 7F and text beyond ASCII, even the line separator E2 80 A8, are written
  // unescaped.
  EXPECT_EQ(quote("\"\\/\x7f\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80"),
            "\"\\\"\\\\/\x7f\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\"");
}

// Long safe runs are copied in words; a special byte anywhere in or around
// a word must still be escaped as the library's own dump does.
TEST(JsonWrite, EscapesAtEveryPlaceOfALongText) {
  const std::string safe = "abcdefgh\xC3\xA9ijklmnopqrstuvwxyz0123456789+/=";
  for (const char special : {'"', '\\', '\n', '\x01', '\x1f'}) {
    for (std::size_t at = 0; at <= safe.size(); ++at) {
      // Skips places inside a multi-byte character. Splitting é at offset 9 would make invalid
      // UTF-8, on which the library's dump throws.
      if (at < safe.size() && (static_cast<unsigned char>(safe[at]) & 0xC0) == 0x80) continue;
      std::string text = safe;
      text.insert(at, 1, special);
      EXPECT_EQ(quote(text), Value(text).dump()) << "byte " << int(special) << " at " << at;
    }
  }
}

// The caller never writes a comma or colon. The nested empty containers show that a value after a
// closed one still gets its comma, and an unset optional is written as null.
TEST(JsonWrite, WriterPlacesSeparators) {
  Writer w;
  w.begin_object()
      .key("a")
      .begin_array()
      .integer(-1)
      .unsigned_integer(18446744073709551615u)
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .end_array()
      .key("b")
      .null()
      .key("c")
      .boolean(false)
      .key("d")
      .optional_integer(std::optional<std::int64_t>{})
      .key("e")
      .raw(R"({"x":1})")
      .end_object();
  EXPECT_EQ(w.text(),
            R"({"a":[-1,18446744073709551615,{},[]],"b":null,"c":false,"d":null,"e":{"x":1}})");
}

// Borrowed texts sit in the output where they were written, first, last
// or side by side, and are not copied until the output is joined.
TEST(JsonWrite, BorrowedTextsKeepTheirPlace) {
  // Both strings must outlive the writer's use of them, because it keeps only references to their
  // bytes.
  const std::string first = R"("a long document")";
  const std::string second = "[1,2]";
  Writer w;
  w.begin_array().borrow(first).borrow(second).begin_object().key("d").borrow(first).end_object().end_array();
  const std::string expected = R"(["a long document",[1,2],{"d":"a long document"}])";
  // The size counts borrowed bytes before anything is joined.
  EXPECT_EQ(w.size(), expected.size());
  std::string joined;
  for (std::string_view piece : w.pieces()) joined += piece;
  EXPECT_EQ(joined, expected);
  // Equal content would not rule out a copy, so a piece must start at the same address as the
  // borrowed string.
  const auto pieces = w.pieces();
  EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(),
                          [&](std::string_view p) { return p.data() == first.data(); }))
      << "the text is borrowed, not copied";
  EXPECT_EQ(std::move(w).take(), expected);

  // The writer's own text before and after a borrowed one is a piece even when empty, hence three
  // pieces for one text.
  Writer plain;
  plain.borrow(second);
  EXPECT_EQ(plain.pieces(), (std::vector<std::string_view>{"", second, ""}));
  EXPECT_EQ(std::move(plain).take(), second);
}

TEST(JsonWrite, DumpIsCompactSortedAndRoundTrips) {
  const std::string text = R"({"z":[1,-2,1.5,"\u001f\u00e9"],"a":{"y":true,"b":null}})";
  auto v = parse(text);
  ASSERT_TRUE(v.has_value()) << v.error();
  // Keys come out sorted because the library keeps objects in an ordered map. The escaped é
  // becomes raw bytes, while the control character stays escaped.
  EXPECT_EQ(dump(*v), "{\"a\":{\"b\":null,\"y\":true},\"z\":[1,-2,1.5,\"\\u001f\xC3\xA9\"]}");
  EXPECT_EQ(parse(dump(*v)), v);
}

// A fragment is written where it stands, as the tree it replaces would be;
// a binary value that is not one stays null.
TEST(JsonWrite, FragmentsAreWrittenAsTheyStand) {
  // Already in the form dump writes, with no spaces and minimal escapes. A fragment's bytes are
  // not reformatted, so another layout would differ from the dumped tree.
  const std::string rows = "[{\"id\":\"a\\\"b\\u0001\"},{\"id\":\"\xC3\xA9\xE2\x80\xA8\"}]";
  auto tree = parse(rows);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  Value with_tree = {{"rows", *tree}, {"n", 2}, {"nested", Value::array({*tree})}};
  Value with_text = {{"rows", fragment(rows)}, {"n", 2}, {"nested", Value::array({fragment(rows)})}};
  EXPECT_EQ(dump(with_text), dump(with_tree));
  EXPECT_EQ(dump(Value(with_text)), dump(with_tree));  // copies keep the text
  // Neither a plain binary value nor one with subtype 7 may be mistaken for a fragment and have
  // its bytes written into the output.
  EXPECT_EQ(dump(Value::array({Value::binary({1, 2}), Value::binary({1, 2}, 7)})), "[null,null]");
}

}  // namespace
}  // namespace orvel::json
