// The benchmark's own spoken material, apart from the corpus the task
// model was built from: other sentence frames, other time phrasings and
// words the corpus never uses, and the voices that say them.
#ifndef ORVEL_SPEECH_BENCH_HELD_OUT_H_
#define ORVEL_SPEECH_BENCH_HELD_OUT_H_

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvel::bench {

// `count` task sentences, the same on every run.
std::vector<std::string> held_out_sentences(std::size_t count);
// `count` tasks as they follow a trigger: no frame around them.
std::vector<std::string> held_out_tasks(std::size_t count);
// The words of those sentences that the task corpus never has: names and
// things only the generic model can give the decoder.
std::vector<std::string> held_out_words();

struct Voice {
  std::string name;  // "flite slt", "espeak-ng 140", …
  std::vector<std::string> command;  // the text is appended; the WAV goes to the path after "-o"/"-w"
  bool flite;
};
std::vector<Voice> voices();

// The voice saying `text` (through the file `wav`), at 16 kHz mono in
// [-1, 1], with half a second of silence either side; none when the
// synthesiser failed.
std::optional<std::vector<float>> say(const Voice& voice, const std::string& text, const std::filesystem::path& wav);

// Pink noise (a 1/f spectrum) at `rms`, the same on every run.
std::vector<float> pink_noise(std::size_t samples, float rms, std::uint32_t seed);

// `speech` with pink noise `snr_db` below its own level.
std::vector<float> with_noise(const std::vector<float>& speech, double snr_db, std::uint32_t seed);

// Word error rate's parts: edits (substitutions, deletions, insertions)
// against the reference's word count.
std::size_t word_edits(const std::string& reference, const std::string& heard);
std::size_t word_count(const std::string& text);

// Runs a program (no shell) and waits; true when it exited with 0.
bool run(const std::vector<std::string>& command);

}  // namespace orvel::bench

#endif  // ORVEL_SPEECH_BENCH_HELD_OUT_H_
