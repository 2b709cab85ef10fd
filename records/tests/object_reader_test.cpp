/*
 * Checks how ObjectReader turns a parsed JSON object into a typed record, and which error is
 * reported when several things are wrong. The local readers read and read_inner name their keys
 * one by one on an ObjectReader and then call finish, whose result decides between the record and
 * an error. The message functions build the error from the rules' name and the key, so the text
 * shows which rule fired. The table test goes from text through parse to read; later tests call
 * the value readers directly.
 */
#include "records/object_reader.h"
#include "base/fail.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvel::json {
namespace {

std::string not_object(const ObjectRules& rules, std::string_view, const Value&) { return "not a " + std::string(rules.name); }
std::string missing(const ObjectRules&, std::string_view key, const Value&) { return "no " + std::string(key); }
std::string foreign(const ObjectRules& rules, std::string_view key, const Value&) {
  return "stray " + std::string(key) + " in " + std::string(rules.name);
}

// Keep this in step with the keys that read asks for, since a listed key set is what stray keys
// are checked against before the values are read.
constexpr std::array<std::string_view, 6> kKeys = {"name", "done", "count", "tags", "note", "inner"};

// A record with one key of every rule: `name` required, `done` defaulted
// to true, `count` a required integer from 1 to 10, `tags` a defaulted
// array of strings, `note` optional, `inner` an optional nested object.
struct Sample {
  std::string name;
  bool done = true;
  std::uint8_t count = 0;
  std::vector<std::string> tags;
  std::optional<std::string> note;
  // Holds the nested object's `at` number, which is all that read_inner returns.
  std::optional<std::int64_t> inner;
};

// Gives no key list, so a stray key shows up after `at` has been read: {"at":-5,"x":1} gets as far
// as "stray x in inner".
Result<std::int64_t> read_inner(const Value& v) {
  ObjectRules rules{"inner", {}, UnknownKeys::refuse, not_object, missing, foreign};
  ObjectReader r(v, rules);
  std::int64_t at = 0;
  r.required("at", at, Integer<std::int64_t>{"bad at"});
  // The reads above report nothing here; a failure stays in the reader until finish, and pass
  // hands it on under this function's own result type.
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
  return at;
}

// The order of the calls is the order in which failures are reported: {"count":30} lacks a name
// and has a count out of range, and the answer is "no name".
Result<Sample> read(const Value& v, const ObjectRules& rules) {
  ObjectReader r(v, rules);
  Sample s;
  r.required("name", s.name, String{"bad name"});
  r.defaulted("done", s.done, Bool{"bad done"});
  // Takes two messages: 0 is below the range and gives the first, 11 is above it and gives the
  // second, while 1 and 10 both pass.
  r.required("count", s.count, Integer<std::uint8_t>{"bad count", "count too large", 1, 10});
  r.defaulted("tags", s.tags, ArrayOf{"bad tags", String{"bad tag"}});
  // For an optional key null reads as absent, whereas null under a required or defaulted key is a
  // wrong value.
  r.optional("note", s.note, String{"bad note"});
  r.optional("inner", s.inner, ObjectOf{"bad inner", read_inner});
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
  return s;
}

struct Case {
  const char* text;
  UnknownKeys unknown;
  bool listed;  // the rules list the keys, so a stray key is found first
  const char* error;  // empty: read
};

TEST(ObjectReader, RulesOfEveryKey) {
  const Case cases[] = {
      {R"({"name":"a","count":3})", UnknownKeys::refuse, true, ""},
      {R"([1])", UnknownKeys::refuse, true, "not a sample"},
      {R"({"count":3})", UnknownKeys::refuse, true, "no name"},
      {R"({"name":null,"count":3})", UnknownKeys::refuse, true, "bad name"},
      {R"({"name":"a","done":null,"count":3})", UnknownKeys::refuse, true, "bad done"},
      {R"({"name":"a","count":3,"note":null})", UnknownKeys::refuse, true, ""},
      {R"({"name":"a","count":3,"note":4})", UnknownKeys::refuse, true, "bad note"},
      // Integers: a fraction, below the range, above it, and the edges.
      {R"({"name":"a","count":3.0})", UnknownKeys::refuse, true, "bad count"},
      {R"({"name":"a","count":0})", UnknownKeys::refuse, true, "bad count"},
      {R"({"name":"a","count":-1})", UnknownKeys::refuse, true, "bad count"},
      {R"({"name":"a","count":11})", UnknownKeys::refuse, true, "count too large"},
      {R"({"name":"a","count":1})", UnknownKeys::refuse, true, ""},
      {R"({"name":"a","count":10})", UnknownKeys::refuse, true, ""},
      {R"({"name":"a","count":3,"tags":"x"})", UnknownKeys::refuse, true, "bad tags"},
      {R"({"name":"a","count":3,"tags":["x",1]})", UnknownKeys::refuse, true, "bad tag"},
      {R"({"name":"a","count":3,"inner":[]})", UnknownKeys::refuse, true, "bad inner"},
      {R"({"name":"a","count":3,"inner":{}})", UnknownKeys::refuse, true, "no at"},
      {R"({"name":"a","count":3,"inner":{"at":-5,"x":1}})", UnknownKeys::refuse, true, "stray x in inner"},
      // The first failure wins: in reading order, or a listed stray key first.
      {R"({"count":30})", UnknownKeys::refuse, true, "no name"},
      {R"({"name":1,"zz":1,"count":3})", UnknownKeys::refuse, true, "stray zz in sample"},
      {R"({"name":1,"zz":1,"count":3})", UnknownKeys::refuse, false, "bad name"},
      {R"({"name":"a","zz":1,"count":3})", UnknownKeys::refuse, false, "stray zz in sample"},
      {R"({"name":"a","zz":1,"count":3})", UnknownKeys::skip, true, ""},
      {R"({"name":"a","zz":1,"count":3})", UnknownKeys::skip, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.listed ? " listed" : " read"));
    ObjectRules rules{"sample", {}, c.unknown, not_object, missing, foreign};
    // Without the list a stray key is noticed after the values: {"name":1,"zz":1,"count":3} gives
    // "stray zz in sample" when listed and "bad name" when not.
    if (c.listed) rules.keys = kKeys;
    auto value = parse(c.text);
    ASSERT_TRUE(value) << value.error();
    auto r = read(*value, rules);
    if (*c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

TEST(ObjectReader, ValuesAndDefaults) {
  ObjectRules rules{"sample", kKeys, UnknownKeys::refuse, not_object, missing, foreign};
  // Just the required keys are given, so done and tags keep what Sample starts with and the two
  // optionals stay empty.
  auto bare = read(*parse(R"({"name":"a","count":3})"), rules);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->done);
  EXPECT_TRUE(bare->tags.empty());
  EXPECT_FALSE(bare->note);
  EXPECT_FALSE(bare->inner);

  auto full = read(*parse(R"({"name":"a","done":false,"count":7,"tags":["x","y"],"note":"n","inner":{"at":-5}})"),
                   rules);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->name, "a");
  EXPECT_FALSE(full->done);
  EXPECT_EQ(full->count, 7);
  EXPECT_EQ(full->tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(full->note, "n");
  EXPECT_EQ(full->inner, -5);
}

TEST(ObjectReader, NamedValuesAreKnownStringsOnly) {
  auto colour = [](std::string_view name) -> std::optional<int> {
    if (name == "red") return 1;
    return std::nullopt;
  };
  Named named{"bad colour", colour};
  EXPECT_EQ(named(Value("red")), 1);
  EXPECT_EQ(named(Value("blue")).error(), "bad colour");
  EXPECT_EQ(named(Value(1)).error(), "bad colour");
}

TEST(ObjectReader, IntegersKeepTheirSignedness) {
  // An unsigned field takes only what the parser read as unsigned; a tree
  // built in code with a signed 5 is refused, as the file readers always did.
  Integer<std::uint64_t> unsigned_field{"bad"};
  EXPECT_EQ(unsigned_field(Value(std::uint64_t{5})), 5u);
  EXPECT_FALSE(unsigned_field(Value(std::int64_t{5})));
  Integer<std::int64_t> signed_field{"bad"};
  EXPECT_EQ(signed_field(Value(std::uint64_t{5})), 5);
  EXPECT_EQ(signed_field(Value(std::int64_t{-5})), -5);
  // This is 2^63, one more than a signed 64-bit integer holds; its negative is INT64_MIN exactly
  // and still fits.
  EXPECT_EQ(signed_field(*parse("9223372036854775808")).error(), "bad");
  EXPECT_EQ(signed_field(*parse("-9223372036854775808")), INT64_MIN);
}

TEST(ObjectReader, NestingBeyondTheOneLimitNeverReachesAReader) {
  // Builds the given number of nested objects; the loops start at 1 because "{}" is itself the
  // innermost level, so 3 gives {"a":{"a":{}}}.
  auto nested = [](std::size_t levels) {
    std::string text;
    for (std::size_t i = 1; i < levels; ++i) text += R"({"a":)";
    text += "{}";
    for (std::size_t i = 1; i < levels; ++i) text += "}";
    return text;
  };
  EXPECT_TRUE(parse(nested(max_depth)));
  EXPECT_FALSE(parse(nested(max_depth + 1)));
}

}  // namespace
}  // namespace orvel::json
