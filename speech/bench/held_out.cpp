/*
 * Makes up test sentences, has speech programs say them as WAV files, mixes in noise and scores
 * what a decoder heard. Text starts in `sentences`, which fills fixed tables at random from a
 * fixed seed; `say` hands it to a `Voice` command through `run`, then reads the WAV back as float
 * samples. `with_noise` takes such samples and adds `pink_noise` scaled to the speech's own level.
 * `word_edits` and `word_count` split text the same way, so their results can be divided by one
 * another. The functions share no mutable state, but two calls of `say` at the same time need
 * different `wav` paths.
 */
#include "held_out.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "speech/internal/convert.h"

extern char** environ;

namespace orvel::bench {
namespace {

using Words = std::vector<const char*>;

// Frames the corpus does not use, and words it never has.
const Words kFrames = {"could you remind me to #", "set a reminder to #", "i have to #", "make sure i #",
                       "# please", "i should #", "remember to #", "# as soon as possible"};
const Words kTasks = {"call olivia",         "email the electrician", "buy yogurt and honey",  "pay the gym membership",
                      "pick up the parcel",  "book a massage",        "renew the library card", "call uncle frank",
                      "buy a new umbrella",  "clean the windows",     "fix the bike",           "send the invoice to george",
                      "order more coffee beans", "water the garden",  "call the vet about max", "buy sunscreen",
                      "return the library books", "pay the babysitter", "book the train to boston", "wash the dog"};
// The empty first entry leaves about one task in fifteen without a time.
const Words kTimes = {"", "tomorrow", "on thursday", "at seven fifteen", "next friday at noon", "in ten minutes",
                      "every tuesday", "tonight", "on sunday morning", "in two hours", "at quarter past eight",
                      "monday at four pm", "every month", "this afternoon", "in three days"};

// Kept by hand: each entry occurs in `kTasks`, so a change of the tasks must be followed here.
const Words kUnseen = {"olivia", "electrician", "yogurt", "honey", "membership", "parcel", "massage", "frank",
                       "umbrella", "george", "beans", "garden", "max", "sunscreen", "babysitter", "boston"};

}  // namespace

namespace {

// The generator is seeded afresh on each call, so a shorter list is the start of a longer one. A
// framed sentence takes three draws and a bare one two, so the two kinds drift apart after the
// first task. Repeats are possible.
std::vector<std::string> sentences(std::size_t count, bool framed) {
  std::mt19937 random(7);
  std::vector<std::string> out;
  while (out.size() < count) {
    std::string task = kTasks[random() % kTasks.size()];
    const std::string time = kTimes[random() % kTimes.size()];
    if (!time.empty()) task += " " + time;
    std::string sentence = framed ? kFrames[random() % kFrames.size()] : "#";
    // Every frame holds one '#', and the bare form is only that. "# please" with "wash the dog
    // tonight" becomes "wash the dog tonight please".
    sentence.replace(sentence.find('#'), 1, task);
    out.push_back(sentence);
  }
  return out;
}

}  // namespace

std::vector<std::string> held_out_sentences(std::size_t count) { return sentences(count, true); }
std::vector<std::string> held_out_tasks(std::size_t count) { return sentences(count, false); }
std::vector<std::string> held_out_words() { return {kUnseen.begin(), kUnseen.end()}; }

// The order matters to callers that pick by index: 0 to 3 are the flite voices, 4 and 5 espeak-ng.
std::vector<Voice> voices() {
  std::vector<Voice> out;
  for (const char* v : {"slt", "rms", "awb", "kal"}) out.push_back({std::string("flite ") + v, {"flite", "-voice", v}, true});
  for (const char* speed : {"140", "175"}) {
    out.push_back({std::string("espeak-ng ") + speed, {"espeak-ng", "-v", "en-us", "-s", speed}, false});
  }
  return out;
}

// `command` needs at least the program's name, which is looked up on PATH. The arguments are
// copied because `posix_spawnp` wants pointers to mutable characters; `args` must outlive the
// call, as `argv` only points into it.
bool run(const std::vector<std::string>& command) {
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's output is dropped so that it cannot land among tables the caller prints to
  // standard output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The child is waited for only if it was started, and waiting also reaps it. Death by a signal
  // counts as failure, like a non-zero exit.
  return spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::vector<float>> say(const Voice& voice, const std::string& text, const std::filesystem::path& wav) {
  std::error_code ignored;
  std::filesystem::create_directories(wav.parent_path(), ignored);
  std::vector<std::string> command = voice.command;
  if (voice.flite) {
    command.insert(command.end(), {"-t", text, "-o", wav.string()});
  } else {
    command.insert(command.end(), {"-w", wav.string(), text});
  }
  if (!run(command)) return std::nullopt;
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return std::nullopt;
  std::uint32_t rate = 0;
  // The rate sits at byte 24 when the "fmt " chunk comes first. WAV numbers are little-endian and
  // are copied as they are, so this relies on a little-endian host.
  std::memcpy(&rate, bytes.data() + 24, 4);
  // The samples follow the "data" chunk's header.
  std::size_t at = 12;
  // Each step skips an 8-byte chunk header and its body. With a 16-byte "fmt " chunk at 12, the
  // next header is at 12 + 8 + 16 = 36, and samples found there begin at 44.
  while (at + 8 <= bytes.size() && std::memcmp(bytes.data() + at, "data", 4) != 0) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    at += 8 + size;
  }
  if (at + 8 > bytes.size()) return std::nullopt;
  at += 8;
  std::vector<float> samples;
  // Reads 16-bit samples up to the end of the file; a lone last byte is left out.
  for (; at + 1 < bytes.size(); at += 2) {
    std::int16_t x = 0;
    std::memcpy(&x, bytes.data() + at, 2);
    samples.push_back(capture::to_float(x));
  }
  // Half a second of silence either side, as a person pauses.
  samples.insert(samples.begin(), rate / 2, 0.0f);
  samples.insert(samples.end(), rate / 2, 0.0f);
  // The silence was counted at the file's own rate, so it has to go in before this conversion: at
  // 8000 Hz it is 4000 zeros on each side.
  return capture::speech_samples(std::move(samples), rate);
}

std::vector<float> pink_noise(std::size_t samples, float rms, std::uint32_t seed) {
  std::mt19937 random(seed);
  // Paul Kellet's economy filter over white noise.
  double b0 = 0, b1 = 0, b2 = 0;
  std::vector<float> out(samples);
  double sum = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    // Maps the generator's 32 bits to [-1, 1): 0 gives -1 and 2147483648 gives 0.
    const double white = static_cast<double>(random()) / 4294967296.0 * 2 - 1;
    b0 = 0.99765 * b0 + white * 0.0990460;
    b1 = 0.96300 * b1 + white * 0.2965164;
    b2 = 0.57000 * b2 + white * 1.0526913;
    const double pink = b0 + b1 + b2 + white * 0.1848;
    out[i] = static_cast<float>(pink);
    sum += pink * pink;
  }
  // The filter's output has no fixed level, so it is measured and rescaled: a raw RMS of 2 with
  // `rms` 0.05 gives a factor of 0.025. Zero samples would divide by zero, hence the guard.
  const double scale = samples == 0 ? 0 : rms / std::sqrt(sum / static_cast<double>(samples));
  for (float& x : out) x = static_cast<float>(x * scale);
  return out;
}

std::vector<float> with_noise(const std::vector<float>& speech, double snr_db, std::uint32_t seed) {
  // The speech's level over its voiced part: frames above a tenth of the peak.
  double sum = 0;
  std::size_t n = 0;
  float peak = 0;
  for (float x : speech) peak = std::max(peak, std::abs(x));
  for (float x : speech) {
    // Leaves pauses and the padding of `say` out of the level, which they would pull down and so
    // make the noise too quiet. In all-zero input nothing exceeds the peak's tenth, so `n` stays 0
    // and the noise is silent.
    if (std::abs(x) > peak / 10) {
      sum += static_cast<double>(x) * x;
      ++n;
    }
  }
  const double level = n == 0 ? 0 : std::sqrt(sum / static_cast<double>(n));
  // Decibels of amplitude: 20 dB divides by 10, so speech at 0.2 gets noise at 0.02.
  const auto noise = pink_noise(speech.size(), static_cast<float>(level / std::pow(10, snr_db / 20)), seed);
  std::vector<float> out(speech.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::clamp(speech[i] + noise[i], -1.0f, 1.0f);
  return out;
}

std::size_t word_count(const std::string& text) {
  std::istringstream in(text);
  return static_cast<std::size_t>(std::distance(std::istream_iterator<std::string>(in), {}));
}

// Edit distance over whole words, compared exactly, keeping one row of the table. After `i`
// reference words, `row[j]` is the cheapest way to turn them into the first `j` heard words. "buy
// milk tomorrow" against "buy silk" goes from 0 1 2 through 1 0 1 and 2 1 1 to 3 2 2, so 2 edits.
// An empty reference costs one insertion per heard word.
std::size_t word_edits(const std::string& reference, const std::string& heard) {
  std::istringstream a(reference), b(heard);
  const std::vector<std::string> r((std::istream_iterator<std::string>(a)), {});
  const std::vector<std::string> h((std::istream_iterator<std::string>(b)), {});
  std::vector<std::size_t> row(h.size() + 1);
  for (std::size_t j = 0; j <= h.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= r.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= h.size(); ++j) {
      // Saved before it is overwritten: the next column needs the previous row's value as its
      // diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (r[i - 1] == h[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[h.size()];
}

}  // namespace orvel::bench
