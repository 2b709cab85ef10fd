// One task edit through the whole change protocol of a list document: copy,
// transaction, commit, generation refresh, limits, save, pre-check and
// validation, then the swap.
#include <benchmark/benchmark.h>

#include <string>

#include "list/document_tasks.h"
#include "list/list_document.h"

namespace {

using orvel::Draft;
using orvel::Schedule;
using orvel::document::Document;
using orvel::document::Location;

constexpr std::string_view kListId = "0b5c2f9e-7d1a-4c3b-9e8f-1a2b3c4d5e6f";

// A list of `n` tasks, written in one change and loaded as a device would.
Document list_of(int n) {
  Document seed;
  if (!seed.initialise_list(kListId, "Benchmark")) std::abort();
  orvel::crdt::Document raw = seed.crdt();
  {
    auto tx = raw.transaction();
    for (int i = 0; i < n; ++i) {
      const std::string id = "task" + std::to_string(100000 + i);
      auto obj = tx.put_object(orvel::crdt::kRoot, id, orvel::crdt::ObjType::map).value();
      const Draft draft{"Task " + std::to_string(i), "Some notes", 1767225600 + i * 60, "Europe/London",
                        orvel::Repeat::none, orvel::AlarmMode::on};
      if (!orvel::document::write_task(tx, Location{obj, 0}, draft,
                                       orvel::document::json(Schedule::from_draft(draft)), 1767200000)) {
        std::abort();
      }
    }
    tx.commit();
  }
  auto doc = Document::load(raw.save());
  if (!doc) std::abort();
  return std::move(*doc);
}

void BM_TaskEdit(benchmark::State& state) {
  Document doc = list_of(static_cast<int>(state.range(0)));
  const std::string id = "task" + std::to_string(100000 + state.range(0) / 2);
  int edit = 0;
  for (auto _ : state) {
    auto done = doc.with_root(id, [&](orvel::crdt::Transaction& tx, const orvel::crdt::ObjId& obj) {
      return Location{obj, 0}.put(tx, "title", "Edit " + std::to_string(++edit));
    });
    if (!done) state.SkipWithError(done.error().c_str());
  }
  state.counters["saved_bytes"] = static_cast<double>(doc.save().size());
}
BENCHMARK(BM_TaskEdit)->Arg(100)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
