// orvel_script WORKSPACE SCRIPT: runs a file of workspace requests against a
// workspace file the way the runtime does, and prints each answer or
// sentence, with random ids and change hashes masked in order of first
// appearance so that the output can be compared with a golden file.
//
// Script lines: a JSON request; "# ..." comments and blank lines; "@now N"
// sets the time in Unix seconds; "@keys a,b" prints only those keys of the
// following answers ("@keys" alone prints whole answers); "@revision N"
// sets the saved revision. In a request, $CURSOR stands for the last
// answer's "cursor" and $LIST0 … $LIST31 for the ids of the lists in
// display order. After each request the tool reports whether the file's
// bytes changed.
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/request.h"
#include "workspace/state.h"
#include "workspace/workspace.h"

namespace {

using orvel::json::Value;
using orvel::workspace::Workspace;

constexpr std::int64_t kDefaultNow = 1767225600;  // 2026-01-01T00:00:00Z

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Masker {
 public:
  std::string operator()(const std::string& text) {
    static const std::regex kIds("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|[0-9a-fA-F]{64}");
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), kIds);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
      out.append(text, last, static_cast<std::size_t>(it->position()) - last);
      const std::string found = it->str();
      bool hash = found.size() == 64;
      auto& names = hash ? hashes_ : ids_;
      auto [slot, fresh] = names.emplace(found, names.size() + 1);
      out += (hash ? "<hash" : "<id") + std::to_string(slot->second) + ">";
      last = static_cast<std::size_t>(it->position() + it->length());
    }
    out.append(text, last);
    return out;
  }

 private:
  std::map<std::string, std::size_t> ids_;
  std::map<std::string, std::size_t> hashes_;
};

std::expected<Workspace, std::string> load(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) {
    auto fresh = Workspace::with_initial_list("Europe/London", "Tasks");
    if (!fresh) return fresh;
    auto text = fresh->save();
    if (!text) return std::unexpected(text.error());
    if (auto ok = orvel::state::write_private(path, *text); !ok) return std::unexpected(ok.error());
    return fresh;
  }
  return Workspace::load(std::string_view(*bytes));
}

std::string substitute(std::string line, const Workspace& w, const Value& last) {
  if (auto at = line.find("$CURSOR"); at != std::string::npos) {
    std::string cursor = last.is_object() && last.contains("cursor") ? orvel::json::dump(last["cursor"]) : "null";
    line.replace(at, 7, cursor);
  }
  for (std::size_t i = w.lists.size(); i-- > 0;) {
    std::string name = "$LIST" + std::to_string(i);
    for (auto at = line.find(name); at != std::string::npos; at = line.find(name)) line.replace(at, name.size(), w.lists[i].id);
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Use orvel_script WORKSPACE SCRIPT.\n";
    return 2;
  }
  const std::string path = argv[1];
  auto script = read_file(argv[2]);
  if (!script) {
    std::cerr << "The script could not be read.\n";
    return 2;
  }
  Masker mask;
  std::int64_t now = kDefaultNow;
  std::vector<std::string> keys;
  Value last;
  std::istringstream lines(*script);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::cout << mask(line) << "\n";
    if (line.starts_with("@now ")) {
      now = std::stoll(line.substr(5));
      continue;
    }
    if (line.starts_with("@keys")) {
      keys.clear();
      std::istringstream names(line.size() > 6 ? line.substr(6) : "");
      for (std::string k; std::getline(names, k, ',');) keys.push_back(k);
      continue;
    }
    auto before = read_file(path);
    auto held = load(path);
    if (!held) {
      std::cout << "  load failed: " << held.error() << "\n";
      return 1;
    }
    if (line.starts_with("@revision ")) {
      held->revision = std::stoull(line.substr(10));
      auto text = held->save();
      if (!text || !orvel::state::write_private(path, *text)) return 1;
      continue;
    }
    before = read_file(path);
    std::uint64_t revision = held->revision;
    auto answer = orvel::workspace::execute(*held, substitute(line, *held, last), now);
    if (!answer) {
      std::cout << "  error: " << answer.error() << "\n";
    } else {
      if (held->revision != revision || held->needs_save) {
        auto text = held->save();
        if (!text) {
          std::cout << "  save failed: " << text.error() << "\n";
        } else if (auto ok = orvel::state::write_private(path, *text); !ok) {
          std::cout << "  write failed: " << ok.error() << "\n";
        }
      }
      last = *answer;
      Value shown = *answer;
      if (!keys.empty()) {
        shown = Value::object();
        for (const auto& k : keys)
          if (answer->contains(k)) shown[k] = (*answer)[k];
      }
      std::cout << "  " << mask(orvel::json::dump(shown)) << "\n";
    }
    std::cout << (read_file(path) == before ? "  file unchanged\n" : "  file saved\n");
  }
  return 0;
}
