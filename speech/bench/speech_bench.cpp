// Transcription of a spoken 5-second utterance and the model's first load
// (with the build's engine), and the capture thread's conversion cost per
// second of 48 kHz stereo 16-bit audio. Then the speech report (after the
// timings): word error rates on held-out sentences by several voices, clean
// and in noise, the trigger's false accepts and misses, the latency from the
// end of speech to the transcript, and always-listen at rest; each beside
// Debian's generic model through its own pocketsphinx tools where they can
// do the same work. ORVEL_BENCH_SENTENCES (default 40) sets the sentences
// per voice, ORVEL_BENCH_NOISE_MINUTES (default 10) the noise fed to the
// trigger.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "report.h"
#include "speech/internal/convert.h"
#include "speech/internal/microphone.h"
#include "speech/transcribe.h"

namespace orvel::capture {
namespace {

std::vector<std::int16_t> read_s16(const char* name) {
  std::ifstream in(std::string(ORVEL_SPEECH_AUDIO) + "/" + name, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::copy_n(bytes.data(), out.size() * 2, reinterpret_cast<char*>(out.data()));
  return out;
}

// 5 seconds at 16 kHz of the dictation phrase as the app hears it: the 48 kHz
// stereo recording down-mixed and converted.
std::vector<float> utterance() {
  const std::vector<std::int16_t> raw = read_s16("long-s16-48000-2.raw");
  std::vector<float> mono;
  for (std::size_t i = 0; i + 1 < raw.size() && mono.size() < 5 * 48000; i += 2) {
    mono.push_back((to_float(raw[i]) + to_float(raw[i + 1])) / 2);
  }
  return speech_samples(std::move(mono), 48000);
}

void BM_FirstModelLoad(benchmark::State& state) {
  const auto model = model_path();
  if (!model) {
    state.SkipWithError(model.error().c_str());
    return;
  }
  const std::vector<float> speech = utterance();
  // A path spelt differently each round makes the cache load afresh.
  int round = 0;
  for (auto _ : state) {
    std::filesystem::path respelt = model->parent_path();
    for (int i = 0; i < 1 + round % 2; ++i) respelt /= ".";
    respelt = respelt.string() + "/../models/" + model->filename().string();
    ++round;
    benchmark::DoNotOptimize(transcribe_optional(respelt, std::span(speech).first(1600), nullptr));
  }
}
BENCHMARK(BM_FirstModelLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Transcribe5Seconds(benchmark::State& state) {
  const auto model = model_path();
  if (!model) {
    state.SkipWithError(model.error().c_str());
    return;
  }
  const std::vector<float> speech = utterance();
  (void)transcribe_optional(*model, speech, nullptr);  // loaded once, as in the app
  for (auto _ : state) benchmark::DoNotOptimize(transcribe_optional(*model, speech, nullptr));
}
BENCHMARK(BM_Transcribe5Seconds)->Unit(benchmark::kMillisecond);

// One second of 48 kHz stereo S16 in the capture library's 50 ms chunks
// through the data callback, then the whole-recording conversion to 16 kHz.
void BM_CaptureAndConvertOneSecond(benchmark::State& state) {
  std::vector<std::int16_t> second = read_s16("long-s16-48000-2.raw");
  second.resize(48000 * 2);
  for (auto _ : state) {
    auto [sender, receiver] = make_channel<std::string>(1);
    auto shared = std::make_shared<SharedSamples>();
    shared->value.reserve(48000);
    SampleSink sink{std::move(sender), shared, 48000, 2, false};
    for (std::size_t at = 0; at < second.size(); at += 2400 * 2) {
      sink(std::span<const std::int16_t>(second).subspan(at, 2400 * 2));
    }
    benchmark::DoNotOptimize(speech_samples(std::move(shared->value), 48000));
  }
}
BENCHMARK(BM_CaptureAndConvertOneSecond)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvel::capture

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return orvel::bench::speech_report();
}
