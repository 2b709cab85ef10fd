// Orvel's own backup: {"orvel_backup": 1, "lists": [saved list, ...]}, each
// list in the workspace file's own form, its document whole, so that a
// restore brings back its history and merges with the same list elsewhere.
#include <cstdlib>

#include "base/fail.h"
#include "records/json.h"
#include "tasks/task_ops.h"
#include "transfer/messages.h"
#include "transfer/internal/parts.h"

namespace orvel::transfer {
namespace {

inline constexpr std::uint8_t kFileVersion = 5;
inline constexpr std::int64_t kBackupVersion = 1;
inline constexpr std::size_t kMaxBackupLists = 256;

// The line of a JSON reader's " at line {} column {}".
std::string at_line(const std::string& error) {
  auto at = error.rfind(" at line ");
  if (at == std::string::npos) return std::string(messages::kNotBackup);
  return fill(messages::kBadLine, std::strtoull(error.c_str() + at + 9, nullptr, 10));
}

}  // namespace

Result<Incoming> read_backup(std::string_view bytes) {
  if (auto ok = check_lines(bytes, bytes.size(), false); !ok) return pass(std::move(ok));
  auto parsed = json::parse(bytes);
  if (!parsed) return fail(at_line(parsed.error()));
  const json::Value& root = *parsed;
  if (!root.is_object() || !root.contains("orvel_backup") || !root.contains("lists")) return fail(messages::kNotBackup);
  if (auto v = json::read_i64(root["orvel_backup"]); !v || *v != kBackupVersion) return fail(messages::kNotBackup);
  const json::Value& lists = root["lists"];
  if (!lists.is_array() || lists.size() > kMaxBackupLists) return fail(messages::kNotBackup);
  Incoming incoming;
  incoming.format = Format::backup;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    auto saved = workspace::SavedList::from_json(lists[i]);
    if (!saved) return fail(fill(messages::kBackupList, i + 1));
    auto doc = workspace::load_document(*saved, kFileVersion);
    if (!doc) return fail(fill(messages::kBackupList, i + 1));
    auto meta = doc->list_metadata();
    auto tasks = document::tasks(*doc);
    if (!meta || !*meta || !tasks) return fail(fill(messages::kBackupList, i + 1));
    IncomingList list{(*meta)->name, {}, std::move(*saved)};
    for (const auto& t : *tasks) list.tasks.push_back({t.draft, status_of(t), t.pinned});
    incoming.lists.push_back(std::move(list));
  }
  return incoming;
}

Result<std::string> write_backup(const std::vector<Outgoing>& lists) {
  json::Writer out;
  out.begin_object().key("orvel_backup").integer(kBackupVersion).key("lists").begin_array();
  for (const auto& list : lists) {
    workspace::SavedList saved = list.list->saved();
    // Reminder grants belong to this device, not to the list.
    saved.native_grants.clear();
    saved.write(out);
  }
  out.end_array().end_object();
  return std::move(out).take();
}

}  // namespace orvel::transfer
