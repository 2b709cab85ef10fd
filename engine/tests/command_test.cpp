/*
 * Checks how request text becomes a Command and an optional page cursor, and which texts are
 * refused. The tests go from the outside in: size and nesting, the shape of the request object,
 * each op by name, the rules for single fields, and last the cursor and the answer key. They all
 * go through parse, whose result holds either an error or a pair with the command first and the
 * cursor second. Only reading is tested; no command is run on a workspace.
 */
#include "engine/command.h"

#include <string>

#include <gtest/gtest.h>

namespace orvel::workspace {
namespace {

using Read = decltype(Command::parse_with_cursor(""));

Read parse(const std::string& text) { return Command::parse_with_cursor(text); }

// nested_arrays(2) gives [[]], so n is the depth of the arrays alone, without the object the tests
// put around them.
std::string nested_arrays(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

constexpr const char* kList = "0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01";
// The JSON quotes are part of this text but not of kList, because kList is also used as a plain
// key to look up the parsed heads.
constexpr const char* kHead = "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"";

TEST(CommandSize, ReadsOneMebibyteAndRefusesOneByteMore) {
  std::string body = R"({"op":"snapshot","pad":")";
  std::string tail = "\"}";
  // The padding fills what the fixed parts leave, so the request is exactly at the limit. The
  // space added below is harmless JSON whitespace, which leaves the length as the only reason to
  // refuse it.
  std::string exact = body + std::string(kMaxRequestBytes - body.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), kMaxRequestBytes);
  ASSERT_TRUE(parse(exact));
  EXPECT_EQ(parse(exact + " ").error(), kRequestTooLarge);
  // The size comes first, even for text that is not JSON.
  EXPECT_EQ(parse(std::string(kMaxRequestBytes + 1, '{')).error(), kRequestTooLarge);
}

// The outer object is a level too: 126 arrays inside it make 127 and are read, 127 make 128 and
// are refused. Too much depth gives the general error, not the size one.
TEST(CommandSize, NestsAtMost127Levels) {
  EXPECT_TRUE(parse(R"({"op":"snapshot","x":)" + nested_arrays(126) + "}"));
  EXPECT_EQ(parse(R"({"op":"snapshot","x":)" + nested_arrays(127) + "}").error(), kInvalidCommand);
}

TEST(CommandShape, RefusesWhatIsNotOneRequestObject) {
  // The list covers empty input, other JSON types at the top, text or a second object after the
  // request, a trailing comma, and a byte that cannot occur in UTF-8. Whitespace after the object
  // is fine, as the last check shows.
  for (const char* text : {"", "   ", "[]", "\"snapshot\"", "1", "null", R"({"op":"snapshot"} x)",
                           R"({"op":"snapshot"}{})", R"({"op":"snapshot",})", "{\"op\":\"snap\xff\"}"}) {
    SCOPED_TRACE(text);
    auto r = parse(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kInvalidCommand);
  }
  EXPECT_TRUE(parse("{\"op\":\"snapshot\"}\n  \r\t"));
}

TEST(CommandShape, OpMustBeNamedOnceExactly) {
  EXPECT_FALSE(parse(R"({})"));
  // Repeating op is refused even when both values agree, so no rule is needed for which one wins.
  EXPECT_FALSE(parse(R"({"op":"snapshot","op":"snapshot"})"));
  for (const char* op : {"Snapshot", " snapshot", "snapshot ", "SNAPSHOT", "snap"}) {
    EXPECT_FALSE(parse(std::string(R"({"op":")") + op + "\"}")) << op;
  }
  EXPECT_FALSE(parse(R"({"op":1})"));
  EXPECT_FALSE(parse(R"({"op":null})"));
}

TEST(CommandShape, SnapshotIgnoresOtherKeysAndSearchRefusesThem) {
  // Snapshot accepts unknown keys, repeated ones at the top and inside a value, and a query of the
  // wrong type. Search is strict about the same things. In both, op may come after the other keys.
  auto r = parse(R"({"a":[1,{"b":null,"b":2}],"op":"snapshot","query":5,"a":1})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<Command::Snapshot>(r->first.op));
  EXPECT_FALSE(parse(R"({"op":"search","query":"x","extra":1})"));
  auto search = parse(R"({"query":"milk","op":"search"})");
  ASSERT_TRUE(search);
  EXPECT_EQ(std::get<Command::Search>(search->first.op).query, "milk");
  EXPECT_FALSE(parse(R"({"op":"search","query":"a","query":"b"})"));
}

// Every op with a request it reads, so that each of the 27 names is known.
TEST(CommandOps, ReadsEveryOp) {
  const std::string draft =
      R"({"id":"d","listId":"l","title":"t","description":"","transcript":"","due":"","repeat":"none",)"
      R"("alarm":"on","manualDue":false,"manualDescription":false,"manualRepeat":false,"manualAlarm":false})";
  const std::string row =
      R"({"id":"t","listId":"l","title":"t","description":"","due":0,"repeat":"none","alarm":"on",)"
      R"("cancelled":false,"order":0,"timezone":"UTC"})";
  const std::string targets = R"([{"list_id":"l","task_id":"t"}])";
  // The rows must stand in the order of the alternatives in Command::Op, because the loop compares
  // each row's position with the variant index. A new op needs its row at the same place.
  const std::pair<const char*, std::string> cases[] = {
      {"snapshot", R"({"op":"snapshot"})"},
      {"search", R"({"op":"search","query":"q"})"},
      {"create_list", R"({"op":"create_list","name":"n","colour":"#000000"})"},
      {"update_list", R"({"op":"update_list","list_id":"l"})"},
      {"delete_list", R"({"op":"delete_list","list_id":"l"})"},
      {"undo_list_deletion", R"({"op":"undo_list_deletion","list_id":"l"})"},
      {"reorder_lists", R"({"op":"reorder_lists","list_ids":[]})"},
      {"set_environment", R"({"op":"set_environment","environment":"local"})"},
      {"save_draft", R"({"op":"save_draft","draft":)" + draft + "}"},
      {"discard_draft", R"({"op":"discard_draft","original":)" + draft + "}"},
      {"publish_draft", R"({"op":"publish_draft","draft":)" + draft + "}"},
      {"update_task", R"({"op":"update_task","list_id":"l","task_id":"t","original":)" + row + R"(,"draft":)" + draft + "}"},
      {"set_task_status", R"({"op":"set_task_status","status":"completed","targets":)" + targets + "}"},
      {"set_pinned", R"({"op":"set_pinned","pinned":true,"targets":)" + targets + "}"},
      {"delete_tasks", R"({"op":"delete_tasks","targets":)" + targets + "}"},
      {"move_tasks", R"({"op":"move_tasks","destination_list_id":"m","targets":)" + targets + "}"},
      {"reorder_tasks", R"({"op":"reorder_tasks","targets":)" + targets + "}"},
      {"archive_tasks", R"({"op":"archive_tasks","targets":)" + targets + "}"},
      {"set_recurrence", R"({"op":"set_recurrence","repeat":"weekly","targets":)" + targets + "}"},
      {"set_reminder", R"({"op":"set_reminder","due":-5,"targets":)" + targets + "}"},
      {"set_alarm", R"({"op":"set_alarm","alarm":"off","targets":)" + targets + "}"},
      {"undo", R"({"op":"undo"})"},
      {"redo", R"({"op":"redo"})"},
      {"preferences", R"({"op":"preferences"})"},
      {"parse", R"({"op":"parse","text":"milk tomorrow"})"},
      {"timezone", R"({"op":"timezone","timezone":"Europe/Oslo"})"},
      {"entry", R"({"op":"entry","text":"milk"})"},
  };
  // Ties the table to the variant, so an op added without a row fails here and does not go
  // untested.
  ASSERT_EQ(std::size(cases), std::variant_size_v<Command::Op>);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].second);
    auto r = parse(cases[i].second);
    ASSERT_TRUE(r);
    // The index shows that the right alternative was built, and the name that it maps back to the
    // text in the request. The reminder of -5 is read as well: a negative due time is refused when
    // the command runs, not when it is parsed.
    EXPECT_EQ(r->first.op.index(), i);
    EXPECT_EQ(r->first.name(), cases[i].first);
  }
}

// A missing key and a null one are different things. protected_list_ids and resolve_conflicts may
// be left out but not be null, the name in update_list may be null and then counts as not given,
// and list_id must be there with a value.
TEST(CommandFields, PresenceRules) {
  auto undo = parse(R"({"op":"undo"})");
  ASSERT_TRUE(undo);
  EXPECT_TRUE(std::get<Command::Undo>(undo->first.op).protected_list_ids.empty());
  EXPECT_FALSE(parse(R"({"op":"undo","protected_list_ids":null})"));

  auto update = parse(R"({"op":"update_list","list_id":"l","name":null,"visible":false})");
  ASSERT_TRUE(update);
  const auto& u = std::get<Command::UpdateList>(update->first.op);
  EXPECT_FALSE(u.name);
  EXPECT_EQ(u.visible, false);
  EXPECT_FALSE(parse(R"({"op":"update_list","list_id":null})"));
  EXPECT_FALSE(parse(R"({"op":"update_list"})"));
  EXPECT_FALSE(parse(R"({"op":"update_list","list_id":"l","visible":"yes"})"));

  const std::string draft =
      R"({"id":"d","listId":"l","title":"t","description":"","transcript":"","due":"","repeat":"none",)"
      R"("alarm":"on","manualDue":false,"manualDescription":false,"manualRepeat":false,"manualAlarm":false})";
  auto save = parse(R"({"op":"save_draft","draft":)" + draft + "}");
  ASSERT_TRUE(save);
  EXPECT_FALSE(std::get<Command::SaveDraft>(save->first.op).resolve_conflicts);
  EXPECT_FALSE(parse(R"({"op":"save_draft","resolve_conflicts":null,"draft":)" + draft + "}"));
  // Conflict expectations keep the last of a repeated key; a draft may not repeat one.
  auto loose = parse(R"({"op":"save_draft","expected_conflicts":{"title":["a"],"title":["b",1]},"draft":)" + draft + "}");
  ASSERT_TRUE(loose);
  // A size of 2 proves that the second title won, since the first has one element. It also shows
  // that the number 1 in the list does not make the request fail.
  EXPECT_EQ(std::get<Command::SaveDraft>(loose->first.op).expected_conflicts->at("title").size(), 2u);
  std::string doubled = draft;
  // Position 1 is just after the opening brace, so the draft begins with id "x" and then has its
  // own id "d". Targets are equally strict, as the repeated task_id below shows.
  doubled.insert(1, R"("id":"x",)");
  EXPECT_FALSE(parse(R"({"op":"save_draft","draft":)" + doubled + "}"));
  EXPECT_FALSE(parse(R"({"op":"delete_tasks","targets":[{"list_id":"l","task_id":"t","task_id":"u"}]})"));
}

TEST(CommandFields, NumbersAndNames) {
  // Begins with a comma and closes the request object, so the rows that use it leave their object
  // open.
  const std::string targets = R"(,"targets":[{"list_id":"l","task_id":"t"}]})";
  struct Case {
    std::string text;
    bool reads;
  } cases[] = {
      {R"({"op":"set_reminder","due":1.0)" + targets, false},
      {R"({"op":"set_reminder","due":1e3)" + targets, false},
      {R"({"op":"set_reminder","due":-9223372036854775808)" + targets, true},
      {R"({"op":"set_reminder","due":9223372036854775808)" + targets, false},
      {R"({"op":"set_reminder","due":"5")" + targets, false},
      {R"({"op":"preferences","week_start":7})", true},
      {R"({"op":"preferences","week_start":255})", true},
      {R"({"op":"preferences","week_start":256})", false},
      {R"({"op":"preferences","week_start":-1})", false},
      {R"({"op":"preferences","task_sort":"custom"})", true},
      {R"({"op":"preferences","task_sort":"Custom"})", false},
      {R"({"op":"set_alarm","alarm":"loud")" + targets, false},
      {R"({"op":"set_environment","environment":"staging"})", false},
      {R"({"op":"set_task_status","status":"done")" + targets, false},
      {R"({"op":"delete_tasks","targets":{}})", false},
      {R"({"op":"delete_tasks","targets":[{"list_id":"l"}]})", false},
      {R"({"op":"reorder_lists","list_ids":["a",1]})", false},
      {R"({"op":"preferences","voice":{"enabled":true,"trigger":"Remind me to","pause_ms":1800,"voice_threshold":0.01}})", true},
      {R"({"op":"preferences","voice":{"enabled":"yes"}})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(parse(c.text)), c.reads) << c.text;
}

TEST(CommandCursor, UnreadableCursorIsDroppedNeverRefused) {
  // Each of these leaves the command readable and the cursor empty. One unknown member or a
  // negative revision is enough to lose the whole cursor.
  for (const char* cursor : {"null", "\"x\"", "{}", "[]", R"({"revision":1,"environment":"production","heads":{},"extra":1})",
                             R"({"revision":-1,"environment":"production","heads":{}})"}) {
    SCOPED_TRACE(cursor);
    auto r = parse(std::string(R"({"op":"undo","cursor":)") + cursor + "}");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->second);
  }
  // The cursor stands before op and leaves out the device, and it is still read. Its account is
  // null, which is accepted too.
  auto good = parse(std::string(R"({"cursor":{"revision":4,"revision":7,"environment":"local","account":null,"heads":{")") +
                    kList + "\":[" + kHead + R"(]}},"op":"snapshot"})");
  ASSERT_TRUE(good);
  ASSERT_TRUE(good->second);
  EXPECT_EQ(good->second->revision, 7u);  // a repeated member keeps its last value
  EXPECT_EQ(good->second->environment, Environment::local);
  EXPECT_EQ(good->second->heads.at(kList).size(), 1u);
}

TEST(CommandCursor, RevisionAnswerIsAskedOnlyInOneWay) {
  struct Case {
    const char* text;
    bool reads;
    bool revision_only;
  } cases[] = {
      {R"({"op":"timezone","timezone":"UTC"})", true, false},
      {R"({"op":"timezone","timezone":"UTC","answer":"revision"})", true, true},
      {R"({"answer":"revision","op":"entry","text":"Milk","cursor":null})", true, true},
      {R"({"op":"timezone","timezone":"UTC","answer":"snapshot"})", false, false},
      {R"({"op":"timezone","timezone":"UTC","answer":null})", false, false},
      {R"({"op":"timezone","timezone":"UTC","answer":"revision","answer":"revision"})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse(c.text);
    // The assertion ends the test on a mismatch, so the lines below read the command or the error
    // only when the result is of the expected kind.
    ASSERT_EQ(bool(r), c.reads);
    if (r) EXPECT_EQ(r->first.revision_only, c.revision_only);
    else EXPECT_EQ(r.error(), kInvalidCommand);
  }
}

// One null cursor is accepted, so the refusal here comes from the repeated key alone. A bad cursor
// value is dropped, but a second cursor key makes the request itself invalid.
TEST(CommandCursor, SecondCursorIsRefused) {
  EXPECT_EQ(parse(R"({"op":"snapshot","cursor":null,"cursor":null})").error(), kInvalidCommand);
}

}  // namespace
}  // namespace orvel::workspace
