// Large workspaces for the benchmarks, each list written in one change.
#ifndef ORVEL_BENCH_BENCH_WORKSPACE_H_
#define ORVEL_BENCH_BENCH_WORKSPACE_H_

#include <cstdlib>
#include <functional>
#include <string>

#include "list/document_tasks.h"
#include "workspace/workspace.h"

namespace orvel::bench {

inline constexpr std::int64_t kNow = 1767225600;

inline std::string numbered_title(int i) { return "Task " + std::to_string(i); }

// `lists` lists of `tasks` tasks each; task i of every list is titled
// `title(i)` and has the id "task" followed by 100000 + i.
inline workspace::Workspace workspace_of(int lists, int tasks,
                                         const std::function<std::string(int)>& title = numbered_title) {
  auto made = workspace::Workspace::with_initial_list("Europe/London", "List 0");
  if (!made) std::abort();
  workspace::Workspace w = std::move(*made);
  for (int l = 1; l < lists; ++l)
    if (!w.create_list("List " + std::to_string(l), "#336699")) std::abort();
  for (auto& list : w.lists) {
    crdt::Document raw = list.document.crdt();
    {
      auto tx = raw.transaction();
      for (int i = 0; i < tasks; ++i) {
        const std::string id = "task" + std::to_string(100000 + i);
        auto obj = tx.put_object(crdt::kRoot, id, crdt::ObjType::map).value();
        const Draft draft{title(i), "Some notes", kNow + i * 60, "Europe/London", Repeat::none, AlarmMode::on};
        if (!document::write_task(tx, document::Location{obj, 0}, draft,
                                  document::json(Schedule::from_draft(draft)), kNow)) {
          std::abort();
        }
      }
      tx.commit();
    }
    auto doc = document::Document::load(raw.save());
    if (!doc) std::abort();
    list.document = std::move(*doc);
  }
  return w;
}

}  // namespace orvel::bench

#endif  // ORVEL_BENCH_BENCH_WORKSPACE_H_
