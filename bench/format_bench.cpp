// Reading and writing the corpus documents at the byte level: chunk
// splitting, document decode, change rebuilding and document encode.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crdt/change.h"
#include "crdt/chunk.h"
#include "crdt/document_chunk.h"

namespace {

using namespace orvel::crdt;
namespace fs = std::filesystem;

// Binary mode keeps every byte as stored. A path that can't be opened gives an empty buffer
// instead of an error, so the caller sees a file of zero bytes.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Every chunk of the file decoded; documents also rebuilt.
void load_all(const Bytes& file, bool rebuild) {
  // A file that does not split ends here, so its decode timings then cover just the failed split.
  auto chunks = split_chunks(file);
  if (!chunks) return;
  for (const Chunk& chunk : *chunks) {
    if (chunk.type == ChunkType::document) {
      auto doc = decode_document(chunk.contents);
      // The rebuild reads the decoded document, so it runs inside the same timing. The gap between
      // "decode_rebuild" and "decode" for one file is therefore the cost of rebuilding.
      if (doc && rebuild) benchmark::DoNotOptimize(rebuild_changes(*doc));
      benchmark::DoNotOptimize(doc);
    } else {
      benchmark::DoNotOptimize(decode_change(chunk.contents));
    }
  }
}

// Looks at the front chunk alone: a file that opens with a change chunk gives nullopt even if a
// document follows.
std::optional<DocumentChunk> first_document(const Bytes& file) {
  auto chunks = split_chunks(file);
  if (!chunks || chunks->empty() || chunks->front().type != ChunkType::document) return std::nullopt;
  auto doc = decode_document(chunks->front().contents);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// Registers three reading benchmarks for the file and two encoding ones when it opens with a
// document. The lambdas run later, from main, after this function has returned, so each holds the
// bytes through its own shared_ptr copy.
void register_file(const fs::path& path) {
  auto file = std::make_shared<Bytes>(read_file(path));
  std::string name = path.stem().string();
  benchmark::RegisterBenchmark(("split/" + name).c_str(), [file](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(split_chunks(*file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->size()));
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("decode/" + name).c_str(), [file](benchmark::State& state) {
    for (auto _ : state) load_all(*file, false);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("decode_rebuild/" + name).c_str(), [file](benchmark::State& state) {
    for (auto _ : state) load_all(*file, true);
  })->Unit(benchmark::kMillisecond);
  auto doc = first_document(*file);
  if (!doc) return;
  // Decoded once, outside any timing, and shared by both encode benchmarks, which therefore write
  // the same document with and without compression.
  auto shared = std::make_shared<DocumentChunk>(std::move(*doc));
  for (bool compress : {false, true}) {
    std::string label = compress ? "encode_compressed/" : "encode/";
    benchmark::RegisterBenchmark((label + name).c_str(), [shared, compress](benchmark::State& state) {
      for (auto _ : state) benchmark::DoNotOptimize(encode_document(*shared, compress));
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path corpus = fs::path(ORVEL_FIXTURES_DIR) / "automerge" / "corpus";
  std::vector<fs::path> files;
  if (fs::is_directory(corpus)) {
    for (const auto& entry : fs::directory_iterator(corpus)) files.push_back(entry.path());
  } else {
    std::fprintf(stderr, "no public format vectors at %s; nothing to measure\n", corpus.c_str());
  }
  // Directory iteration has no defined order. Sorting keeps the benchmarks in the same order from
  // run to run.
  std::sort(files.begin(), files.end());
  // Registration has to come before RunSpecifiedBenchmarks, which runs what is registered by then.
  // With no corpus directory the list is empty and the program still returns 0.
  for (const fs::path& path : files) register_file(path);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
