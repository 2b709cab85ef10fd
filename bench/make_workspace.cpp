// orvel_bench_workspace FILE LISTS TASKS | FILE limit: writes a benchmark
// workspace (bench_workspace.h) for the whole-process measurements, so they
// open the same files as the in-process benchmarks.
#include <cstdio>
#include <string>

#include "bench_workspace.h"
#include "tasks/task_ops.h"
#include "base/state.h"

int main(int argc, char** argv) {
  const bool limit = argc == 3 && std::string(argv[2]) == "limit";
  if (!limit && argc != 4) {
    std::fprintf(stderr, "Use orvel_bench_workspace FILE LISTS TASKS, or FILE limit for the largest file.\n");
    return 2;
  }
  const auto w = limit ? orvel::bench::workspace_at_file_limit()
                       : orvel::bench::workspace_of(std::stoi(argv[2]), std::stoi(argv[3]));
  auto text = w.save();
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().c_str());
    return 1;
  }
  if (auto written = orvel::state::write_private(argv[1], *text); !written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  std::printf("%zu lists, %zu tasks in the first, %zu bytes\n", w.lists.size(),
              orvel::document::tasks(*w.lists[0].document().value()).value().size(), text->size());
  return 0;
}
