/*
 * Moves lists between a workspace and the bytes of a calendar, CSV or backup file. Export gathers
 * the lists with outgoing and hands them to one writer. Import takes three steps: read_file turns
 * bytes into an Incoming, preview counts what it would do without touching the workspace, and
 * apply carries it out. apply runs the preview again itself, so the limits are checked against the
 * current workspace before its first change. It then adds or merges lists one by one, and only
 * after that writes tasks on one thread per list.
 */
#include "transfer/transfer.h"

#include <algorithm>
#include <map>
#include <thread>

#include "base/fail.h"
#include "engine/engine.h"
#include "tasks/task_ops.h"
#include "transfer/messages.h"
#include "transfer/internal/parts.h"

namespace orvel::transfer {
namespace {

inline constexpr std::uint8_t kFileVersion = 5;

// The list an import of a named list goes to: the first of that name.
Result<const workspace::List*> named(const workspace::Workspace& w, std::string_view name) {
  for (const auto& list : w.lists) {
    auto doc = list.document();
    if (!doc) return pass(std::move(doc));
    auto meta = (*doc)->list_metadata();
    if (!meta) return pass(std::move(meta));
    if (*meta && (*meta)->name == name) return &list;
  }
  // Null means that no list has this name, which is a normal answer and not a failure.
  return nullptr;
}

// A list from a backup is found by its id, so it still merges after being renamed. Other formats
// have only the name to go by.
Result<const workspace::List*> target_of(const workspace::Workspace& w, const IncomingList& in) {
  if (in.saved) return w.list(in.saved->id);
  return named(w, in.name);
}

// One task made as a person makes it: created, then closed and pinned. A
// repeating task closed on the way in would write its next occurrence, which
// the file already holds; it is closed first and given its repeat after.
Result<void> create(document::Document& doc, const Item& item, std::int64_t now) {
  Draft draft = item.draft;
  bool repeat_after = item.status != TaskStatus::open && draft.repeat != Repeat::none;
  if (repeat_after) draft.repeat = Repeat::none;
  auto made = document::apply(doc, document::op::Create{draft}, now);
  if (!made) return pass(std::move(made));
  // Creation can succeed without giving a task. There is then no id to close or pin, and the item
  // counts as done.
  if (!*made) return {};
  const std::string id = (*made)->id;
  if (item.status != TaskStatus::open) {
    auto closed = document::apply(doc, document::op::SetStatus{id, item.status}, now);
    if (!closed) return pass(std::move(closed));
  }
  if (repeat_after) {
    // Takes the draft as it was created and the draft wanted; the two differ only in the repeat.
    auto updated = document::apply(doc, document::op::Update{id, draft, item.draft}, now);
    if (!updated) return pass(std::move(updated));
  }
  if (item.pinned) {
    auto pinned = document::apply(doc, document::op::SetPinned{id, true}, now);
    if (!pinned) return pass(std::move(pinned));
  }
  return {};
}

}  // namespace

// Goes by the extension alone, in any case, and never opens the file. read_file goes by the
// content instead, so a calendar named .csv is still read as one.
Result<Format> format_of(const std::filesystem::path& file) {
  auto extension = lower(file.extension().string());
  if (extension == ".ics") return Format::icalendar;
  if (extension == ".csv") return Format::csv;
  if (extension == ".json") return Format::backup;
  return fail(messages::kUnknownFormat);
}

Result<std::string> export_lists(const workspace::Workspace& w, Format format,
                                                     std::optional<std::string_view> list_id) {
  auto lists = outgoing(w, list_id);
  if (!lists) return pass(std::move(lists));
  switch (format) {
    case Format::icalendar: return write_icalendar(*lists);
    case Format::csv: return write_csv(*lists);
    case Format::backup: return write_backup(*lists);
  }
  return fail(messages::kUnknownFormat);
}

Result<Incoming> read_file(std::string_view bytes, std::int64_t now, std::string_view zone) {
  if (bytes.size() > kMaxImportBytes) return fail(messages::kTooLarge);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // Leading blanks only help to choose the reader. The readers get the bytes with those blanks
  // still in place, so their line numbers match the file.
  std::size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return fail(messages::kEmpty);
  std::string opening = lower(bytes.substr(first, 6));
  auto incoming = bytes[first] == '{'         ? read_backup(bytes)
                  : opening == "begin:"       ? read_icalendar(bytes, now, zone)
                                              : read_csv(bytes, now, zone);
  if (!incoming) return incoming;
  std::size_t tasks = 0;
  for (const auto& l : incoming->lists) tasks += l.tasks.size();
  // A backup may hold lists without tasks, which are still worth restoring. One without any lists
  // is refused just below.
  if (tasks == 0 && incoming->format != Format::backup) return fail(messages::kNothingToImport);
  if (incoming->lists.empty()) return fail(messages::kNothingToImport);
  return incoming;
}

json::Value Preview::to_value() const {
  json::Value targets = json::Value::array();
  for (const auto& t : lists) targets.push_back({{"created", t.created}, {"name", t.name}, {"tasks", t.tasks}});
  json::Value sentences = json::Value::array();
  for (const auto& n : notes) sentences.push_back(n);
  return {{"lists", std::move(targets)}, {"notes", std::move(sentences)}, {"tasks", tasks}};
}

Result<Preview> preview(const workspace::Workspace& w, const Incoming& incoming) {
  Preview p;
  p.notes = incoming.notes;
  std::size_t created = 0;
  for (const auto& in : incoming.lists) {
    auto target = target_of(w, in);
    if (!target) return pass(std::move(target));
    // Lists of one name from one file go to one list.
    auto same = std::find_if(p.lists.begin(), p.lists.end(), [&](const Preview::Target& t) { return t.name == in.name; });
    // A saved list gets an entry of its own even when names match, because its target is chosen by
    // id.
    if (!in.saved && same != p.lists.end()) {
      same->tasks += in.tasks.size();
    } else {
      p.lists.push_back({in.name, in.tasks.size(), *target == nullptr});
      if (!*target) ++created;
    }
    p.tasks += in.tasks.size();
    std::size_t held = 0;
    if (*target) {
      auto tasks = (*target)->tasks();
      if (!tasks) return pass(std::move(tasks));
      held = (*tasks)->size();
    }
    if (held + in.tasks.size() > workspace::kMaxTasksPerList) return fail(messages::kTooManyTasks);
  }
  // Checked once all lists are counted: with 32 lists in place, one new name makes 33 and refuses
  // the whole file.
  if (w.lists.size() + created > workspace::kMaxLists) return fail(workspace::messages::kListLimit);
  return p;
}

std::string describe(const Preview& p, Format format) {
  std::string out = fill(messages::kPreviewTotal, {count_text(p.tasks), count_text(p.lists.size())}) + "\n";
  for (const auto& t : p.lists) {
    auto line = format == Format::backup && !t.created ? messages::kPreviewRestored
                : t.created                           ? messages::kPreviewNewList
                                                      : messages::kPreviewOldList;
    out += "  " + fill(line, {t.name, count_text(t.tasks)}) + "\n";
  }
  for (const auto& n : p.notes) out += "  " + n + "\n";
  return out;
}

Result<Preview> apply(workspace::Workspace& w, const Incoming& incoming, std::int64_t now) {
  auto p = preview(w, incoming);
  if (!p) return p;
  if (auto ok = w.settle_task_state(); !ok) return pass(std::move(ok));
  // create_list makes the new list the active one, which the code below uses to find it. The
  // earlier choice is kept here and put back at the end.
  const std::string active = w.active_list_id;
  // The lists first, one after the other; then each list's tasks.
  std::vector<std::pair<std::string, const IncomingList*>> writes;
  for (const auto& in : incoming.lists) {
    // Looked up afresh for each incoming list, so a second one of the same name finds the list
    // just made for the first.
    auto target = target_of(w, in);
    if (!target) return pass(std::move(target));
    workspace::List* list = *target ? w.list((*target)->id) : nullptr;
    if (in.saved) {
      if (list) {
        auto theirs = workspace::load_document(*in.saved, kFileVersion);
        if (!theirs) return pass(std::move(theirs));
        auto bytes = theirs->save();
        auto merged = list->on_document([&](document::Document& d) { return d.merge(bytes); });
        if (!merged) return pass(std::move(merged));
      } else {
        auto restored = workspace::into_list(*in.saved, kFileVersion);
        if (!restored) return pass(std::move(restored));
        // Grants stored in the backup do not come along with the list.
        restored->native_grants.clear();
        // Copied before the list is moved away, since its id cannot be relied on afterwards.
        std::string id = restored->id;
        w.lists.push_back(std::move(*restored));
        w.bind_local_list(id);
      }
      // A saved list brings its tasks inside its document, so nothing is left to write for it.
      continue;
    }
    if (!list) {
      if (auto ok = w.create_list(in.name, workspace::kDefaultColour); !ok) return pass(ok);
      w.bind_local_list(w.active_list_id);
      list = w.list(w.active_list_id);
    }
    writes.emplace_back(list->id, &in);
  }
  // Each list is a document of its own, so their tasks are written side by
  // side; a file of thousands of tasks would otherwise wait on one core.
  std::map<std::string, std::vector<const Item*>> by_list;
  // Incoming lists that go to the same target become one job here. Without this, two threads could
  // write to one document at once.
  for (const auto& [id, in] : writes)
    for (const auto& item : in->tasks) by_list[id].push_back(&item);
  std::vector<std::pair<workspace::List*, const std::vector<const Item*>*>> jobs;
  // Points at the vectors inside by_list and at lists in w, so neither container may change until
  // the threads are done.
  for (const auto& [id, items] : by_list) jobs.emplace_back(w.list(id), &items);
  // Sized before the threads start: each one writes only its own slot, so no lock is needed.
  std::vector<Result<void>> results(jobs.size());
  {
    // The threads join when this vector goes out of scope, so every result is in place before the
    // loop below reads them.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < jobs.size(); ++i)
      threads.emplace_back([&, i] {
        results[i] = jobs[i].first->on_document([&](document::Document& d) -> Result<void> {
          // The first item that fails ends its own list only; the other threads run on, and the
          // first failure in job order is returned.
          for (const Item* item : *jobs[i].second)
            if (auto made = create(d, *item, now); !made) return made;
          return {};
        });
      });
  }
  for (auto& r : results)
    if (!r) return pass(std::move(r));
  if (w.list(active)) w.active_list_id = active;
  if (auto ok = w.reconcile_task_state(); !ok) return pass(std::move(ok));
  if (auto ok = workspace::changed(w); !ok) return pass(std::move(ok));
  // Counted before the changes, so a list made by this import is still reported as new.
  return p;
}

}  // namespace orvel::transfer
