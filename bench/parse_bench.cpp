// Quick-entry parsing over a batch of typical lines.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "entry/parse.h"
#include "records/voice.h"

namespace {

// A fixed instant, so relative phrases such as "tomorrow" are resolved from the same moment in
// every run and the timings stay comparable.
constexpr int64_t kNow = 1741773600;  // 2025-03-12T10:00:00Z
constexpr std::string_view kZone = "Europe/London";

// 10,000 lines of mixed length, about half of them with a date or time.
std::vector<std::string> typical_entries() {
  static constexpr std::array<std::string_view, 20> kLines = {
      "Buy milk",
      "Call Bob tomorrow at 5pm",
      "Remind me to water plants every monday",
      "Pay rent monthly",
      "Dentist on friday at half past 2pm",
      "Meet at the cafe",
      "Check oven in 5 minutes.",
      "Draft the quarterly report for the board and send it to Ann",
      "Stand-up daily at 9:30",
      "Sit in 5 places",
      "Book flights notes: window seat, morning flight if possible",
      "Renew passport by 2025-04-01",
      "Call at 5 about the budget",
      "Pick up the dry cleaning next week",
      "Read chapter five of the book club novel before Thursday evening",
      "Take out the bins every week",
      "Email the plumber about the leaking tap in the upstairs bathroom",
      "Report in 5 months",
      "Please remind me to stretch every morning",
      "Gym tonight",
  };
  std::vector<std::string> out;
  out.reserve(10000);
  for (std::size_t i = 0; i < 10000; ++i) {
    // Every third entry gets its index as a suffix: entry 0 becomes "Buy milk #0", while entry 20,
    // the same line, stays plain because 20 % 3 is 2.
    std::string line(kLines[i % kLines.size()]);
    // Vary the lines a little so that no two neighbours are identical.
    if (i % 3 == 0) line += " #" + std::to_string(i);
    out.push_back(std::move(line));
  }
  return out;
}

// The batch is built before the loop, so the timing covers parsing and not the making of the
// strings. One iteration is the whole batch.
void BM_ParseTenThousandEntries(benchmark::State& state) {
  const auto entries = typical_entries();
  for (auto _ : state) {
    for (const auto& line : entries) {
      auto draft = orvel::parse::parse_entry_with_defaults(line, kNow, kZone, orvel::AlarmMode::on,
                                                           orvel::Repeat::none);
      benchmark::DoNotOptimize(draft);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries.size()));
  // kIsRate divides the entry count by the elapsed time and kInvert turns that round into seconds
  // per entry. For example, 100 iterations are 1,000,000 entries; if they take 2 s, the counter
  // shows 2 microseconds.
  state.counters["per_entry"] =
      benchmark::Counter(static_cast<double>(state.iterations() * entries.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseTenThousandEntries)->Unit(benchmark::kMillisecond);

// The longest line made only of marker words that never form a phrase: every
// marker searches its full window.
void BM_ParseWorstCaseLine(benchmark::State& state) {
  // Copies of the seven-byte "at the " are added while the line stays within 16,384 bytes. That
  // makes 2,340 copies and 16,380 bytes, since one more would reach 16,387.
  std::string line;
  while (line.size() + 7 <= 16384) line += "at the ";
  for (auto _ : state) {
    auto draft = orvel::parse::parse_entry_with_defaults(line, kNow, kZone, orvel::AlarmMode::on,
                                                         orvel::Repeat::none);
    benchmark::DoNotOptimize(draft);
  }
}
BENCHMARK(BM_ParseWorstCaseLine)->Unit(benchmark::kMillisecond);

// A single phrase that joins a weekday with a clock time counted back from the hour, given
// straight to parse_time without the rest of the entry parsing.
void BM_ParseTimePhrase(benchmark::State& state) {
  for (auto _ : state) {
    auto instant = orvel::parse::parse_time("next friday at quarter to 6pm", kNow, kZone);
    benchmark::DoNotOptimize(instant);
  }
}
BENCHMARK(BM_ParseTimePhrase);

void BM_VoiceTriggerAccept(benchmark::State& state) {
  // One trigger serves all iterations, so its creation is not timed and whatever state it keeps
  // carries over from call to call.
  auto trigger = orvel::VoiceTrigger::create("Remind me to");
  uint64_t at = 0;
  for (auto _ : state) {
    // The second argument grows by one with each call, so no two calls of a run pass the same
    // value.
    auto entry = trigger->accept("Remind me to buy milk and eggs", at++);
    benchmark::DoNotOptimize(entry);
  }
}
BENCHMARK(BM_VoiceTriggerAccept);

}  // namespace

BENCHMARK_MAIN();
