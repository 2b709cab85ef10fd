// Golden transcripts: for every op, and for its needs-identity and expiry
// branches, the workspace before, the command text, the prepared request
// (or local answer, or sentence) and the workspace after, one JSON object a
// line in tests/transcripts/<op>.jsonl. Regenerate deliberately with
// ORVEL_REGENERATE_TRANSCRIPTS=1 and review the diff.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flows/tests/flows_support.h"

namespace orvel::flows::testing {
namespace {

using account::Membership;
using json::Value;

// Turns a table of commands into JSON lines and compares them with stored files, one file and one
// test per op name. A case names a starting workspace from this table; line_of builds it, runs
// prepare_account once and records the state on both sides of the call. The test joins the lines
// of its op in table order, so moving, adding or removing a case changes the golden file. The map
// holds functions rather than workspaces, so a case gets a new one and cannot see what another
// case changed.
const std::map<std::string, std::function<Workspace()>>& setups() {
  static const std::map<std::string, std::function<Workspace()>> made{
      {"disconnected", [] { return fresh(); }},
      {"disconnected, local server", [] { return fresh(Environment::local); }},
      {"disconnected, statistics off",
       [] {
         Workspace w = fresh();
         w.account.localStatisticsDisabled = true;
         return w;
       }},
      {"connected", [] { return connected(); }},
      {"connected with profile",
       [] {
         Workspace w = connected();
         w.account.profile = profile({profile_list(kListA, true, true)});
         w.account.links[kListA] = binding(Membership::active, true, true);
         w.account.links[kListB] = binding(Membership::pending);
         return w;
       }},
      {"browser approval pending", [] { return waiting(browser_approval(kNow + 600)); }},
      {"browser approval expired", [] { return waiting(browser_approval(kNow)); }},
      {"pairing claimed", [] { return waiting(pairing_claim(kNow + 600)); }},
      {"pairing claim expired", [] { return waiting(pairing_claim(kNow - 1)); }},
  };
  return made;
}

// The op field chooses the transcript file and the test name; it is not read from the command,
// which is why the malformed group can hold commands with other ops or none. The setup must match
// a key in setups exactly, because the lookup throws on an unknown name.
struct Case {
  std::string op;
  std::string setup;
  std::string command;
};

// The rest is pasted in after the code, so it must begin with its own comma and hold complete
// members. For example, op "x", code "bad" and rest ,"environment":"local" give
// {"op":"x","code":"bad","environment":"local"}. Nothing is escaped, so the values must not
// contain quotes or backslashes unless they are already valid JSON.
std::string with_code(const std::string& op, const std::string& code, const std::string& rest = "") {
  return R"({"op":")" + op + R"(","code":")" + code + "\"" + rest + "}";
}

// The cases of one op must stay next to each other, because ops only drops a name equal to the one
// before it. Splitting a group would give two tests the same name. A new op also needs its own
// golden file and a new expected count in the coverage test.
std::vector<Case> cases() {
  // An 81-character device name, for recording how a claim treats a long one.
  const std::string long_name(81, 'n');
  return {
      {"account_connect", "disconnected", R"({"op":"account_connect","device_name":"  Laptop\t"})"},
      {"account_connect", "disconnected", R"({"op":"account_connect","device_name":" \u2003 "})"},
      {"account_connect", "disconnected", R"({"op":"account_connect","device_name":"Lap\u0085top"})"},
      {"account_connect", "connected", R"({"op":"account_connect","device_name":"Laptop"})"},
      {"account_connect", "browser approval pending", R"({"op":"account_connect","device_name":"Laptop"})"},
      {"account_connect", "browser approval expired", R"({"op":"account_connect","device_name":"Laptop"})"},
      {"account_connect", "pairing claimed", R"({"op":"account_connect","device_name":"Laptop"})"},
      {"account_poll", "disconnected", R"({"op":"account_poll"})"},
      {"account_poll", "browser approval pending", R"({"op":"account_poll"})"},
      {"account_poll", "browser approval expired", R"({"op":"account_poll"})"},
      {"account_poll", "pairing claimed", R"({"op":"account_poll"})"},
      {"account_pair_create", "disconnected", R"({"op":"account_pair_create"})"},
      {"account_pair_create", "connected", R"({"op":"account_pair_create"})"},
      {"account_pair_inspect", "disconnected", with_code("account_pair_inspect", "bad")},
      {"account_pair_inspect", "connected", with_code("account_pair_inspect", kCode)},
      {"account_pair_inspect", "connected", with_code("account_pair_inspect", "bad")},
      {"account_pair_approve", "disconnected", with_code("account_pair_approve", kCode)},
      {"account_pair_approve", "connected", with_code("account_pair_approve", kCode)},
      {"account_pair_cancel", "disconnected", with_code("account_pair_cancel", kCode)},
      {"account_pair_cancel", "connected", with_code("account_pair_cancel", kCode)},
      {"account_pair_preview", "disconnected", with_code("account_pair_preview", kCode, R"(,"environment":"production")")},
      {"account_pair_preview", "disconnected", with_code("account_pair_preview", "bad", R"(,"environment":"local")")},
      {"account_pair_preview", "disconnected", with_code("account_pair_preview", "bad", R"(,"environment":"production")")},
      {"account_pair_preview", "connected", with_code("account_pair_preview", kCode, R"(,"environment":"production")")},
      {"account_pair_claim", "disconnected",
       with_code("account_pair_claim", kCode, R"(,"device_name":" Phone ","environment":"production")")},
      {"account_pair_claim", "disconnected, local server",
       with_code("account_pair_claim", kCode, R"(,"device_name":"Phone","environment":"production")")},
      {"account_pair_claim", "connected",
       with_code("account_pair_claim", kCode, R"(,"device_name":"Phone","environment":"production")")},
      {"account_pair_claim", "browser approval pending",
       with_code("account_pair_claim", kCode, R"(,"device_name":"Phone","environment":"production")")},
      {"account_pair_claim", "pairing claim expired",
       with_code("account_pair_claim", kCode, R"(,"device_name":"Phone","environment":"production")")},
      {"account_pair_claim", "disconnected",
       with_code("account_pair_claim", kCode, R"(,"device_name":")" + long_name + R"(","environment":"production")")},
      {"account_pair_claim", "disconnected",
       with_code("account_pair_claim", "bad", R"(,"device_name":"Phone","environment":"production")")},
      {"account_status", "disconnected", R"({"op":"account_status"})"},
      {"account_status", "connected", R"({"op":"account_status","cursor":{"revision":3}})"},
      {"account_status", "connected with profile", R"({"op":"account_status"})"},
      {"account_status", "pairing claimed", R"({"op":"account_status"})"},
      {"account_status", "pairing claim expired", R"({"op":"account_status"})"},
      {"account_status", "browser approval pending", R"({"op":"account_status"})"},
      {"account_disconnect", "connected", R"({"op":"account_disconnect"})"},
      {"account_disconnect", "browser approval pending", R"({"op":"account_disconnect"})"},
      {"account_preferences", "disconnected", R"({"op":"account_preferences","anonymous_stats":false})"},
      {"account_preferences", "disconnected, statistics off", R"({"op":"account_preferences","anonymous_stats":true})"},
      {"account_preferences", "connected with profile", R"({"op":"account_preferences","anonymous_stats":true})"},
      {"account_preferences", "connected with profile", R"({"op":"account_preferences","anonymous_stats":false})"},
      {"usage_event", "disconnected", R"({"op":"usage_event","event":"added_task"})"},
      {"usage_event", "disconnected, statistics off", R"({"op":"usage_event","event":"added_task"})"},
      {"usage_event", "connected", R"({"op":"usage_event","event":"added_task"})"},
      {"usage_event", "connected with profile", R"({"op":"usage_event","event":"used_filter"})"},
      {"account_share", "disconnected", R"({"op":"account_share","list_id":")" + kListA + R"(","email":"a@b.c"})"},
      {"account_share", "connected with profile", R"({"op":"account_share","list_id":")" + kListA + R"(","email":"friend@example.com"})"},
      {"account_share", "connected with profile", R"({"op":"account_share","list_id":")" + kListA + R"(","email":""})"},
      {"account_share", "connected with profile", R"({"op":"account_share","list_id":")" + kListA + R"(","email":"a\nb"})"},
      {"account_share", "connected with profile", R"({"op":"account_share","list_id":")" + kListB + R"(","email":"a@b.c"})"},
      {"account_share", "connected with profile", R"({"op":"account_share","list_id":"11111111-2222-4333-8444-55555555555G","email":"a@b.c"})"},
      {"account_revoke_share", "disconnected", R"({"op":"account_revoke_share","share_id":")" + kShare + R"("})"},
      {"account_revoke_share", "connected", R"({"op":"account_revoke_share","share_id":")" + kShare + R"("})"},
      {"account_revoke_share", "connected", R"({"op":"account_revoke_share","share_id":"5A5A5A5A-1B1B-4C2C-8D3D-4E4E4E4E4E4E"})"},
      {"account_revoke_device", "disconnected", R"({"op":"account_revoke_device","device_id":")" + kOtherDevice + R"("})"},
      {"account_revoke_device", "connected", R"({"op":"account_revoke_device","device_id":")" + kOtherDevice + R"("})"},
      {"account_revoke_share_device", "connected",
       R"({"op":"account_revoke_share_device","share_id":")" + kShare + R"(","device_id":")" + kOtherDevice + R"("})"},
      {"account_revoke_share_device", "connected",
       R"({"op":"account_revoke_share_device","share_id":")" + kShare + R"(","device_id":"x"})"},
      {"account_revoke_share_device", "disconnected",
       R"({"op":"account_revoke_share_device","share_id":"x","device_id":"x"})"},
      {"account_open", "disconnected", R"({"op":"account_open"})"},
      {"account_open", "disconnected, local server", R"({"op":"account_open"})"},
      {"account_open", "connected", R"({"op":"account_open"})"},
      {"mcp_inspect", "disconnected", with_code("mcp_inspect", kCode)},
      {"mcp_inspect", "connected", with_code("mcp_inspect", kCode)},
      {"mcp_inspect", "connected", with_code("mcp_inspect", kCode + "A")},
      {"mcp_approve", "disconnected", with_code("mcp_approve", kCode)},
      {"mcp_approve", "connected", with_code("mcp_approve", kCode)},
      {"mcp_approve", "connected", with_code("mcp_approve", "")},
      {"mcp_deny", "disconnected", with_code("mcp_deny", kCode)},
      {"mcp_deny", "connected", with_code("mcp_deny", kCode)},
      {"mcp_clients", "disconnected", R"({"op":"mcp_clients"})"},
      {"mcp_clients", "connected", R"({"op":"mcp_clients"})"},
      {"mcp_revoke", "disconnected", R"({"op":"mcp_revoke","grant_id":")" + kShare + R"("})"},
      {"mcp_revoke", "connected", R"({"op":"mcp_revoke","grant_id":")" + kShare + R"("})"},
      {"malformed", "connected", R"({"op":"account_status","op":"account_status"})"},
      {"malformed", "connected", R"({"op":"account_pair_inspect"})"},
      {"malformed", "connected", R"({"op":"account_bogus"})"},
      {"malformed", "connected", "[]"},
  };
}

// Builds one transcript line. The time is fixed and a new id counter is made for the call, so the
// same case gives the same text in any order and on any run. Without that, generated ids would
// depend on the cases before it and the golden files could not be compared.
std::string line_of(const Case& c) {
  Workspace w = setups().at(c.setup)();
  // The earlier state must be captured before the call, since prepare_account works on w itself
  // and may change it.
  Value line{{"setup", c.setup}, {"before", state_of(w)}, {"now", kNow}, {"command", c.command}};
  auto prepared = prepare_account(w, c.command, kNow, counter());
  // A line gets exactly one of error, answer or request. The reply is tested before the request
  // fields are used, because a command answered locally has nothing to send. Whichever branch is
  // taken, the state afterwards is recorded too, so a change made by a refused command would also
  // show.
  if (!prepared) {
    line["error"] = prepared.error();
  } else if (prepared->reply) {
    line["answer"] = *prepared->reply;
  } else {
    // The identity is read only when the request is authorised; otherwise bearer is written as
    // null, so the transcript states openly that no token is sent.
    line["request"] = Value{{"method", prepared->method},
                            {"path", prepared->path},
                            {"bearer", prepared->authorised ? Value(prepared->identity->token) : Value(nullptr)},
                            {"body", prepared->body}};
  }
  line["after"] = state_of(w);
  return line.dump();
}

// Lists the op names in table order, comparing only with the last one added. Three account_poll
// cases in a row still give one name. The 23 expected by the coverage test are 22 real ops plus
// the malformed group, so that number has to change whenever a group is added or removed.
std::vector<std::string> ops() {
  std::vector<std::string> names;
  for (const auto& c : cases())
    if (names.empty() || names.back() != c.op) names.push_back(c.op);
  return names;
}

// Splits on line feeds. The final line feed adds no empty entry, so text of three lines, each
// ended by one, gives three entries, and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The parameter is an op name, so a failure or a test filter points to a single transcript.
class TranscriptTest : public ::testing::TestWithParam<std::string> {};

// Rebuilds the whole transcript of one op in memory, then either writes it out or compares it with
// the stored file.
TEST_P(TranscriptTest, MatchesTheGoldenFile) {
  std::string text;
  for (const auto& c : cases())
    if (c.op == GetParam()) text += line_of(c) + "\n";
  std::string path = std::string(FLOWS_TRANSCRIPTS) + "/" + GetParam() + ".jsonl";
  // Only the presence of the variable counts, so setting it to 0 also rewrites the files. The test
  // is then reported as skipped rather than passed, since nothing was compared.
  if (std::getenv("ORVEL_REGENERATE_TRANSCRIPTS")) {
    // Binary mode keeps line feeds as they are on every platform; the reading side uses it too, so
    // both texts split alike. The temporary stream closes at the end of the statement, which
    // flushes the file before the test returns.
    std::ofstream(path, std::ios::binary) << text;
    GTEST_SKIP() << "wrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  // Stops here when the file cannot be opened. Otherwise a new op without a transcript would be
  // reported as a mismatch on each of its lines instead of one clear message.
  ASSERT_TRUE(in) << "missing " << path;
  std::stringstream golden;
  golden << in.rdbuf();
  auto want = lines(golden.str());
  auto got = lines(text);
  for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    EXPECT_EQ(i < got.size() ? got[i] : "", i < want.size() ? want[i] : "")
        << GetParam() << ".jsonl line " << i + 1;
  }
}

// Tests are named after the op instead of a number. The framework accepts only letters, digits and
// underscores here and requires the names to be unique, so op names in the table must keep to
// that.
INSTANTIATE_TEST_SUITE_P(Ops, TranscriptTest, ::testing::ValuesIn(ops()),
                         [](const auto& info) { return info.param; });

// Every op of the protocol has a transcript.
TEST(TranscriptCoverageTest, EveryOpIsRecorded) { EXPECT_EQ(ops().size(), 23u); }

}  // namespace
}  // namespace orvel::flows::testing
