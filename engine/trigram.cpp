/*
 * Finds rows by three-character runs of their text. Queued texts are reduced to sorted sets of
 * packed trigrams; commit replays the queue on the documents, compares each touched row's old and
 * new sets, and edits the posting lists by the difference. Sets and posting lists stay sorted and
 * free of duplicates, which the comparison and the merge rely on.
 */
#include "engine/trigram.h"

#include <algorithm>

#include "records/unicode.h"
#include "base/fail.h"

namespace orvel::native {
namespace {

inline constexpr std::string_view kFailed = "The native search index could not complete the request: ";

// A code point is at most 0x10FFFF, which fits in 21 bits, so three take 63 bits and distinct
// trigrams never share a key.
std::uint64_t pack(char32_t a, char32_t b, char32_t c) {
  return (std::uint64_t{a} << 42) | (std::uint64_t{b} << 21) | std::uint64_t{c};
}

}  // namespace

Result<Backend> Backend::create() { return Backend(); }

std::vector<Backend::Term> Backend::terms_of(std::string_view text) {
  std::vector<Term> terms;
  char32_t window[3] = {};
  std::size_t seen = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    window[0] = window[1];
    window[1] = window[2];
    window[2] = unicode::next(text, pos);
    // The first two characters only fill the window, so a shorter text gives no terms.
    if (++seen >= 3) terms.push_back(pack(window[0], window[1], window[2]));
  }
  // "abcabc" yields abc, bca, cab and abc again; the repeat goes, so a row enters each posting
  // list once.
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

Result<void> Backend::replace(std::uint64_t row, bool had_document,
                                                  std::optional<std::string_view> text) {
  dirty_ = true;
  if (had_document) pending_.push_back(Pending{row, std::nullopt});
  if (text) pending_.push_back(Pending{row, terms_of(*text)});
  return {};
}

Result<void> Backend::commit() {
  if (!dirty_) return {};
  // Replay the queue on the documents, remembering what each touched row
  // held before, then change every posting list once: rows come in any
  // order, and inserting them one by one would move long lists each time.
  std::unordered_map<std::uint64_t, std::vector<Term>> before;
  for (auto& change : pending_) {
    auto held = documents_.find(change.row);
    // Only the first change to a row records its old terms; later ones would see a state the
    // posting lists never held.
    if (!before.contains(change.row)) {
      before.emplace(change.row, held == documents_.end() ? std::vector<Term>{} : held->second);
    }
    if (!change.terms) {
      if (held != documents_.end()) documents_.erase(held);
      continue;
    }
    if (held != documents_.end()) {
      return std::unexpected(std::string(kFailed) + "row " + std::to_string(change.row) + " is indexed twice");
    }
    documents_.emplace(change.row, std::move(*change.terms));
  }
  std::unordered_map<Term, std::vector<std::uint64_t>> added;
  std::unordered_map<Term, std::vector<std::uint64_t>> removed;
  for (const auto& [row, old_terms] : before) {
    auto now = documents_.find(row);
    static const std::vector<Term> kNone;
    const std::vector<Term>& new_terms = now == documents_.end() ? kNone : now->second;
    std::size_t i = 0, j = 0;
    // Walks both sorted sets together: old {abc, bcd} against new {bcd, cde} removes abc, skips
    // bcd and adds cde.
    while (i < old_terms.size() || j < new_terms.size()) {
      if (j == new_terms.size() || (i < old_terms.size() && old_terms[i] < new_terms[j])) {
        removed[old_terms[i++]].push_back(row);
      } else if (i == old_terms.size() || new_terms[j] < old_terms[i]) {
        added[new_terms[j++]].push_back(row);
      } else {
        ++i, ++j;
      }
    }
  }
  for (auto& [term, rows] : removed) {
    std::sort(rows.begin(), rows.end());
    auto& posting = postings_[term];
    std::erase_if(posting, [&](std::uint64_t row) { return std::binary_search(rows.begin(), rows.end(), row); });
    if (posting.empty()) postings_.erase(term);
  }
  for (auto& [term, rows] : added) {
    // The rows come from an unordered map, and the merge below needs both halves ascending.
    std::sort(rows.begin(), rows.end());
    auto& posting = postings_[term];
    const auto middle = static_cast<std::ptrdiff_t>(posting.size());
    posting.insert(posting.end(), rows.begin(), rows.end());
    std::inplace_merge(posting.begin(), posting.begin() + middle, posting.end());
  }
  pending_.clear();
  dirty_ = false;
  return {};
}

Result<std::vector<std::uint64_t>> Backend::candidates(std::string_view trigram) const {
  char32_t c[3];
  std::size_t pos = 0;
  for (auto& ch : c) {
    if (pos >= trigram.size()) return std::unexpected(std::string(kFailed) + "the term is not three characters");
    ch = unicode::next(trigram, pos);
  }
  if (pos != trigram.size()) return std::unexpected(std::string(kFailed) + "the term is not three characters");
  auto found = postings_.find(pack(c[0], c[1], c[2]));
  // An unknown trigram is an empty answer, not an error.
  if (found == postings_.end()) return std::vector<std::uint64_t>{};
  return found->second;
}

}  // namespace orvel::native
