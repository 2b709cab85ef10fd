// CRDT document benchmarks: load and save of the shared corpus, edits and
// reads by position in long texts and lists, and the task
// scenario (4,096 tasks of twelve fields, each made in its own change, then
// 4,096 one-field edits, save, load, and a merge with a replica that made
// 1,000 concurrent edits). bench/oracle_bench.mjs runs the same steps on the
// reference under the same names; bench/run.sh prints both side by side.
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "crdt/document.h"

namespace {

namespace crdt = orvel::crdt;

constexpr int kTasks = 4096;
constexpr int kEdits = 4096;
constexpr int kConcurrentEdits = 1000;
constexpr std::int64_t kTime = 1700000000;

crdt::ActorId actor(std::uint8_t fill) { return crdt::ActorId(16, fill); }

crdt::Document new_document(std::uint8_t fill) {
  auto doc = crdt::Document::with_actor(actor(fill));
  if (!doc) std::abort();
  return std::move(*doc);
}

std::string task_key(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "task-%04d", i);
  return key;
}

// The field an edit touches, and its new value; the same on both sides.
// Every edit writes a value no field held before: the reference records
// nothing for a put of the value already there.
std::pair<const char*, crdt::ScalarValue> edit_value(int j, int salt) {
  const std::string tag = std::to_string(salt) + "/" + std::to_string(j);
  switch (j % 4) {
    case 0:
      return {"title", "Edited title " + tag};
    case 1:
      return {"status", "status " + tag};
    case 2:
      return {"priority", std::int64_t{100 + 10000 * salt + j}};
    default:
      return {"due", crdt::Timestamp{1800000000000 + 1000000000LL * salt + 60000LL * j}};
  }
}

struct Tasks {
  crdt::Document doc;
  std::vector<crdt::ObjId> ids;
};

Tasks create_tasks() {
  Tasks t{new_document(0xaa), {}};
  t.ids.reserve(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    auto tx = t.doc.transaction();
    auto id = tx.put_object(crdt::kRoot, task_key(i), crdt::ObjType::map);
    if (!id) std::abort();
    const crdt::ObjId& o = *id;
    (void)tx.put(o, "title", std::string("Task number ") + std::to_string(i));
    (void)tx.put(o, "notes", std::string("Some notes about this task"));
    (void)tx.put(o, "status", std::string("open"));
    (void)tx.put(o, "done", false);
    (void)tx.put(o, "pinned", i % 7 == 0);
    (void)tx.put(o, "priority", std::int64_t{i % 5});
    (void)tx.put(o, "order", static_cast<double>(i) + 0.5);
    (void)tx.put(o, "created", crdt::Timestamp{1700000000000 + 1000LL * i});
    (void)tx.put(o, "due", crdt::Timestamp{1700086400000 + 1000LL * i});
    (void)tx.put(o, "estimate", std::uint64_t(30 + i % 90));
    (void)tx.put(o, "list", std::string("inbox"));
    (void)tx.put(o, "reminder", crdt::Null{});
    tx.commit(std::nullopt, kTime + i);
    t.ids.push_back(o);
  }
  return t;
}

void edit_tasks(crdt::Document& doc, const std::vector<crdt::ObjId>& ids, int edits, int salt) {
  for (int j = 0; j < edits; ++j) {
    auto tx = doc.transaction();
    auto [field, value] = edit_value(j, salt);
    (void)tx.put(ids[(j * 7 + salt) % ids.size()], field, std::move(value));
    tx.commit(std::nullopt, kTime + kTasks + j);
  }
}

// Built once and shared by the steps that start from it.
const Tasks& edited_tasks() {
  static const Tasks t = [] {
    Tasks x = create_tasks();
    edit_tasks(x.doc, x.ids, kEdits, 0);
    return x;
  }();
  return t;
}

// Each step's result lives until the next run's untimed setup frees it, as
// the reference's documents are collected outside its timing.
void BM_TasksCreate(benchmark::State& state) {
  std::optional<Tasks> t;
  for (auto _ : state) {
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
    t.emplace(create_tasks());
  }
}

void BM_TasksEdit(benchmark::State& state) {
  std::optional<Tasks> t;
  for (auto _ : state) {
    state.PauseTiming();
    t.reset();
    t.emplace(create_tasks());
    state.ResumeTiming();
    edit_tasks(t->doc, t->ids, kEdits, 0);
  }
}

// A document keeps its last save until it changes, so each run saves a
// fresh copy of a document never saved; "resave-kept" measures the kept bytes.
void save_copies(benchmark::State& state, const crdt::Document& original) {
  std::optional<crdt::Document> doc;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    doc.reset();
    doc.emplace(original);
    state.ResumeTiming();
    bytes = doc->save().size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void load_runs(benchmark::State& state, std::span<const std::uint8_t> bytes) {
  // One untimed load first, so that the timed ones find the heap grown, as
  // the reference does after its first run.
  std::optional<crdt::Document> doc;
  if (auto warm = crdt::Document::load(bytes)) doc.emplace(std::move(*warm));
  for (auto _ : state) {
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
    auto loaded = crdt::Document::load(bytes);
    if (!loaded) {
      state.SkipWithError(loaded.error().c_str());
      return;
    }
    doc.emplace(std::move(*loaded));
  }
}

void BM_TasksSave(benchmark::State& state) { save_copies(state, edited_tasks().doc); }

void BM_TasksLoad(benchmark::State& state) { load_runs(state, crdt::Document(edited_tasks().doc).save()); }

// The app's usual save: one field of a loaded list edited, then saved.
void BM_TasksEditSave(benchmark::State& state) {
  const Tasks& base = edited_tasks();
  auto loaded = crdt::Document::load(crdt::Document(base.doc).save());
  if (!loaded) std::abort();
  std::optional<crdt::Document> doc;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    doc.reset();
    doc.emplace(*loaded);
    state.ResumeTiming();
    edit_tasks(*doc, base.ids, 1, 2);
    bytes = doc->save().size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_TasksMerge(benchmark::State& state) {
  const auto& base = edited_tasks();
  crdt::Document other = base.doc;
  if (!other.set_actor(actor(0xbb))) std::abort();
  edit_tasks(other, base.ids, kConcurrentEdits, 1);
  std::optional<crdt::Document> doc;
  for (auto _ : state) {
    state.PauseTiming();
    doc.reset();
    doc.emplace(base.doc);
    state.ResumeTiming();
    auto merged = doc->merge(other);
    if (!merged) state.SkipWithError(merged.error().c_str());
  }
}

// A text of n characters made in one change, saved.
crdt::SavedBytes text_document(std::int64_t n) {
  crdt::Document doc = new_document(0xcc);
  auto tx = doc.transaction();
  auto text = tx.put_object(crdt::kRoot, "text", crdt::ObjType::text);
  if (!text || !tx.splice_text(*text, 0, 0, std::string(static_cast<std::size_t>(n), 'a'))) std::abort();
  tx.commit(std::nullopt, 0);
  return doc.save();
}

// One character typed into the middle of a loaded text: on a fresh copy
// of the loaded document (the first edit), or after one edit already made
// (steady state).
void text_edit(benchmark::State& state, bool first) {
  const std::int64_t n = state.range(0);
  auto loaded = crdt::Document::load(text_document(n));
  if (!loaded) std::abort();
  const crdt::ObjId text = loaded->get(crdt::kRoot, "text")->value.object;
  auto type = [&](crdt::Document& doc) {
    auto tx = doc.transaction();
    if (!tx.splice_text(text, static_cast<std::size_t>(n / 2), 0, "x")) std::abort();
    tx.commit(std::nullopt, 0);
  };
  std::optional<crdt::Document> doc;
  for (auto _ : state) {
    state.PauseTiming();
    doc.reset();
    doc.emplace(*loaded);
    if (!first) type(*doc);
    state.ResumeTiming();
    type(*doc);
  }
}

void BM_TextFirstEdit(benchmark::State& state) { text_edit(state, true); }
void BM_TextEdit(benchmark::State& state) { text_edit(state, false); }

// A text built by appending one character per change, as typing at the end
// does.
void BM_TextAppend(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  std::optional<crdt::Document> doc;
  for (auto _ : state) {
    state.PauseTiming();
    doc.reset();
    doc.emplace(new_document(0xcc));
    crdt::ObjId text;
    {
      auto tx = doc->transaction();
      text = *tx.put_object(crdt::kRoot, "text", crdt::ObjType::text);
      tx.commit(std::nullopt, 0);
    }
    state.ResumeTiming();
    for (std::int64_t i = 0; i < n; ++i) {
      auto tx = doc->transaction();
      if (!tx.splice_text(text, static_cast<std::size_t>(i), 0, "a")) std::abort();
      tx.commit(std::nullopt, 0);
    }
  }
}

// A list of n integers made in one change, saved and loaded once per size.
const crdt::Document& loaded_list(std::int64_t n) {
  static std::map<std::int64_t, crdt::Document> loaded;
  auto it = loaded.find(n);
  if (it != loaded.end()) return it->second;
  crdt::Document doc = new_document(0xdd);
  auto tx = doc.transaction();
  auto list = tx.put_object(crdt::kRoot, "list", crdt::ObjType::list);
  if (!list) std::abort();
  for (std::int64_t i = 0; i < n; ++i)
    if (!tx.insert(*list, static_cast<std::size_t>(i), i)) std::abort();
  tx.commit(std::nullopt, 0);
  auto back = crdt::Document::load(doc.save());
  if (!back) std::abort();
  return loaded.emplace(n, std::move(*back)).first->second;
}

// One element inserted into (or overwritten in) the middle of a loaded list:
// on a fresh copy (the first edit) or after one such edit already made
// (steady state).
void list_edit(benchmark::State& state, bool insert, bool first) {
  const std::int64_t n = state.range(0);
  const crdt::Document& loaded = loaded_list(n);
  const crdt::ObjId list = loaded.get(crdt::kRoot, "list")->value.object;
  std::int64_t value = -1;
  auto edit = [&](crdt::Document& doc) {
    auto tx = doc.transaction();
    const auto at = static_cast<std::size_t>(n / 2);
    if (!(insert ? tx.insert(list, at, value) : tx.put(list, at, value))) std::abort();
    tx.commit(std::nullopt, 0);
    --value;
  };
  std::optional<crdt::Document> doc;
  for (auto _ : state) {
    state.PauseTiming();
    doc.reset();
    doc.emplace(loaded);
    if (!first) edit(*doc);
    state.ResumeTiming();
    edit(*doc);
  }
}

void BM_ListFirstInsert(benchmark::State& state) { list_edit(state, true, true); }
void BM_ListInsert(benchmark::State& state) { list_edit(state, true, false); }
void BM_ListFirstEdit(benchmark::State& state) { list_edit(state, false, true); }
void BM_ListEdit(benchmark::State& state) { list_edit(state, false, false); }

// A thousand elements of a loaded list, spread evenly, read by index.
void BM_ListRead(benchmark::State& state) {
  constexpr std::int64_t kReads = 1000;
  const std::int64_t n = state.range(0);
  const crdt::Document& loaded = loaded_list(n);
  const crdt::ObjId list = loaded.get(crdt::kRoot, "list")->value.object;
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (std::int64_t k = 0; k < kReads; ++k) {
      auto entry = loaded.get(list, static_cast<std::size_t>(k * n / kReads));
      if (!entry) std::abort();
      sum += std::get<std::int64_t>(std::get<crdt::ScalarValue>(entry->value.content));
    }
    benchmark::DoNotOptimize(sum);
  }
}

crdt::Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return crdt::Bytes(std::istreambuf_iterator<char>(in), {});
}

void register_corpus() {
  const std::filesystem::path dir = std::filesystem::path(ORVEL_FIXTURES_DIR) / "automerge" / "corpus";
  if (!std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "no public format vectors at %s; the corpus steps are left out\n", dir.c_str());
    return;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".automerge") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    const std::string name = path.stem().string();
    benchmark::RegisterBenchmark(("load/" + name).c_str(), [path](benchmark::State& state) {
      load_runs(state, read_file(path));
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("save/" + name).c_str(), [path](benchmark::State& state) {
      auto loaded = crdt::Document::load(read_file(path));
      if (!loaded) {
        state.SkipWithError(loaded.error().c_str());
        return;
      }
      save_copies(state, *loaded);
    })->Unit(benchmark::kMillisecond);
    // One character typed into the document's longest text, then a save.
    auto loaded = crdt::Document::load(read_file(path));
    crdt::ObjId text;
    std::size_t longest = 1000;
    for (const std::string& key : loaded ? loaded->keys(crdt::kRoot) : std::vector<std::string>{}) {
      auto entry = loaded->get(crdt::kRoot, key);
      if (entry && entry->value.type_name() == "text" && loaded->length(entry->value.object) > longest) {
        text = entry->value.object;
        longest = loaded->length(text);
      }
    }
    if (!text.is_root()) {
      benchmark::RegisterBenchmark(("edit-save/" + name).c_str(), [path, text, longest](benchmark::State& state) {
        auto doc = crdt::Document::load(read_file(path));
        std::optional<crdt::Document> copy;
        for (auto _ : state) {
          state.PauseTiming();
          copy.reset();
          copy.emplace(*doc);
          state.ResumeTiming();
          auto tx = copy->transaction();
          if (!tx.splice_text(text, longest / 2, 0, "x")) std::abort();
          tx.commit(std::nullopt, 0);
          benchmark::DoNotOptimize(copy->save());
        }
      })->Unit(benchmark::kMillisecond)->Iterations(8);
    }
    // Not the same work on both sides: ours returns the bytes kept from the
    // last save, the reference encodes the whole document again.
    benchmark::RegisterBenchmark(("resave-kept/" + name).c_str(), [path](benchmark::State& state) {
      auto doc = crdt::Document::load(read_file(path));
      if (!doc) {
        state.SkipWithError(doc.error().c_str());
        return;
      }
      for (auto _ : state) benchmark::DoNotOptimize(doc->save());
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

// Each run is already 4,096 changes; a fixed count keeps the untimed setup of
// the edit step (building the tasks) from being repeated many times.
BENCHMARK(BM_TextFirstEdit)->Name("text/first-edit")->Arg(10'000)->Arg(100'000)->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_TextEdit)->Name("text/edit")->Arg(10'000)->Arg(100'000)->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_TextAppend)->Name("text/append")->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ListFirstInsert)->Name("list/first-insert")->Arg(10'000)->Arg(100'000)->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_ListInsert)->Name("list/insert")->Arg(10'000)->Arg(100'000)->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_ListFirstEdit)->Name("list/first-edit")->Arg(10'000)->Arg(100'000)->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_ListEdit)->Name("list/edit")->Arg(10'000)->Arg(100'000)->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_ListRead)->Name("list/read")->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TasksCreate)->Name("tasks/create")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TasksEdit)->Name("tasks/edit")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TasksSave)->Name("tasks/save")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TasksLoad)->Name("tasks/load")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TasksEditSave)->Name("tasks/edit-save")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TasksMerge)->Name("tasks/merge")->Unit(benchmark::kMillisecond);

// The allocator is left as the app and amdoc leave it: figures here are
// what they get.
int main(int argc, char** argv) {
  register_corpus();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "peak RSS: %ld KiB\n", usage.ru_maxrss);
  return 0;
}
