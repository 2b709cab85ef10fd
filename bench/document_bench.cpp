// Whole-document validation runs on every change and every merge; this
// measures it on a list at the task limit whose saved form is close to the
// storage limit, together with the byte pre-check of that saved form.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "crdt/document.h"
#include "list/document_meta.h"
#include "list/document_tasks.h"
#include "list/document_validate.h"
#include "list/wire.h"

namespace {

using namespace orvel;

// The id is 32 hex digits, zero-padded, plus the terminator that makes the buffer 33. The product
// wraps at 32 bits, and since the multiplier is odd, different n never give the same id. hex32(1)
// is 24 zeros and then 9e3779b1.
std::string hex32(unsigned n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n * 2654435761u);
  return buf;
}

// 4096 tasks, each with notes, a completion record, receipts and a restored
// tombstone, and an explicit task order naming all of them.
crdt::Document full_list() {
  crdt::Document doc;
  std::vector<std::string> ids;
  auto tx = doc.transaction();
  (void)tx.put(crdt::kRoot, "_list:id", std::string("7d0c4f8e-2b1a-4c3d-9e8f-0a1b2c3d4e5f"));
  (void)tx.put(crdt::kRoot, "_list:name", std::string("Everything"));
  const std::string notes(40, 'n');
  for (unsigned i = 0; i < 4096; ++i) {
    std::string id = hex32(i);
    ids.push_back(id);
    crdt::ObjId obj = tx.put_object(crdt::kRoot, id, crdt::ObjType::map).value();
    // The one due time is used in the schedule, in the record keys and in their "at" values, so
    // these must change together. Task 1 is due at 86460 and gets the keys d:86460 and x:86460.
    std::int64_t due = 86400 + i * 60;
    std::string d = std::to_string(due);
    (void)tx.put(obj, "title", "Task number " + std::to_string(i));
    (void)tx.put(obj, "description", notes);
    (void)tx.put(obj, "schedule", "{\"due_at\":" + d + ",\"timezone\":\"Europe/London\",\"repeat\":\"none\",\"anchor_due\":" +
                                      d + ",\"sequence_base\":0,\"alarm\":\"on\"}");
    (void)tx.put(obj, "created_at", std::int64_t{1000});
    (void)tx.put(obj, "pinned", i % 7 == 0);
    (void)tx.put(obj, "notification_epoch", std::uint64_t{1032});
    (void)tx.put(obj, "d:" + d, std::string("{\"sequence\":1032,\"at\":" + d + "}"));
    (void)tx.put(obj, "x:" + d, std::string("{\"sequence\":1032,\"at\":" + d + "}"));
    // Only even tasks are completed, 2,048 of the 4,096, so both kinds are validated.
    if (i % 2 == 0) {
      (void)tx.put(obj, "c:" + d,
                   std::string("{\"due_at\":null,\"repeat\":\"none\",\"periods\":0,\"completed_at\":" + d +
                               ",\"cancelled\":false}"));
    }
    if (i % 3 == 0) {
      // The offset keeps the hashed number above every task index, so a tombstone never carries
      // the id of a task. 1,366 tasks get one.
      std::string tomb = "deleted:" + hex32(i + 77777);
      (void)tx.put(obj, tomb, std::string(64, 'a'));
      (void)tx.put(obj, "restored:" + tomb, true);
    }
  }
  // The fields are committed first; the order then travels in the message of a separate change
  // that has no operations.
  tx.commit();
  doc.empty_change(document::task_order_message(TaskOrder{ids, 2, false}));
  return doc;
}

// Built on the first call and then shared read-only by the benchmarks, so each measures the same
// list.
const crdt::Document& list() {
  static const crdt::Document doc = full_list();
  return doc;
}

void BM_Validate4096Tasks(benchmark::State& state) {
  const crdt::Document& doc = list();
  // One untimed run proves that the list is accepted and its order found. Otherwise SkipWithError
  // keeps the loop from running, and no time is reported for a failure path.
  auto check = document::validate(doc);
  if (!check || !*check) state.SkipWithError(check ? "no order" : check.error().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(document::validate(doc));
  state.counters["saved_bytes"] = static_cast<double>(doc.save().size());
}
BENCHMARK(BM_Validate4096Tasks)->Unit(benchmark::kMillisecond);

// The parts of validation, to see where its time goes.
void BM_ReadTaskOrder(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(document::read_task_order(list()));
}
BENCHMARK(BM_ReadTaskOrder)->Unit(benchmark::kMillisecond);

void BM_FieldRules(benchmark::State& state) {
  // Looked up once before the loop, so that only the field checks are timed.
  auto series = document::series_objects(list()).value();
  for (auto _ : state) {
    for (const auto& s : series) benchmark::DoNotOptimize(document::check_fields(list(), s.object, false));
  }
}
BENCHMARK(BM_FieldRules)->Unit(benchmark::kMillisecond);

void BM_ReadTasks(benchmark::State& state) {
  // The ids and locations are found ahead of the loop; BM_TaskObjects times that lookup by itself.
  auto tasks = document::task_objects(list()).value();
  for (auto _ : state) {
    for (const auto& t : tasks) benchmark::DoNotOptimize(document::read_task(list(), t.id, t.location));
  }
}
BENCHMARK(BM_ReadTasks)->Unit(benchmark::kMillisecond);

void BM_TaskObjects(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(document::task_objects(list()));
}
BENCHMARK(BM_TaskObjects)->Unit(benchmark::kMillisecond);

void BM_PreflightSavedList(benchmark::State& state) {
  // Saving happens once, outside the timing.
  const crdt::SavedBytes bytes = list().save();
  if (auto ok = wire::preflight(bytes); !ok) state.SkipWithError(ok.error().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(wire::preflight(bytes));
  // Iterations times the saved size lets the library report bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PreflightSavedList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
