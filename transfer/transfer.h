// Taking lists out of Orvel and bringing tasks in: iCalendar (VTODO), CSV
// and Orvel's own backup, which holds each list's document so that a
// restore keeps its history and merges with the same list on other devices.
//
// Importing is two steps over one read file. `preview` says what would
// happen without changing anything; `apply` makes every task through the
// same task operations as typing, and changes the workspace only as a
// whole: the caller runs it inside one workspace transaction, which keeps
// nothing of a step that fails.
#ifndef ORVEL_TRANSFER_TRANSFER_H_
#define ORVEL_TRANSFER_TRANSFER_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"
#include "records/records.h"
#include "workspace/records.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::transfer {

inline constexpr std::size_t kMaxImportBytes = 16 * 1024 * 1024;

enum class Format { icalendar, csv, backup };

// By the name's extension, any case: .ics, .csv or .json.
Result<Format> format_of(const std::filesystem::path& file);

// Every list in the workspace's order, or only `list_id`, as the bytes of a
// file of `format`.
Result<std::string> export_lists(const workspace::Workspace& workspace, Format format,
                                                     std::optional<std::string_view> list_id = std::nullopt);

// One task as the file gave it.
struct Item {
  Draft draft;
  TaskStatus status = TaskStatus::open;
  bool pinned = false;

  bool operator==(const Item&) const = default;
};

struct IncomingList {
  std::string name;
  std::vector<Item> tasks;
  // A backup's list: its saved form, whose document carries the tasks.
  std::optional<workspace::SavedList> saved;
};

// A file read and understood, not applied yet.
struct Incoming {
  Format format = Format::icalendar;
  std::vector<IncomingList> lists;
  // The sentence of each thing that cannot be carried over, filled with how
  // many tasks it touched.
  std::vector<std::string> notes;
};

// Reads a file of any of the three formats (told apart by their bytes).
// Dates without a zone are read in `zone`; tasks without a due date are due
// at `now`. The first fault refuses the whole file with its sentence.
Result<Incoming> read_file(std::string_view bytes, std::int64_t now, std::string_view zone);

// What an import will do.
struct Preview {
  struct Target {
    std::string name;
    std::size_t tasks = 0;
    bool created = false;  // a new list, not one already here

    bool operator==(const Target&) const = default;
  };
  std::size_t tasks = 0;
  std::vector<Target> lists;
  std::vector<std::string> notes;

  // {"lists": [{"created", "name", "tasks"}], "notes": [...], "tasks"}.
  json::Value to_value() const;
  bool operator==(const Preview&) const = default;
};

// Refuses, as `apply` would, an import that cannot be made: one that would
// add a list beyond the workspace's 32 answers the workspace's own sentence.
Result<Preview> preview(const workspace::Workspace& workspace, const Incoming& incoming);

// The preview as lines for a terminal, each ending in a line feed.
std::string describe(const Preview& preview, Format format);

// The sentence with each "{}" replaced by the next of `values`.
std::string fill(std::string_view sentence, std::initializer_list<std::string_view> values);

// A count as people read it: 4,096.
std::string count_text(std::size_t count);

// Applies the whole import at `now` and answers its preview. On failure
// the workspace may be half changed: run it only inside a transaction.
Result<Preview> apply(workspace::Workspace& workspace, const Incoming& incoming,
                                          std::int64_t now);

}  // namespace orvel::transfer

#endif  // ORVEL_TRANSFER_TRANSFER_H_
