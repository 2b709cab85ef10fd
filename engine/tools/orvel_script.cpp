// orvel_script WORKSPACE SCRIPT: runs a file of workspace requests against a
// workspace file the way the runtime does, and prints each answer or
// sentence, with random ids and change hashes masked in order of first
// appearance so that the output can be compared with a golden file.
//
// Script lines: a JSON request; "# ..." comments and blank lines; "@now N"
// sets the time in Unix seconds; "@keys a,b" prints only those keys of the
// following answers ("@keys" alone prints whole answers); "@revision N"
// sets the saved revision. In a request, $CURSOR stands for the last
// answer's "cursor", $UNDO_LIST for its "undoListId" ($EARLIER_UNDO_LIST
// for the one of the answer before), $DRAFT_ID for the "id" of the latest
// answer that had one (a parsed draft), and $LIST0 … $LIST31 for the ids of
// the lists in display order. After each request the tool reports whether the file's
// bytes changed.
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/request.h"
#include "base/state.h"
#include "workspace/workspace.h"
#include "base/fail.h"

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

bool hex(char c, bool upper) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upper && c >= 'A' && c <= 'F');
}

// A change hash: 64 hexadecimal digits.
bool hash_at(std::string_view text, std::size_t at) {
  if (text.size() - at < 64) return false;
  for (std::size_t i = 0; i < 64; ++i)
    if (!hex(text[at + i], true)) return false;
  return true;
}

// A lowercase hyphenated UUID.
bool id_at(std::string_view text, std::size_t at) {
  if (text.size() - at < 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[at + i] != '-' : !hex(text[at + i], false)) return false;
  }
  return true;
}

class Masker {
 public:
  std::string operator()(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      bool boundary = i == 0 || !hex(text[i - 1], true);
      std::size_t length = !boundary ? 0 : hash_at(text, i) ? 64 : id_at(text, i) ? 36 : 0;
      if (length == 0) {
        out += text[i++];
        continue;
      }
      auto& names = length == 64 ? hashes_ : ids_;
      auto [slot, fresh] = names.emplace(std::string(text.substr(i, length)), names.size() + 1);
      out += (length == 64 ? "<hash" : "<id") + std::to_string(slot->second) + ">";
      i += length;
    }
    return out;
  }

 private:
  std::map<std::string, std::size_t> ids_;
  std::map<std::string, std::size_t> hashes_;
};

orvel::Result<Workspace> load(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) {
    auto fresh = Workspace::with_initial_list("Europe/London", "Tasks");
    if (!fresh) return fresh;
    auto text = fresh->save();
    if (!text) return orvel::pass(text);
    if (auto ok = orvel::state::write_private(path, *text); !ok) return orvel::pass(ok);
    return fresh;
  }
  return Workspace::load(std::string_view(*bytes));
}

std::string undo_list(const Value& answer) {
  bool known = answer.is_object() && answer.contains("undoListId") && answer["undoListId"].is_string();
  return known ? answer["undoListId"].get<std::string>() : std::string();
}

std::string substitute(std::string line, const Workspace& w, const Value& last, const Value& earlier,
                       const std::string& draft_id) {
  for (auto at = line.find("$DRAFT_ID"); at != std::string::npos; at = line.find("$DRAFT_ID")) {
    line.replace(at, 9, draft_id);
  }
  if (auto at = line.find("$EARLIER_UNDO_LIST"); at != std::string::npos) line.replace(at, 18, undo_list(earlier));
  if (auto at = line.find("$CURSOR"); at != std::string::npos) {
    std::string cursor = last.is_object() && last.contains("cursor") ? orvel::json::dump(last["cursor"]) : "null";
    line.replace(at, 7, cursor);
  }
  if (auto at = line.find("$UNDO_LIST"); at != std::string::npos) line.replace(at, 10, undo_list(last));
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
  Value earlier;  // the answer before the last
  std::string draft_id;
  std::istringstream lines(*script);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '@') std::cout << line << "\n";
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
    const std::string request = substitute(line, *held, last, earlier, draft_id);
    std::cout << mask(request) << "\n";
    auto answer = orvel::workspace::execute(*held, request, now);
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
      if (answer->is_object() && answer->contains("id") && (*answer)["id"].is_string()) {
        draft_id = (*answer)["id"].get<std::string>();
      }
      earlier = std::move(last);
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
