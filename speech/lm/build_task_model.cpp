// orvel-task-model OUTDIR CMUDICT GENERIC_LM: writes the task-language model
// into OUTDIR: the corpus ("task-corpus.txt"), its trigram model ("task.lm")
// and the dictionary of its words ("task.dict": CMUDICT's pronunciations,
// and for words it lacks espeak-ng's phonemes). A word that cannot be spelt
// is left out of the dictionary and named on standard error. Only the
// model's own words go in: the decoder loads a small dictionary many times
// faster. "interpolated.dict" has the words of both models, for decoding
// with the task model interpolated with GENERIC_LM: CMUDICT has half again
// as many words as the generic model can say.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "speech/lm/arpa.h"
#include "speech/lm/corpus.h"
#include "speech/lm/phones.h"

#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>

extern char** environ;

namespace {

constexpr std::size_t kSentences = 60000;

// espeak-ng's mnemonics for one word, run without a shell.
std::optional<std::string> espeak(const std::string& word) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  std::vector<std::string> args = {"espeak-ng", "-q", "-x", "-v", "en-us", word};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "espeak-ng", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; spawned == 0 && (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(pipe_ends[0]);
  int status = 0;
  if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return out;
}

// The generic model's words; none when it cannot be read.
std::optional<std::set<std::string>> model_words(const char* path) {
  err_set_logfp(nullptr);
  logmath_t* math = logmath_init(1.0001, 0, 0);
  ngram_model_t* model = ngram_model_read(nullptr, path, NGRAM_AUTO, math);
  logmath_free(math);  // the model keeps its own hold
  if (model == nullptr) return std::nullopt;
  std::set<std::string> words;
  const std::int32_t count = ngram_model_get_counts(model)[0];
  for (std::int32_t id = 0; id < count; ++id) words.insert(ngram_word(model, id));
  ngram_model_free(model);
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: orvel-task-model OUTDIR CMUDICT GENERIC_LM\n";
    return 2;
  }
  const auto generic_words = model_words(argv[3]);
  if (!generic_words) {
    std::cerr << "orvel-task-model: cannot read " << argv[3] << '\n';
    return 1;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);

  const std::vector<std::string> sentences = orvel::lm::task_sentences(kSentences);
  orvel::lm::Counts counts;
  std::set<std::string> words;
  {
    std::ofstream corpus(out / "task-corpus.txt");
    for (const std::string& s : sentences) {
      corpus << s << '\n';
      counts.add(s);
      std::istringstream split(s);
      for (std::string w; split >> w;) words.insert(w);
    }
  }

  std::ifstream dictionary_in(argv[2]);
  if (!dictionary_in) {
    std::cerr << "orvel-task-model: cannot read " << argv[2] << '\n';
    return 1;
  }
  std::ofstream dictionary(out / "task.dict");
  std::ofstream both(out / "interpolated.dict");
  std::set<std::string> known;
  for (std::string line; std::getline(dictionary_in, line);) {
    std::string word = line.substr(0, line.find(' '));
    // Other pronunciations are "word(2)", "word(3)", …
    if (const auto paren = word.find('('); paren != std::string::npos) word.resize(paren);
    const bool task_word = words.contains(word);
    if (task_word || generic_words->contains(word)) both << line << '\n';
    if (!task_word) continue;
    dictionary << line << '\n';
    known.insert(word);
  }
  int left_out = 0;
  for (const std::string& w : words) {
    if (known.contains(w)) continue;
    const auto mnemonics = espeak(w);
    const auto phones = mnemonics ? orvel::lm::dictionary_phones(*mnemonics) : std::nullopt;
    if (!phones) {
      std::cerr << "orvel-task-model: no pronunciation for \"" << w << "\"; left out of the dictionary\n";
      ++left_out;
      continue;
    }
    dictionary << w << ' ' << *phones << '\n';
    both << w << ' ' << *phones << '\n';
  }
  std::ofstream(out / "task.lm") << counts.arpa();
  std::cerr << "orvel-task-model: " << sentences.size() << " sentences, " << words.size() << " words, "
            << left_out << " left out\n";
  return dictionary && both && dictionary_in.eof() ? 0 : 1;
}
