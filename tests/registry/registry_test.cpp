// One name, one owner: every op name is declared by exactly one of the
// shell, the bridge script, the worker and the runtime's families, and
// every op the page's sources send is served by one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ops.h"
#include "shell/shell.h"
#include "worker/worker.h"

namespace {

namespace fs = std::filesystem;
using orvel::runtime::Family;

struct Owner {
  std::string name;
  std::vector<std::string_view> ops;
};

std::vector<Owner> owners() {
  std::vector<Owner> out = {
      {"shell", {orvel::desktop::kWindowOps.begin(), orvel::desktop::kWindowOps.end()}},
      {"bridge script", {orvel::desktop::kBridgeScriptOps.begin(), orvel::desktop::kBridgeScriptOps.end()}},
      {"worker", {orvel::worker::kWorkerOps.begin(), orvel::worker::kWorkerOps.end()}},
      {"native requests", {}},
      {"workspace commands", {}},
      {"account commands", {}},
      {"transfers", {}},
  };
  for (const auto& op : orvel::runtime::kOps) out[3 + static_cast<std::size_t>(op.family)].ops.push_back(op.name);
  return out;
}

// Whether the page can reach the op: the shell's, the script's and the
// worker's ops all can; of the runtime's, those it declares for the page.
bool served(std::string_view name) {
  for (const Owner& owner : owners())
    if (owner.name != "native requests" && owner.name != "workspace commands" && owner.name != "account commands" &&
        owner.name != "transfers" && std::ranges::find(owner.ops, name) != owner.ops.end())
      return true;
  auto op = std::ranges::find(orvel::runtime::kOps, name, &orvel::runtime::Op::name);
  return op != orvel::runtime::kOps.end() && op->page;
}

// The op names in a piece of script: quoted snake_case words, leaving out
// those compared with (=== or !==), which test a state rather than name an op.
void quoted_names(std::string_view text, std::set<std::string>& out) {
  static const std::regex word("\"([a-z]+(?:_[a-z]+)*)\"");
  std::string s(text);
  for (std::sregex_iterator it(s.begin(), s.end(), word), end; it != end; ++it) {
    auto before = s.find_last_not_of(" \t\n", static_cast<std::size_t>(it->position()) - 1);
    auto after = s.find_first_not_of(" \t\n", static_cast<std::size_t>(it->position() + it->length()));
    bool compared = (before != std::string::npos && before >= 1 && s.compare(before - 1, 2, "==") == 0) ||
                    (after != std::string::npos && s.compare(after, 3, "===") == 0) ||
                    (after != std::string::npos && s.compare(after, 3, "!==") == 0);
    if (!compared) out.insert((*it)[1]);
  }
}

// The ops the page's sources send: an "op" key given a name (or a choice of
// names), and where the key is given as `{ op }`, the names its file assigns
// to `op` and those passed to a function of the parameter `op`.
std::set<std::string> sent_ops(const std::vector<std::string>& sources) {
  static const std::regex key(R"(\bop\s*:\s*([^,}\n]*))");
  static const std::regex shorthand(R"([{,]\s*op\s*[,}])");
  static const std::regex assigned(R"(\bop\s*=\s*([^;=][^;]*);)");
  static const std::regex taker(R"(function\s+(\w+)\s*\(\s*op\s*\))");
  std::set<std::string> names;
  std::set<std::string> takers;
  for (const std::string& text : sources) {
    for (std::sregex_iterator it(text.begin(), text.end(), key), end; it != end; ++it) quoted_names((*it)[1].str(), names);
    if (!std::regex_search(text, shorthand)) continue;
    for (std::sregex_iterator it(text.begin(), text.end(), assigned), end; it != end; ++it)
      quoted_names((*it)[1].str(), names);
    for (std::sregex_iterator it(text.begin(), text.end(), taker), end; it != end; ++it) takers.insert((*it)[1]);
  }
  for (const std::string& name : takers) {
    const std::regex call("\\b" + name + "\\(\\s*\"([a-z_]+)\"");
    for (const std::string& text : sources)
      for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) names.insert((*it)[1]);
  }
  return names;
}

std::vector<std::string> page_sources() {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(ORVEL_SOURCE_DIR) / "web" / "src")) {
    auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".js" && extension != ".mjs" && extension != ".html")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

TEST(Registry, EveryNameHasExactlyOneOwner) {
  std::map<std::string_view, std::vector<std::string>> declared;
  for (const Owner& owner : owners())
    for (std::string_view name : owner.ops) declared[name].push_back(owner.name);
  for (const auto& [name, by] : declared) {
    std::string list;
    for (const auto& o : by) list += " " + o;
    EXPECT_EQ(by.size(), 1u) << name << " is declared by" << list;
  }
  // Every family declares something, so a table that went empty shows here.
  for (const Owner& owner : owners()) EXPECT_FALSE(owner.ops.empty()) << owner.name;
}

TEST(Registry, NoPrefixTakesAnotherFamilysName) {
  for (const auto& op : orvel::runtime::kOps)
    for (const auto& p : orvel::runtime::kPrefixes) {
      if (op.name.starts_with(p.prefix)) {
        EXPECT_EQ(op.family, p.family) << op.name;
      }
    }
}

TEST(Registry, ReadsTheFormsInWhichThePageNamesAnOp) {
  struct Case {
    std::string source;
    std::set<std::string> sent;
  };
  const Case cases[] = {
      {R"(requestRuntime({ op: "create_list", name }))", {"create_list"}},
      {R"(request({ op: approve ? "mcp_approve" : "mcp_deny", code }))", {"mcp_approve", "mcp_deny"}},
      {R"(const op = state === "ready" ? "updates_restart" : null; requestRuntime({ op });)", {"updates_restart"}},
      {R"(function ask(op) { return requestRuntime({ op }); } ask("updates_check");)", {"updates_check"}},
      {R"(element.style = { top: "left_edge" }; const op = 3;)", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sent_ops({c.source}), c.sent) << c.source;
}

TEST(Registry, EveryOpThePageSendsIsServed) {
  auto sent = sent_ops(page_sources());
  // The reading found the page's requests of every form: plain, chosen
  // between two names, and through the updates helper.
  for (const char* name : {"create_list", "host_ready", "mcp_deny", "updates_check", "share", "feedback"})
    EXPECT_TRUE(sent.contains(name)) << name;
  for (const std::string& name : sent) EXPECT_TRUE(served(name)) << "the page sends \"" << name << "\", which nothing serves";
}

TEST(Registry, ThePageGetsNoNativeOnlyRequest) {
  for (const char* name : {"runtime_start", "runtime_stop", "native_state", "wait_change", "notification",
                           "voice_transcript", "voice_reset"})
    EXPECT_FALSE(served(name)) << name;
}

}  // namespace
