// A trigram language model with interpolated Witten–Bell smoothing, written
// in the ARPA text format the speech engine reads.
//
// Unigrams mix the counts with a uniform share (add-one over the word
// types). A history h seen c(h) times with T(h) different next words gives
//   P(w | h) = (c(h w) + T(h) P(w | h')) / (c(h) + T(h)),
// h' being h without its first word, and its back-off weight is
// T(h) / (c(h) + T(h)): what an unseen word gets beyond the lower order.
#ifndef ORVEL_SPEECH_LM_ARPA_H_
#define ORVEL_SPEECH_LM_ARPA_H_

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::lm {

struct Ngram {
  std::string words;  // space-separated, with "<s>" and "</s>"
  double log10_probability;
  std::optional<double> log10_backoff;
};

class Counts {
 public:
  static constexpr std::size_t kOrder = 3;

  // One sentence: words separated by spaces.
  void add(std::string_view sentence);

  // Every n-gram of each order (index 0: unigrams), in word order.
  std::vector<std::vector<Ngram>> model() const;

  std::string arpa() const;

 private:
  struct History {
    std::size_t count = 0;     // c(h)
    std::size_t followers = 0;  // T(h)
  };
  // By order, n-gram text → count; and history text → its totals.
  std::array<std::map<std::string, std::size_t>, kOrder> counts_;
  std::array<std::map<std::string, History>, kOrder> histories_;
  std::size_t tokens_ = 0;
};

}  // namespace orvel::lm

#endif  // ORVEL_SPEECH_LM_ARPA_H_
