// The search's inverted index over the trigrams of each entry's text: every
// run of three consecutive code points of the whole text, whitespace and
// line feeds included, maps to the rows whose text holds it.
//
// An in-memory map of our own. Adds and deletes are queued and take effect,
// in the order made, at the next commit; lookups see only committed state.
#ifndef ORVEL_ENGINE_TRIGRAM_H_
#define ORVEL_ENGINE_TRIGRAM_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include "base/fail.h"

namespace orvel::native {

class Backend {
 public:
  static Result<Backend> create();

  // Queues a delete of `row`'s document (when it had one), then an add of
  // `text` under `row` (when given).
  Result<void> replace(std::uint64_t row, bool had_document, std::optional<std::string_view> text);
  // Applies the queue; nothing to do when nothing was queued.
  Result<void> commit();
  // The rows whose committed text holds `trigram` (exactly three code
  // points), ascending.
  Result<std::vector<std::uint64_t>> candidates(std::string_view trigram) const;

 private:
  using Term = std::uint64_t;  // three 21-bit code points
  struct Pending {
    std::uint64_t row;
    std::optional<std::vector<Term>> terms;  // none: a delete
  };

  static std::vector<Term> terms_of(std::string_view text);

  std::unordered_map<Term, std::vector<std::uint64_t>> postings_;
  std::unordered_map<std::uint64_t, std::vector<Term>> documents_;
  std::vector<Pending> pending_;
  bool dirty_ = false;
};

}  // namespace orvel::native

#endif  // ORVEL_ENGINE_TRIGRAM_H_
