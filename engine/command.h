// The page's workspace requests: one JSON object tagged by "op", read into a
// `Command` together with the optional snapshot cursor under "cursor".
//
// Reading is a pure function of the text and has exactly two failures: a
// text over 1 MiB is "too large", anything else that cannot be read is "an
// invalid command". The reader checks the wire form only (shape, key names,
// JSON types, integer ranges, the named values and the nested records);
// every other rule belongs to the engine. A cursor that cannot be read is
// dropped, never refused. A request may also carry "answer": "revision"
// when its sender wants only the new revision back (a headless add, the
// desktop's start-up zone), so that no snapshot is built for it.
#ifndef ORVEL_ENGINE_COMMAND_H_
#define ORVEL_ENGINE_COMMAND_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/command_ops.h"
#include "engine/messages.h"
#include "records/json.h"
#include "records/records.h"
#include "records/voice.h"
#include "account/json_source.h"
#include "account/sharing.h"
#include "workspace/records.h"
#include "workspace/task_view.h"
#include "base/fail.h"

namespace orvel::workspace {

inline constexpr std::size_t kMaxRequestBytes = 1048576;
// The request object is the first level, and one level less than the file
// readers allow is what the page has always been held to.
inline constexpr std::size_t kMaxRequestNesting = json::max_depth - 1;

using engine::messages::kRequestTooLarge;
using engine::messages::kInvalidCommand;

// A request's text parsed once for whichever family reads it: the tree,
// what repeated in it, and whether a byte order mark stood before it
// (which only the workspace commands let pass).
struct ParsedRequest {
  json::Value value;
  account::JsonSource source;
  bool marked = false;
};
std::optional<ParsedRequest> parse_request(std::string_view text);

struct Command {
  struct Snapshot {};
  struct Search {
    std::string query;
  };
  struct CreateList {
    std::string name;
    std::string colour;
  };
  struct UpdateList {
    std::string list_id;
    std::optional<std::string> name;
    std::optional<std::string> colour;
    std::optional<bool> visible;
  };
  struct DeleteList {
    std::string list_id;
  };
  struct UndoListDeletion {
    std::string list_id;
    std::vector<std::string> protected_list_ids;
  };
  struct ReorderLists {
    std::vector<std::string> list_ids;
  };
  struct SetEnvironment {
    Environment environment = Environment::production;
  };
  struct SaveDraft {
    SharedDraft draft;
    std::optional<SharedDraft> original;
    std::optional<std::string> transcript_session;
    bool resolve_conflicts = false;
    std::optional<std::map<std::string, std::vector<json::Value>>> expected_conflicts;
  };
  struct DiscardDraft {
    SharedDraft original;
  };
  struct PublishDraft {
    SharedDraft draft;
  };
  struct UpdateTask {
    std::string list_id;
    std::string task_id;
    TaskView original;
    SharedDraft draft;
  };
  struct SetTaskStatus {
    std::vector<Target> targets;
    TaskStatus status = TaskStatus::open;
  };
  struct SetPinned {
    std::vector<Target> targets;
    bool pinned = false;
  };
  struct DeleteTasks {
    std::vector<Target> targets;
  };
  struct MoveTasks {
    std::vector<Target> targets;
    std::string destination_list_id;
  };
  struct ReorderTasks {
    std::vector<Target> targets;
  };
  struct ArchiveTasks {
    std::vector<Target> targets;
  };
  struct SetRecurrence {
    std::vector<Target> targets;
    Repeat repeat = Repeat::none;
  };
  struct SetReminder {
    std::vector<Target> targets;
    std::int64_t due = 0;  // milliseconds
  };
  struct SetAlarm {
    std::vector<Target> targets;
    AlarmMode alarm = AlarmMode::on;
  };
  struct Undo {
    std::vector<std::string> protected_list_ids;
  };
  struct Redo {
    std::vector<std::string> protected_list_ids;
  };
  struct Preferences {
    std::optional<VoiceSettings> voice;
    std::optional<std::uint8_t> week_start;
    std::optional<std::string> active_list_id;
    std::optional<bool> single_key_shortcuts;
    std::optional<bool> shake_undo;
    std::optional<bool> completion_sounds;
    std::optional<TaskSort> task_sort;
  };
  struct Parse {
    std::string text;
    std::optional<std::string> timezone;
    std::optional<AlarmMode> alarm;
    std::optional<Repeat> repeat;
  };
  struct Timezone {
    std::string timezone;
  };
  struct Entry {
    std::string text;
    std::optional<std::string> list_id;
    std::optional<std::string> request_id;
    std::optional<std::string> timezone;
  };

  // In the order of the ops' numbers; the dispatch shares it.
  using Op = std::variant<Snapshot, Search, CreateList, UpdateList, DeleteList, UndoListDeletion,
                          ReorderLists, SetEnvironment, SaveDraft, DiscardDraft, PublishDraft,
                          UpdateTask, SetTaskStatus, SetPinned, DeleteTasks, MoveTasks, ReorderTasks,
                          ArchiveTasks, SetRecurrence, SetReminder, SetAlarm, Undo, Redo, Preferences,
                          Parse, Timezone, Entry>;
  Op op;
  // "answer": "revision": the command answers {"revision"} instead of a
  // snapshot; ops with answers of their own keep them.
  bool revision_only = false;

  // The "op" name of the command.
  std::string_view name() const;

  static Result<std::pair<Command, std::optional<SnapshotCursor>>> parse_with_cursor(
      std::string_view text);
  // The same reading of a request already parsed, with what repeated in it.
  static Result<std::pair<Command, std::optional<SnapshotCursor>>> read(
      const json::Value& request, const account::JsonSource& source);
};

}  // namespace orvel::workspace

#endif  // ORVEL_ENGINE_COMMAND_H_
