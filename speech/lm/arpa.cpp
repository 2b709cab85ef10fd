/*
 * Tallies n-grams of one to three words as sentences are added, then turns the totals into a
 * smoothed model and prints it. Each new n-gram also updates the totals of its history, from which
 * both the probabilities and the back-off weights are computed. Building and printing leave the
 * tallies unchanged, so more sentences may be added afterwards and the model built again.
 */
#include "speech/lm/arpa.h"

#include <cmath>
#include <cstdio>

namespace orvel::lm {
namespace {

std::vector<std::string> split(std::string_view sentence) {
  std::vector<std::string> words{"<s>"};
  std::size_t at = 0;
  while (at < sentence.size()) {
    // Without a further space find gives npos, which min cuts to the end of the sentence; repeated
    // spaces yield no empty word.
    const std::size_t end = std::min(sentence.find(' ', at), sentence.size());
    if (end > at) words.emplace_back(sentence.substr(at, end - at));
    at = end + 1;
  }
  words.emplace_back("</s>");
  return words;
}

std::string join(const std::vector<std::string>& words, std::size_t from, std::size_t count) {
  std::string out;
  for (std::size_t i = from; i < from + count; ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

// "a b c" → "b c"; "a b" → "b".
std::string_view without_first(std::string_view ngram) { return ngram.substr(ngram.find(' ') + 1); }
// "a b c" → "a b".
std::string_view without_last(std::string_view ngram) { return ngram.substr(0, ngram.rfind(' ')); }

}  // namespace

void Counts::add(std::string_view sentence) {
  const std::vector<std::string> words = split(sentence);
  // Only the two markers are there, so a blank sentence changes no total.
  if (words.size() == 2) return;
  // "</s>" counts as a token but "<s>" does not, which keeps this equal to the sum of the unigram
  // counts.
  tokens_ += words.size() - 1;
  for (std::size_t n = 1; n <= kOrder; ++n) {
    // Unigrams count every word but "<s>", which is only ever a history.
    for (std::size_t i = n == 1 ? 1 : 0; i + n <= words.size(); ++i) {
      auto [it, fresh] = counts_[n - 1].try_emplace(join(words, i, n), 0);
      ++it->second;
      if (n == 1) continue;
      History& history = histories_[n - 1][join(words, i, n - 1)];
      ++history.count;
      // A first-seen n-gram means a next word new to this history.
      if (fresh) ++history.followers;
    }
  }
}

std::vector<std::vector<Ngram>> Counts::model() const {
  std::vector<std::map<std::string, double>> probability(kOrder);
  const double types = static_cast<double>(counts_[0].size());
  for (const auto& [word, count] : counts_[0]) {
    // After the single sentence "a b" there are 3 tokens and 3 types, so each unigram gets (1 + 1)
    // / (3 + 3) = 1/3.
    probability[0][word] = (static_cast<double>(count) + 1) / (static_cast<double>(tokens_) + types);
  }
  // Orders must rise, as each reads the finished one below. For "a b", "<s> a" gets (1 + 1 × 1/3)
  // / (1 + 1) = 2/3.
  for (std::size_t n = 2; n <= kOrder; ++n) {
    for (const auto& [ngram, count] : counts_[n - 1]) {
      const History& h = histories_[n - 1].at(std::string(without_last(ngram)));
      const double lower = probability[n - 2].at(std::string(without_first(ngram)));
      probability[n - 1][ngram] = (static_cast<double>(count) + static_cast<double>(h.followers) * lower) /
                                  static_cast<double>(h.count + h.followers);
    }
  }
  // A history's back-off weight sits on its own n-gram's line.
  const auto backoff = [&](std::size_t n, const std::string& ngram) -> std::optional<double> {
    if (n >= kOrder) return std::nullopt;
    const auto found = histories_[n].find(ngram);
    // N-grams ending in "</s>" were never followed by a word, so they carry no weight.
    if (found == histories_[n].end()) return std::nullopt;
    const History& h = found->second;
    return std::log10(static_cast<double>(h.followers) / static_cast<double>(h.count + h.followers));
  };
  std::vector<std::vector<Ngram>> out(kOrder);
  // "<s>" is never predicted, so -99 stands for log zero; the line is there for its back-off
  // weight.
  out[0].push_back({"<s>", -99, backoff(1, "<s>")});
  for (std::size_t n = 1; n <= kOrder; ++n) {
    for (const auto& [ngram, p] : probability[n - 1]) out[n - 1].push_back({ngram, std::log10(p), backoff(n, ngram)});
  }
  return out;
}

std::string Counts::arpa() const {
  const auto model = this->model();
  std::string out = "\\data\\\n";
  for (std::size_t n = 0; n < model.size(); ++n) {
    out += "ngram " + std::to_string(n + 1) + "=" + std::to_string(model[n].size()) + "\n";
  }
  char number[32];
  for (std::size_t n = 0; n < model.size(); ++n) {
    out += "\n\\" + std::to_string(n + 1) + "-grams:\n";
    for (const Ngram& g : model[n]) {
      std::snprintf(number, sizeof number, "%.6f", g.log10_probability);
      out += number;
      out += ' ';
      out += g.words;
      if (g.log10_backoff) {
        std::snprintf(number, sizeof number, " %.6f", *g.log10_backoff);
        out += number;
      }
      out += '\n';
    }
  }
  out += "\n\\end\\\n";
  return out;
}

}  // namespace orvel::lm
