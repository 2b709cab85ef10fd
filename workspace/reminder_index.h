// What reminder planning reads of each list, kept beside the workspace file
// so that a fresh process plans without decoding the lists' documents.
//
// The side file is a cache. Each list's entry names the fingerprint of the
// document text it was read from; an entry whose fingerprint is not the
// list's text as it stands is passed over, and a file that is missing or
// damaged is passed over whole. Either way the planner reads the document,
// so the file's state costs time, never a reminder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace orvel::workspace {

struct Workspace;

// One list's planning input: every task that takes part in planning
// (schedule::valid_task holds), cut down to what the planner and the grant
// times read of it, in list order.
struct ReminderIndex {
  std::string fingerprint;     // of the document text it was read from
  std::size_t task_count = 0;  // all current tasks: over the planner's limit nothing is planned
  std::vector<Task> tasks;

  bool operator==(const ReminderIndex&) const = default;
};

// The fingerprint of a list's document text.
std::string text_fingerprint(std::string_view text);

// The index of `tasks`, the current tasks of the document text `fingerprint`.
ReminderIndex index_tasks(std::span<const Task> tasks, std::string fingerprint);

// "STEM.reminders.json" beside the workspace file "STEM.json".
std::filesystem::path reminder_index_path(const std::filesystem::path& workspace);

// The side file's text: one entry per list id.
std::string write_reminder_indexes(const std::map<std::string, std::shared_ptr<const ReminderIndex>>& lists);
// The entries of a side file; none when anything in it is out of shape.
std::optional<std::map<std::string, std::shared_ptr<const ReminderIndex>>> read_reminder_indexes(
    std::string_view text);

// Offers each list of `w` that is still undecoded its entry of the side
// file at `path`. `written` becomes the key of what the file holds (see
// `changed_reminder_indexes`).
void offer_reminder_indexes(Workspace& w, const std::filesystem::path& path, std::string& written);
// The side file's text for `w` when its entries differ from `written`, the
// key of the entries last written or read (updated here); a list that is
// neither decoded nor indexed is left out, so this never decodes a list.
std::optional<std::string> changed_reminder_indexes(const Workspace& w, std::string& written);

}  // namespace orvel::workspace
