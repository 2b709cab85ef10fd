// The page tests' native host: answers workspace requests with the real
// runtime on a workspace file, one JSON line in and one line out per request:
// {"ok": true, "data": ANSWER} or {"ok": false, "error": SENTENCE}.
// Usage: orvel_web_test_host [--development] WORKSPACE [NOW]; NOW (Unix
// seconds) holds the clock still, as the browser tests hold the page's.
// --development makes every snapshot say "development": true, as a
// workspace run for development would, so that the page trusts the local
// development server's links.
//
// Two lines with "device" instead of "op" play another device of the same
// person, whose edits arrive merged as from a sync:
//   {"device": "fork", "list_id": ID} takes a replica of the list as it is;
//   {"device": "save_draft", "draft": DRAFT} saves the draft on that replica
//   and merges the replica into the workspace's list.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "records/json.h"
#include "records/records.h"
#include "runtime/hub.h"
#include "runtime/runtime.h"
#include "tasks/drafts.h"
#include "base/fail.h"

namespace {

std::optional<std::int64_t> fixed_time(const char* text) {
  try {
    return std::stoll(text);
  } catch (...) {
    return std::nullopt;
  }
}

std::int64_t current_time() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

using Answer = orvel::Result<orvel::json::Value>;

// The other device: its replica of one list, with an actor of its own.
struct Device {
  std::string list_id;
  std::optional<orvel::document::Document> replica;
};

Answer device_step(Device& device, const std::filesystem::path& file, const orvel::json::Value& request,
                   std::int64_t now) {
  namespace ws = orvel::workspace;
  const auto text = [&](const char* key) {
    auto found = request.find(key);
    return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  const auto step = text("device");
  if (step == "fork") {
    device.list_id = text("list_id");
    return orvel::runtime::transaction(file, now, [&](ws::Workspace& w) -> Answer {
      const auto* list = w.list(device.list_id);
      if (!list) return std::unexpected("This list no longer exists.");
      auto copy = orvel::document::Document::load(list->document().value()->save());
      if (!copy) return orvel::pass(copy);
      device.replica = std::move(*copy);
      return orvel::json::Value::object();
    });
  }
  if (step != "save_draft") return std::unexpected("The other device knows only \"fork\" and \"save_draft\".");
  if (!device.replica) return std::unexpected("The other device has no list yet: fork one first.");
  const auto sent = request.find("draft");
  if (sent == request.end()) return std::unexpected("Give the draft that the other device saves.");
  auto draft = orvel::SharedDraft::from_json(*sent);
  if (!draft) return orvel::pass(draft);
  if (auto saved = orvel::document::save_draft(*device.replica, *draft); !saved) return orvel::pass(saved);
  return orvel::runtime::transaction(file, now, [&](ws::Workspace& w) -> Answer {
    auto* list = w.list(device.list_id);
    if (!list) return std::unexpected("This list no longer exists.");
    if (auto merged = list->document().value()->merge(device.replica->save()); !merged) return orvel::pass(merged);
    if (auto moved = ws::changed(w); !moved) return orvel::pass(moved);
    return orvel::json::Value::object();
  });
}

}  // namespace

int main(int argc, char** argv) {
  const bool development = argc > 1 && std::string_view(argv[1]) == "--development";
  if (development) {
    --argc;
    ++argv;
  }
  if (argc < 2 || argc > 3) {
    std::cerr << "Use orvel_web_test_host [--development] WORKSPACE [NOW].\n";
    return 2;
  }
  const auto fixed = argc == 3 ? fixed_time(argv[2]) : std::nullopt;
  if (argc == 3 && !fixed) {
    std::cerr << "NOW must be a whole number of seconds.\n";
    return 2;
  }
  Device device;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto now = fixed.value_or(current_time());
    auto request = orvel::json::parse(line);
    auto answer = request && request->is_object() && request->contains("device")
                      ? device_step(device, argv[1], *request, now)
                      : orvel::runtime::execute(argv[1], line, now);
    if (answer && development && answer->is_object() && answer->contains("development")) (*answer)["development"] = true;
    if (answer) {
      std::cout << "{\"ok\":true,\"data\":" << orvel::json::dump(*answer) << "}\n";
    } else {
      std::cout << "{\"ok\":false,\"error\":" << orvel::json::quote(answer.error()) << "}\n";
    }
    std::cout.flush();
  }
  return 0;
}
