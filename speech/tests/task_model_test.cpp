// The task-language model's parts: the trigram builder's counts, smoothing
// and back-off weights on a corpus small enough to check by hand, the
// phone table for words the dictionary lacks, and the corpus's time
// phrases.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "../bench/held_out.h"
#include "audio.h"
#include "speech/internal/engine.h"
#include "speech/lm/arpa.h"
#include "speech/lm/corpus.h"
#include "speech/lm/phones.h"
#include "speech/transcribe.h"

namespace orvel::lm {
namespace {

namespace fs = std::filesystem;

// One model entry as plain probabilities instead of base-10 logarithms, so that it can be compared
// with fractions worked out by hand.
struct Line {
  double probability;
  std::optional<double> backoff;
};

// Flattens the orders into one map keyed by the n-gram's words. Orders cannot collide, since their
// keys differ in word count. An absent back-off stays absent through the transform instead of
// becoming a number.
std::map<std::string, Line> lines(const Counts& counts) {
  std::map<std::string, Line> out;
  for (const auto& order : counts.model()) {
    for (const Ngram& g : order) out[g.words] = {std::pow(10.0, g.log10_probability),
                                                 g.log10_backoff.transform([](double b) { return std::pow(10.0, b); })};
  }
  return out;
}

// Above the unigrams, a probability is (count + followers × lower-order probability) / (history
// count + followers), where followers is the number of different words seen after the history.
// "buy milk" is (1 + 2 × 0.2) / 4 = 0.35, and "<s> buy milk" builds on that: (1 + 2 × 0.35) / 4 =
// 0.425. The back-off is followers / (history count + followers), 2 / 4 for "buy".
TEST(TrigramModel, WittenBellOnTwoSentencesCheckedByHand) {
  Counts counts;
  counts.add("buy milk");
  counts.add("buy eggs");
  // Six tokens (buy ×2, milk, eggs, </s> ×2) over four word types; a
  // unigram is (c + 1) / (6 + 4). "<s>" is followed twice by one word,
  // "buy" twice by two, "<s> buy" twice by two.
  struct Case {
    const char* ngram;
    double probability;
    std::optional<double> backoff;
  } cases[] = {
      {"buy", 3.0 / 10, 2.0 / 4},
      {"milk", 2.0 / 10, 1.0 / 2},
      {"</s>", 3.0 / 10, std::nullopt},
      {"<s> buy", (2 + 1 * 0.3) / 3, 2.0 / 4},
      {"buy milk", (1 + 2 * 0.2) / 4, 1.0 / 2},
      {"milk </s>", (1 + 1 * 0.3) / 2, std::nullopt},
      {"<s> buy milk", (1 + 2 * 0.35) / 4, std::nullopt},
      {"buy milk </s>", (1 + 1 * 0.65) / 2, std::nullopt},
  };
  const auto model = lines(counts);
  // The unigrams are the four word types and "<s>". The five bigrams are "<s> buy" and, for milk
  // and eggs alike, the word after "buy" and the word before "</s>". Each sentence adds two
  // trigrams of its own.
  EXPECT_EQ(model.size(), 5u + 5u + 4u);
  // "<s>" is a history and never a predicted word, so its logarithm is -99, in effect zero. Its
  // back-off is real: one follower seen twice gives 1 / (2 + 1).
  EXPECT_EQ(model.at("<s>").probability, std::pow(10.0, -99));
  EXPECT_NEAR(*model.at("<s>").backoff, 1.0 / 3, 1e-12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ngram);
    ASSERT_TRUE(model.contains(c.ngram));
    EXPECT_NEAR(model.at(c.ngram).probability, c.probability, 1e-12);
    // N-grams that end in "</s>" and those of the highest order are never a history, so they must
    // carry no back-off at all.
    ASSERT_EQ(model.at(c.ngram).backoff.has_value(), c.backoff.has_value());
    if (c.backoff) {
      EXPECT_NEAR(*model.at(c.ngram).backoff, *c.backoff, 1e-12);
    }
  }
  // What "buy" leaves for unseen words and what its back-off gives them
  // sum to one with the seen ones: 0.35 + 0.35 + 0.5 × (1 − 0.2 − 0.2).
  EXPECT_NEAR(model.at("buy milk").probability + model.at("buy eggs").probability +
                  *model.at("buy").backoff * (1 - model.at("milk").probability - model.at("eggs").probability),
              1.0, 1e-12);
}

TEST(TrigramModel, TheArpaTextLoadsInTheEngine) {
  Counts counts;
  counts.add("buy milk tomorrow");
  counts.add("call mom tomorrow");
  const std::string arpa = counts.arpa();
  // Five words with "<s>" and "</s>" make 7 unigrams. Each sentence has four bigrams and three
  // trigrams; "tomorrow </s>" is common to both, which leaves 7 bigrams and 6 trigrams.
  EXPECT_TRUE(arpa.starts_with("\\data\\\nngram 1=7\nngram 2=7\nngram 3=6\n\n\\1-grams:\n")) << arpa;
  // "<s>" is followed twice, by two different words: 2 / (2 + 2) = 0.5, whose base-10 logarithm is
  // -0.301030.
  EXPECT_NE(arpa.find("\n-99.000000 <s> -0.301030\n"), std::string::npos) << arpa;
  EXPECT_TRUE(arpa.ends_with("\n\\end\\\n"));

  capture::testing::TempDir dir;
  auto model = capture::model_path();
  ASSERT_TRUE(model.has_value()) << model.error();
  // The engine is given just the language model's path, so the other model files are laid out
  // beside it under the names they have in the real model directory.
  fs::create_symlink(model->parent_path() / "en-us", dir.path() / "en-us");
  // Only the model's words: the whole dictionary takes seconds to load.
  {
    const std::set<std::string> words = {"buy", "milk", "tomorrow", "call", "mom"};
    std::ifstream all(model->parent_path() / "cmudict-en-us.dict");
    std::ofstream some(dir.path() / "cmudict-en-us.dict");
    for (std::string line; std::getline(all, line);) {
      // The comparison takes all text before the first space, so a variant spelt with a bracketed
      // number does not match and the plain entry alone is copied.
      if (words.contains(line.substr(0, line.find(' ')))) some << line << '\n';
    }
  }
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // load below. The contents are ARPA text despite the file's extension.
  std::ofstream(dir.path() / "en-us.lm.bin") << arpa;
  auto loaded = capture::engine::load(dir.path() / "en-us.lm.bin");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE((*loaded)->run(std::vector<float>(8000, 0.0f), nullptr));
}

TEST(DictionaryPhones, EspeakMnemonicsBecomeTheModelsPhones) {
  // Symbols of several characters are read as one unit: "tS" is CH and "dZ" is JH, while a lone
  // "Z" is ZH; "i@3" is IH R. Stress marks, "#" and surrounding white space yield no phone. One
  // unknown symbol, or no phones at all, gives none for the whole word.
  struct Case {
    const char* mnemonics;
    std::optional<std::string> phones;
  } cases[] = {
      {"d'EntIst", "D EH N T IH S T"},
      {"T'3:zdeI", "TH ER Z D EY"},
      {"tS'i:z", "CH IY Z"},
      {"dZ'VdZ", "JH AH JH"},
      {"s'IN", "S IH NG"},
      {"pl'EZ3", "P L EH ZH ER"},
      {"w'O:t#3", "W AO T ER"},
      {"a#b'aUt", "AH B AW T"},
      {"b'0t#@L", "B AA T AH L"},
      {"n'i@3", "N IH R"},
      {"f'aI@", "F AY ER"},
      {"j'Es", "Y EH S"},
      {" h'api\n", "HH AE P IY"},
      {"'aU3", "AW ER"},
      {"k'A@", "K AA R"},
      {"bl'Q", std::nullopt},  // no such phone here
      {"'", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(dictionary_phones(c.mnemonics), c.phones) << c.mnemonics;
}

TEST(TaskCorpus, TimePhrasesAreTheParsersAndSentencesRepeatExactly) {
  const std::vector<std::string> phrases = time_phrases();
  const std::set<std::string> kept(phrases.begin(), phrases.end());
  for (const char* phrase : {"tomorrow at five thirty", "every monday", "in twenty minutes", "on friday at five",
                             "next tuesday", "tonight", "at half past seven", "every day"}) {
    EXPECT_TRUE(kept.contains(phrase)) << phrase;
  }
  EXPECT_GT(kept.size(), 500u);
  const auto first = task_sentences(200);
  EXPECT_EQ(first, task_sentences(200));
  for (const std::string& s : first) {
    // A double space would mean that a part of the sentence came out empty.
    EXPECT_EQ(s.find("  "), std::string::npos) << s;
    EXPECT_FALSE(s.empty() || s.front() == ' ' || s.back() == ' ') << s;
  }
}

// The words a dictionary file spells.
std::set<std::string> dictionary_words(const fs::path& dictionary) {
  std::set<std::string> out;
  std::ifstream in(dictionary);
  // Cuts the line at the first space or bracket, so numbered variants fall together with their
  // word. A missing character gives npos, the largest value, so the minimum picks the one that is
  // present.
  for (std::string line; std::getline(in, line);) out.insert(line.substr(0, std::min(line.find(' '), line.find('('))));
  return out;
}

TEST(TaskCorpus, EverydayWordsAreInTheModelAndTheBenchmarksHeldOutWordsAreNot) {
  auto model = capture::model_path();
  ASSERT_TRUE(model.has_value()) << model.error();
  // The task dictionary has exactly the corpus's words.
  const auto task = dictionary_words(model->parent_path() / "task.dict");
  const auto both = dictionary_words(model->parent_path() / "interpolated.dict");
  // A file that cannot be opened reads as an empty set, and the held-out checks below would then
  // pass without proving anything.
  ASSERT_GT(task.size(), 600u);
  for (const char* word : {"and", "please", "set", "reminder", "more", "new", "fix", "with", "for", "some",
                           "dentist", "friday", "o'clock", "sophie", "ahmed", "lettuce", "spreadsheet"}) {
    EXPECT_TRUE(task.contains(word)) << word;
    EXPECT_TRUE(both.contains(word)) << word;
  }
  std::string said;
  // Padding each sentence with spaces lets the search for " word " match whole words only, also at
  // either end of a sentence.
  for (const std::string& s : bench::held_out_sentences(200)) said += " " + s + " ";
  for (const std::string& word : bench::held_out_words()) {
    EXPECT_FALSE(task.contains(word)) << word << " is held out";
    EXPECT_TRUE(both.contains(word)) << word << " cannot be heard interpolated";
    EXPECT_NE(said.find(" " + word + " "), std::string::npos) << word << " is never said";
  }
}

}  // namespace
}  // namespace orvel::lm
