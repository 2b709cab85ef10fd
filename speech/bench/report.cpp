/*
 * Measures the speech engine on synthesised, recorded and noise audio and prints the results as
 * Markdown tables. `speech_report` finds the model and runs the parts one after another, each in
 * its own scratch folder. The accuracy parts turn sentences into `Clip`s, decode them with
 * `decode_ours` or `decode_generic`, which return texts in clip order, and pass both to `wer`. The
 * trigger part asks instead whether a task is recognised, while `latency` and `idle` time the
 * streaming and listening interfaces. Synthesis or decoding that fails mostly shows up as worse
 * figures and does not stop the report.
 */
#include "report.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/audio.h"
#include "held_out.h"
#include "records/voice.h"
#include "speech/internal/convert.h"
#include "speech/internal/engine.h"
#include "speech/listening.h"
#include "speech/internal/segmenter.h"
#include "speech/transcribe.h"

namespace orvel::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Serves as the phrase the decoder listens for, the start of the spoken test clips and the phrase
// `names_task` looks for, so the three agree.
constexpr const char* kTrigger = "remind me to";
// Also the number of `pocketsphinx_batch` processes and of their list files.
constexpr unsigned kThreads = 8;
const fs::path kGeneric = "/usr/share/pocketsphinx/model/en-us";

// Only an unset variable gives `fallback`; one that is set but does not begin with a number gives
// 0.
std::size_t setting(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value == nullptr ? fallback : static_cast<std::size_t>(std::strtoul(value, nullptr, 10));
}

// What was said and its audio at 16 kHz. `text` is empty for plain noise.
struct Clip {
  std::string text;
  std::vector<float> samples;
};

// Runs `work(i)` for i in [0, n) on kThreads threads.
template <typename Work>
void parallel(std::size_t n, Work work) {
  // The shared counter hands out each index once, so a thread with short jobs simply takes more of
  // them. `work` is called from several threads at the same time and should write only to its own
  // index or to atomics.
  std::atomic<std::size_t> next = 0;
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < n;) work(i);
    });
  }
  for (auto& t : threads) t.join();
}

// Our engine with the task model, one decoder per thread; `load_ms`, when
// given, gets the slowest load.
std::vector<std::string> decode_ours(const fs::path& model, const std::vector<Clip>& clips, float task_weight,
                                     double* load_ms = nullptr) {
  // Sized up front so that threads can write to separate elements without a lock. A clip that
  // fails or yields no segment keeps an empty text, which `wer` counts as all words missed.
  std::vector<std::string> out(clips.size());
  std::atomic<std::size_t> next = 0;
  std::vector<std::thread> threads;
  // The engine's loading is not safe on several threads at once.
  std::mutex loading;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::unique_lock lock(loading);
      // Taken once the lock is held, so that waiting for other threads' loads is not counted. The
      // lock also guards `*load_ms`, which all the threads update.
      const auto t0 = Clock::now();
      auto decoder = capture::engine::load(model, task_weight);
      if (load_ms != nullptr) {
        *load_ms = std::max(*load_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      lock.unlock();
      // A thread without a decoder leaves before claiming an index, so the others still decode
      // every clip, provided one of them loaded.
      if (!decoder) return;
      for (std::size_t i; (i = next++) < clips.size();) {
        if ((*decoder)->run(clips[i].samples, nullptr) && (*decoder)->segment_count() > 0) {
          // Only the first segment is kept as the clip's text.
          out[i] = (*decoder)->segment_text(0);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  return out;
}

// Debian's pocketsphinx_batch with the generic model over the same audio,
// in kThreads processes.
std::vector<std::string> decode_generic(const std::vector<Clip>& clips, const fs::path& scratch) {
  fs::create_directories(scratch);
  for (std::size_t i = 0; i < clips.size(); ++i) {
    std::ofstream raw(scratch / (std::to_string(i) + ".raw"), std::ios::binary);
    for (float x : clips[i].samples) {
      // Clamping comes first because a value beyond 1 would not fit 16 bits. 0.5 becomes 16383.5,
      // rounded to 16384.
      const auto s = static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
      raw.write(reinterpret_cast<const char*>(&s), 2);
    }
  }
  std::vector<std::thread> runs;
  for (unsigned t = 0; t < kThreads; ++t) {
    {
      // The inner block closes the list, and so writes it out, before the process that reads it
      // starts.
      std::ofstream ctl(scratch / ("part" + std::to_string(t) + ".ctl"));
      // Deals the clips out in turn: part 1 gets 1, 9, 17 and so on. Each entry is a bare index,
      // which `-cepdir` and `-cepext` complete to the path of the raw file.
      for (std::size_t i = t; i < clips.size(); i += kThreads) ctl << i << '\n';
    }
    // `t` is captured by value, since the loop changes it while the thread runs.
    runs.emplace_back([&, t] {
      const std::string part = (scratch / ("part" + std::to_string(t))).string();
      run({"pocketsphinx_batch", "-adcin", "yes", "-cepdir", scratch.string(), "-cepext", ".raw", "-ctl",
           part + ".ctl", "-hyp", part + ".hyp", "-hmm", (kGeneric / "en-us").string(), "-lm",
           (kGeneric / "en-us.lm.bin").string(), "-dict", (kGeneric / "cmudict-en-us.dict").string(), "-logfn",
           "/dev/null"});
    });
  }
  for (auto& r : runs) r.join();
  std::vector<std::string> out(clips.size());
  for (unsigned t = 0; t < kThreads; ++t) {
    std::ifstream hyp(scratch / ("part" + std::to_string(t) + ".hyp"));
    for (std::string line; std::getline(hyp, line);) {
      // A line reads as the text followed by the clip's name and a score in brackets. In "buy milk
      // (3 -1234)" the last " (" is at 8, so the name is "3" and the text "buy milk". Searching
      // from the end keeps a bracket within the text from being taken for it.
      const auto open = line.rfind(" (");
      if (open == std::string::npos) continue;
      const std::string id = line.substr(open + 2, line.find(' ', open + 2) - open - 2);
      // The name is the index written to the list, so results land in clip order whichever part
      // they come from. `at` throws on an index outside the clips.
      out.at(std::stoul(id)) = line.substr(0, open);
    }
  }
  return out;
}

// Percent over all words together, not a mean of the clips' rates: 2 edits in 8 words and none in
// 2 give 20 %, not 12.5 %. Extra heard words count as edits, so the result can pass 100. `heard`
// needs an entry for each clip.
double wer(const std::vector<Clip>& clips, const std::vector<std::string>& heard) {
  std::size_t edits = 0, words = 0;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    edits += word_edits(clips[i].text, heard[i]);
    words += word_count(clips[i].text);
  }
  return words == 0 ? 0 : 100.0 * static_cast<double>(edits) / static_cast<double>(words);
}

// Files are named by index, so a later call with the same folder overwrites them; two calls must
// not share a folder at the same time.
std::vector<Clip> spoken(const Voice& voice, const std::vector<std::string>& sentences, const fs::path& scratch) {
  std::vector<Clip> clips(sentences.size());
  parallel(sentences.size(), [&](std::size_t i) {
    auto said = say(voice, sentences[i], scratch / (std::to_string(i) + ".wav"));
    // A failed synthesis becomes a tenth of a second of silence but keeps its sentence, so it
    // counts against the error rate and the indexes stay aligned.
    clips[i] = {sentences[i], said.value_or(std::vector<float>(1600, 0.0f))};
  });
  return clips;
}

// The ten committed in-domain recordings (flite slt, 16 kHz mono S16).
std::vector<Clip> in_domain() {
  // The order is fixed by the recordings: entry 0 belongs to task-1.raw, entry 9 to task-10.raw.
  const std::vector<std::string> texts = {"remind me to call the dentist on friday at five", "buy milk tomorrow",
                                          "pay the rent on monday", "water the plants every sunday",
                                          "take out the trash tonight", "call mom tomorrow at six pm",
                                          "book a table for dinner on saturday", "send the report to my manager",
                                          "pick up the kids at half past three", "walk the dog every morning"};
  std::vector<Clip> out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::ifstream in(std::string(ORVEL_SPEECH_DATA) + "/task-" + std::to_string(i + 1) + ".raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / 2);
    for (std::size_t j = 0; j < samples.size(); ++j) {
      std::int16_t x = 0;
      std::memcpy(&x, bytes.data() + 2 * j, 2);
      samples[j] = capture::to_float(x);
    }
    out.push_back({texts[i], std::move(samples)});
  }
  return out;
}

// The task model's share against the generic model's, chosen here: the
// mean word error rate on held-out sentences over the four flite voices and
// espeak-ng, the in-domain recordings, and what a decoder costs to load.
void weight_sweep(const fs::path& model, const fs::path& scratch, std::size_t count) {
  const auto sentences = held_out_sentences(count);
  const auto all = voices();
  std::vector<std::vector<Clip>> said;
  // The first five voices are the four flite ones and espeak-ng 140, matching the table's columns.
  // They are synthesised once, so every share is judged on the same audio.
  for (std::size_t v = 0; v < 5; ++v) said.push_back(spoken(all[v], sentences, scratch / "say"));
  const auto domain = in_domain();
  std::printf("\n### The task model's share (%zu held-out sentences per voice, clean)\n\n", count);
  std::printf("| share | slt | rms | awb | kal | espeak-ng 140 | mean | in-domain recordings exact | load |\n"
              "|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (float weight : {1.0f, 0.95f, 0.9f, 0.8f, 0.7f, 0.5f, 0.3f}) {
    double load_ms = 0;
    // Load time is taken from this run only; the decoding of the voices below does not add to it.
    const auto heard = decode_ours(model, domain, weight, &load_ms);
    std::size_t exact = 0;
    for (std::size_t i = 0; i < domain.size(); ++i) exact += heard[i] == domain[i].text ? 1 : 0;
    // An exact comparison of floats: the mark appears only if the app's share is one of the values
    // listed above.
    std::printf("| %.2f%s |", weight, weight == capture::engine::kTaskWeight ? " (the app's)" : "");
    double sum = 0;
    for (const auto& clips : said) {
      const double rate = wer(clips, decode_ours(model, clips, weight));
      sum += rate;
      std::printf(" %.1f %% |", rate);
    }
    // All voices say the same sentences and so have the same word count, which makes this plain
    // mean equal to the rate over all their words.
    std::printf(" %.1f %% | %zu of %zu | %.0f ms |\n", sum / static_cast<double>(said.size()), exact, domain.size(),
                load_ms);
    std::fflush(stdout);
  }
}

void word_error_rates(const fs::path& model, const fs::path& scratch, std::size_t count) {
  const auto sentences = held_out_sentences(count);
  const float weight = capture::engine::kTaskWeight;
  std::printf("\n### Word error rate, %zu held-out sentences per voice\n\n", count);
  std::printf("| voice | audio | task model alone | generic (pocketsphinx_batch) | the app's (share %.2f) |\n"
              "|---|---|--:|--:|--:|\n", weight);
  for (const Voice& voice : voices()) {
    const auto clean = spoken(voice, sentences, scratch / "say");
    std::vector<Clip> noisy = clean;
    // The seed depends on the clip alone, so a sentence's noise comes from the same random
    // sequence for every voice, scaled to that voice's level.
    for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i].samples = with_noise(clean[i].samples, 20, 1000 + i);
    const std::vector<std::pair<const char*, const std::vector<Clip>*>> conditions = {{"clean", &clean},
                                                                                        {"pink noise 20 dB", &noisy}};
    for (const auto& [audio, clips] : conditions) {
      const double alone = wer(*clips, decode_ours(model, *clips, 1.0f));
      const double generic = wer(*clips, decode_generic(*clips, scratch / "generic"));
      // At a share of 1 the two decodings would be the same, so the first result is used again.
      const double ours = weight >= 1.0f ? alone : wer(*clips, decode_ours(model, *clips, weight));
      std::printf("| %s | %s | %.1f %% | %.1f %% | %.1f %% |\n", voice.name.c_str(), audio, alone, generic, ours);
      std::fflush(stdout);
    }
  }
}

// Whether a listening decoder takes this utterance as a task: the trigger
// spotted, and the transcript beginning with it.
// Whether the worker's matcher finds a task after the trigger in `text`.
bool names_task(const std::string& text) {
  // A new matcher for each text, so nothing carries over from an earlier one. The result is
  // checked twice: that the call succeeded and that it holds a task.
  auto trigger = VoiceTrigger::create(kTrigger);
  auto task = trigger->accept(text, 0);
  return task && *task;
}

// Uses up the transcription: the samples go in at once, then `end` gives the text. Both the
// spotter and the matcher on the text must agree; a failure at any step counts as not accepted.
bool accepted(capture::Transcription& transcription, const std::vector<float>& samples) {
  if (!transcription.feed(samples)) return false;
  auto text = transcription.end();
  return text && *text && transcription.spotted() && names_task(**text);
}

void trigger_figures(const fs::path& model, const fs::path& scratch, std::size_t noise_minutes) {
  std::printf("\n### Trigger (\\\"%s\\\")\n\n| audio | ours | generic transcript matched |\n|---|--:|--:|\n", kTrigger);
  // An hour of a quiet room: the segmenter passes nothing to the decoder.
  {
    // The same two settings that `idle` passes to `start_listening`.
    capture::Segmenter segmenter(1800ms, 0.01f);
    const auto room = pink_noise(16000 * 60, 0.002f, 5);
    std::size_t utterances = 0;
    for (int minute = 0; minute < 60; ++minute) {
      // One minute of noise is replayed sixty times, so memory holds 960000 samples instead of an
      // hour's. An utterance counts as a false accept without being decoded, which makes the
      // printed figure an upper bound.
      for (float x : room) utterances += segmenter.feed(x).value_or(false) ? 1 : 0;
    }
    std::printf("| 1 h of a quiet room (pink noise, RMS 0.002) | %zu false accepts (%zu utterances reach the decoder) | — |\n",
                utterances, utterances);
  }
  // Loud noise the segmenter passes on, minute by minute.
  {
    std::vector<Clip> minutes;
    // A different seed for each minute, so that no minute repeats another. Each holds 960000
    // floats, about 3.8 MB, and all are kept until the generic model has heard them too.
    for (std::size_t m = 0; m < noise_minutes; ++m) minutes.push_back({"", pink_noise(16000 * 60, 0.05f, 100 + m)});
    std::atomic<std::size_t> ours = 0;
    parallel(minutes.size(), [&](std::size_t i) {
      auto begun = capture::Transcription::begin(model, capture::Role::kListening, nullptr, kTrigger);
      // The count is atomic because the clips run on several threads. If no transcription can be
      // begun, the minute counts as no accept.
      if (begun && *begun && accepted(**begun, minutes[i].samples)) ++ours;
    });
    const auto generic = decode_generic(minutes, scratch / "noise");
    // The generic side has no spotter here, so its transcript alone decides.
    const auto matched = static_cast<std::size_t>(std::count_if(generic.begin(), generic.end(), names_task));
    // Ten minutes are a sixth of an hour, so a single accept shows as 6.0 per hour.
    const double hours = static_cast<double>(noise_minutes) / 60;
    std::printf("| %zu min of pink noise at RMS 0.05 | %.1f per hour | %.1f per hour |\n", noise_minutes,
                static_cast<double>(ours) / hours, static_cast<double>(matched) / hours);
  }
  // 100 spoken triggers, each followed by a held-out task.
  {
    const auto tasks = held_out_tasks(100);
    const auto all = voices();
    std::vector<Clip> clips(tasks.size());
    parallel(tasks.size(), [&](std::size_t i) {
      const std::string text = std::string(kTrigger) + " " + tasks[i];
      // Taking `i % 4` gives each of the four flite voices 25 of the 100 clips.
      auto said = say(all[i % 4], text, scratch / "say" / ("t" + std::to_string(i) + ".wav"));
      clips[i] = {text, said.value_or(std::vector<float>(1600, 0.0f))};
    });
    std::atomic<std::size_t> missed = 0;
    // One listening decoder: the role's lock makes the loop serial.
    for (const Clip& clip : clips) {
      auto begun = capture::Transcription::begin(model, capture::Role::kListening, nullptr, kTrigger);
      // Here a transcription that cannot be begun counts as a miss, the opposite of the noise
      // test. Only the presence of a task is judged, not whether its words are right.
      if (!begun || !*begun || !accepted(**begun, clip.samples)) ++missed;
    }
    const auto generic = decode_generic(clips, scratch / "triggers");
    const auto generic_missed = generic.size() - static_cast<std::size_t>(
                                                     std::count_if(generic.begin(), generic.end(), names_task));
    std::printf("| 100 spoken triggers (flite slt, rms, awb, kal) | %zu missed | %zu missed |\n", missed.load(),
                generic_missed);
  }
}

// Takes its own copy, as it sorts. With 20 values, p 0.5 picks index 10, the eleventh smallest,
// and 0.95 picks index 19, the largest. The cap keeps p = 1 inside the list, and an empty list
// gives 0.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void latency(const fs::path& model, const fs::path& scratch) {
  std::printf("\n### Latency from the end of speech to the transcript (ms)\n\n");
  std::printf("| utterance | ours p50 | ours p95 | decoded after the end p50 | p95 |\n|---|--:|--:|--:|--:|\n");
  const auto sentences = held_out_sentences(60);
  const Voice voice = voices()[0];
  std::vector<std::vector<float>> said;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    if (auto s = say(voice, sentences[i], scratch / ("l" + std::to_string(i) + ".wav"))) said.push_back(std::move(*s));
  }
  // Loaded once outside the timed parts, so the comparison covers decoding alone.
  auto whole = capture::engine::load(model);
  for (std::size_t seconds : {2u, 5u, 10u}) {
    std::vector<double> streamed, after;
    std::size_t next = 0;
    for (int round = 0; round < 20; ++round) {
      std::vector<float> utterance;
      // `next` runs on across rounds, so the utterances start at different sentences. Without the
      // check for an empty `said` a failed synthesis would loop for ever.
      while (utterance.size() < seconds * 16000 && !said.empty()) {
        const auto& s = said[next++ % said.size()];
        utterance.insert(utterance.end(), s.begin(), s.end());
      }
      // Cuts the joined sentences to the exact length, or fills up with silence if there were
      // none. The lengths are multiples of 320, so each piece below is whole.
      utterance.resize(seconds * 16000);
      // Pieces every 20 ms on a simulated clock, as in the streaming check.
      auto begun = capture::Transcription::begin(model, capture::Role::kDictation, nullptr);
      if (!begun || !*begun) return;
      // `arrived` is when the newest piece is complete on the simulated clock, `busy` when the
      // decoder is done with what it has. No real waiting takes place; only the decoder's work is
      // timed.
      Clock::duration busy{}, arrived{};
      for (std::size_t at = 0; at < utterance.size(); at += 320) {
        arrived += 20ms;
        // Work starts once the piece is there and the decoder is free. If each piece took 30 ms,
        // the first would run from 20 to 50 and the second, there at 40, from 50 to 80, so a
        // backlog builds up.
        const auto from = std::max(arrived, busy);
        const auto t0 = Clock::now();
        (void)(*begun)->feed(std::span(utterance).subspan(at, 320));
        busy = from + (Clock::now() - t0);
      }
      const auto from = std::max(arrived, busy);
      const auto t0 = Clock::now();
      (void)(*begun)->end();
      busy = from + (Clock::now() - t0);
      // What the speaker waits after the last piece: any backlog, that piece and `end`.
      streamed.push_back(std::chrono::duration<double, std::milli>(busy - arrived).count());
      // The old order: the whole utterance decoded once it has ended.
      const auto t1 = Clock::now();
      if (whole) (void)(*whole)->run(utterance, nullptr);
      after.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
    }
    std::printf("| %zu s | %.0f | %.0f | %.0f | %.0f |\n", seconds, percentile(streamed, 0.5),
                percentile(streamed, 0.95), percentile(after, 0.5), percentile(after, 0.95));
  }
}

// The field is given in kB after the label, whose six characters are skipped; `stoul` passes over
// the blanks and stops at the unit. Gives 0 if the line is not found.
std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// User and system time of all the process's threads, so a difference of two calls can exceed the
// time that passed.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void idle(const fs::path& scratch) {
  std::printf("\n### Always-listen at rest on silence (48 kHz stereo through ALSA's file device)\n\n");
  fs::create_directories(scratch);
  const std::size_t before = resident_kib();
  // The figures agree with the format: 48000 frames of two 16-bit channels are 192000 bytes a
  // second, 4 to a frame.
  capture::testing::PacedInput input(scratch, capture::testing::audio("silence-s16-48000-2.raw"), 192000, 4,
                                     capture::testing::PacedInput::After::kSilence);
  // Has to come before `start_listening`, so that the session opens this input and not a real
  // microphone.
  capture::testing::use_alsa_config(scratch, capture::testing::alsa_config(input.path(), "S16_LE", 48000, 2));
  auto session = capture::start_listening(1800ms, 0.01f, kTrigger);
  if (!session) {
    std::printf("could not listen: %s\n", session.error().c_str());
    return;
  }
  // Blocks until the session's first event, which keeps the model's loading out of the CPU figure;
  // the pause after it lets start-up work settle.
  auto first = session->events.recv();  // Listening, once the model is loaded
  std::this_thread::sleep_for(2s);
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(20s);
  const double cpu = cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  // Read before the session is stopped, while it still holds its decoder.
  const std::size_t during = resident_kib();
  session->control.stop();
  // Drains the events until the session reports its end or the channel has no more, so that
  // listening is over before the function returns.
  while (auto e = session->events.recv()) {
    if (std::holds_alternative<capture::ListeningEvent::Ended>(e->value)) break;
  }
  // Half a second of CPU over the 20 seconds would show as 2.50 %.
  std::printf("| CPU (the process, with the feeding thread) | %.2f %% of one core |\n", 100 * cpu / wall);
  std::printf("| resident memory of listening (decoder and spotter loaded) | %zu MiB |\n", (during - before) / 1024);
  (void)first;
}

}  // namespace

// Without a model nothing is printed to standard output and the result is 1. After that it returns
// 0, even if a part gave up early.
int speech_report() {
  auto model = capture::model_path();
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().c_str());
    return 1;
  }
  capture::testing::TempDir scratch;
  std::printf("\n## Speech report\n");
  // Goes first because it reports growth in resident memory, which decoders loaded by the other
  // parts would blur.
  idle(scratch.path() / "idle");
  latency(*model, scratch.path() / "latency");
  trigger_figures(*model, scratch.path() / "trigger", setting("ORVEL_BENCH_NOISE_MINUTES", 10));
  // The sweep and the table after it read the same setting and so use the same sentences.
  weight_sweep(*model, scratch.path() / "sweep", setting("ORVEL_BENCH_SENTENCES", 40));
  word_error_rates(*model, scratch.path() / "wer", setting("ORVEL_BENCH_SENTENCES", 40));
  return 0;
}

}  // namespace orvel::bench
