#include "engine/trigram.h"

#include <algorithm>

#include "records/unicode.h"

namespace orvel::native {
namespace {

inline constexpr std::string_view kFailed = "The native search index could not complete the request: ";

std::uint64_t pack(char32_t a, char32_t b, char32_t c) {
  return (std::uint64_t{a} << 42) | (std::uint64_t{b} << 21) | std::uint64_t{c};
}

}  // namespace

std::expected<Backend, std::string> Backend::create() { return Backend(); }

std::vector<Backend::Term> Backend::terms_of(std::string_view text) {
  std::vector<Term> terms;
  char32_t window[3] = {};
  std::size_t seen = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    window[0] = window[1];
    window[1] = window[2];
    window[2] = unicode::next(text, pos);
    if (++seen >= 3) terms.push_back(pack(window[0], window[1], window[2]));
  }
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

std::expected<void, std::string> Backend::replace(std::uint64_t row, bool had_document,
                                                  std::optional<std::string_view> text) {
  dirty_ = true;
  if (had_document) pending_.push_back(Pending{row, std::nullopt});
  if (text) pending_.push_back(Pending{row, terms_of(*text)});
  return {};
}

std::expected<void, std::string> Backend::commit() {
  if (!dirty_) return {};
  for (auto& change : pending_) {
    if (!change.terms) {
      auto found = documents_.find(change.row);
      if (found == documents_.end()) continue;
      for (Term term : found->second) {
        auto& rows = postings_[term];
        auto at = std::lower_bound(rows.begin(), rows.end(), change.row);
        if (at != rows.end() && *at == change.row) rows.erase(at);
        if (rows.empty()) postings_.erase(term);
      }
      documents_.erase(found);
      continue;
    }
    if (documents_.contains(change.row)) {
      return std::unexpected(std::string(kFailed) + "row " + std::to_string(change.row) + " is indexed twice");
    }
    for (Term term : *change.terms) {
      auto& rows = postings_[term];
      // Rows are handed out in ascending order, so this is nearly always an append.
      auto at = rows.empty() || rows.back() < change.row ? rows.end()
                                                         : std::lower_bound(rows.begin(), rows.end(), change.row);
      rows.insert(at, change.row);
    }
    documents_.emplace(change.row, std::move(*change.terms));
  }
  pending_.clear();
  dirty_ = false;
  return {};
}

std::expected<std::vector<std::uint64_t>, std::string> Backend::candidates(std::string_view trigram) const {
  char32_t c[3];
  std::size_t pos = 0;
  for (auto& ch : c) {
    if (pos >= trigram.size()) return std::unexpected(std::string(kFailed) + "the term is not three characters");
    ch = unicode::next(trigram, pos);
  }
  if (pos != trigram.size()) return std::unexpected(std::string(kFailed) + "the term is not three characters");
  auto found = postings_.find(pack(c[0], c[1], c[2]));
  if (found == postings_.end()) return std::vector<std::uint64_t>{};
  return found->second;
}

}  // namespace orvel::native
