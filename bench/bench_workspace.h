// Large workspaces for the benchmarks, built as the app builds them: every
// task added in a change of its own, as each "create_task" writes it. A list
// written in one change loads and changes several times faster than a real
// list of the same size, so the figures would flatter the app.
#ifndef ORVEL_BENCH_BENCH_WORKSPACE_H_
#define ORVEL_BENCH_BENCH_WORKSPACE_H_

#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/state.h"
#include "list/document_tasks.h"
#include "workspace/workspace.h"

namespace orvel::bench {

inline constexpr std::int64_t kNow = 1767225600;

inline std::string numbered_title(int i) { return "Task " + std::to_string(i); }

// The id of task `i` of every list: "task" followed by 100000 + i.
inline std::string task_id(int i) { return "task" + std::to_string(100000 + i); }

// Adds task `i`, titled `title(i)` and due a minute after task i - 1 with
// its alarm on, in a change of its own; false once the list's limits refuse it.
inline bool add_task(document::Document& doc, int i, const std::function<std::string(int)>& title) {
  const Draft draft{title(i), "Some notes", kNow + i * 60, "Europe/London", Repeat::none, AlarmMode::on};
  const std::string schedule = document::json(Schedule::from_draft(draft));
  return doc
      .with_root(task_id(i), [&](crdt::Transaction& tx, const crdt::ObjId& obj) {
        return document::write_task(tx, document::Location{obj, 0}, draft, schedule, kNow);
      })
      .has_value();
}

// Adds tasks `from` to `to` (exclusive) to `doc`, one change each.
inline void add_tasks(document::Document& doc, int from, int to, const std::function<std::string(int)>& title) {
  for (int i = from; i < to; ++i)
    if (!add_task(doc, i, title)) std::abort();
}

// `lists` empty lists, the first one active.
inline workspace::Workspace empty_lists(int lists) {
  auto made = workspace::Workspace::with_initial_list("Europe/London", "List 0");
  if (!made) std::abort();
  workspace::Workspace w = std::move(*made);
  for (int l = 1; l < lists; ++l)
    if (!w.create_list("List " + std::to_string(l), "#336699")) std::abort();
  return w;
}

// Fills every list with `tasks` tasks, the lists on several threads since
// each change costs in proportion to its list.
inline void fill_lists(workspace::Workspace& w, int tasks, const std::function<std::string(int)>& title) {
  std::atomic<std::size_t> next = 0;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (std::size_t l = next++; l < w.lists.size(); l = next++) add_tasks(*w.lists[l].document().value(), 0, tasks, title);
    });
  }
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The workspace's file, written privately as the app writes it, in a fresh
// folder `folder`-PID of the working directory (the build tree's file
// system, as the user's data folder would be).
inline std::filesystem::path workspace_file(const workspace::Workspace& w, const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::current_path() / (folder + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path path = dir / "workspace.json";
  auto text = w.save();
  if (!text || !state::write_private(path.string(), *text)) std::abort();
  return path;
}

// The workspace `build` makes, kept as a file named `name` in the folder
// ORVEL_BENCH_CACHE (else /tmp/orvel-bench-UID), since a large one takes
// minutes to build change by change and loading gives back the same
// documents, history included. One too large for a file is built each time.
inline workspace::Workspace cached(const std::string& name, const std::function<workspace::Workspace()>& build) {
  const char* folder = std::getenv("ORVEL_BENCH_CACHE");
  const std::filesystem::path dir =
      folder ? std::filesystem::path(folder) : std::filesystem::temp_directory_path() /
                                                   ("orvel-bench-" + std::to_string(::getuid()));
  const std::filesystem::path path = dir / (name + ".json");
  if (std::filesystem::exists(path)) {
    if (auto loaded = workspace::Workspace::load(read_file(path))) return std::move(*loaded);
  }
  workspace::Workspace w = build();
  auto text = w.save();
  if (!text) return w;  // past the file limit: only ever held in memory
  std::filesystem::create_directories(dir);
  const std::filesystem::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << *text;
  }
  std::filesystem::rename(part, path);
  // As loaded, so that a first run measures what every later run does.
  auto loaded = workspace::Workspace::load(*text);
  if (!loaded) std::abort();
  return std::move(*loaded);
}

// `lists` lists of `tasks` tasks each (ids from `task_id`); `name` tells
// apart workspaces of other titles in the cache.
inline workspace::Workspace workspace_of(int lists, int tasks,
                                         const std::function<std::string(int)>& title = numbered_title,
                                         const std::string& name = "numbered") {
  return cached(name + "-" + std::to_string(lists) + "x" + std::to_string(tasks), [&] {
    workspace::Workspace w = empty_lists(lists);
    fill_lists(w, tasks, title);
    return w;
  });
}

// What one list takes, each task added in a change of its own, before its
// own limits (its history, its saved size) refuse the next: how many tasks,
// and the bytes each adds to the saved file on average over all of them
// (later tasks cost more: longer numbers, longer ids).
struct ListCapacity {
  int tasks = 0;
  double bytes_per_task = 0;
};

inline ListCapacity one_list_capacity(const std::function<std::string(int)>& title) {
  workspace::Workspace probe = empty_lists(1);
  const std::size_t empty = probe.lists[0].encoded_text_size();
  auto& doc = *probe.lists[0].document().value();
  ListCapacity c;
  while (c.tasks < static_cast<int>(workspace::kMaxTasksPerList) && add_task(doc, c.tasks, title)) ++c.tasks;
  if (c.tasks == 0) std::abort();
  c.bytes_per_task = static_cast<double>(probe.lists[0].encoded_text_size() - empty) / c.tasks;
  return c;
}

// 32 lists of equal length, titled by `title`, with as many tasks each as
// the limits allow: those of one list less a fiftieth, so that the lists
// still take edits, and a saved file within 256 KiB of the file limit.
// `name` tells apart workspaces of other titles in the cache.
inline workspace::Workspace workspace_at_limits(const std::function<std::string(int)>& title, const std::string& name) {
  return cached(name + "-limit", [&] {
    constexpr int kLists = static_cast<int>(workspace::kMaxLists);
    constexpr std::size_t kBudget = workspace::kMaxFileBytes - 262144;
    auto saved_size = [](const workspace::Workspace& w) {
      auto text = w.save();
      return text ? text->size() : workspace::kMaxFileBytes + 1;
    };
    const ListCapacity one = one_list_capacity(title);
    workspace::Workspace w = empty_lists(kLists);
    const std::size_t empty = saved_size(w);
    const int tasks = std::min(one.tasks * 49 / 50,
                               static_cast<int>(static_cast<double>(kBudget - empty) / (kLists * one.bytes_per_task)));
    fill_lists(w, tasks, title);
    if (saved_size(w) > workspace::kMaxFileBytes) std::abort();
    return w;
  });
}

// The largest workspace of numbered tasks a person can keep.
inline workspace::Workspace workspace_at_file_limit() { return workspace_at_limits(numbered_title, "numbered"); }

}  // namespace orvel::bench

#endif  // ORVEL_BENCH_BENCH_WORKSPACE_H_
