// Full-text search over the tasks of every list: which tasks contain every
// word of a query, in one fixed order.
//
// Texts and queries are compared in one normal form, `unicode::search_form`.
// One index per process is kept between searches and brought up to date
// from the lists' change fingerprints; a search that fails leaves no index
// behind, so the next one starts afresh. Searches of every workspace run one at a time.
// The index may be built ahead (`prepare`), from lists read while their
// workspace was held, so that the first search finds it ready.
#ifndef ORVEL_ENGINE_SEARCH_H_
#define ORVEL_ENGINE_SEARCH_H_

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/json.h"
#include "records/records.h"
#include "records/unicode.h"
#include "engine/trigram.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::search {

inline constexpr std::size_t kMaxQueryBytes = unicode::kMaxSearchBytes;

// The normalised title, a line feed, the normalised description.
std::string task_text(const Task& task);

// Where an entry stands in the result order, in numbers: the task's state
// and the list id's first bytes, compared word by word, then the whole list
// id; the task id's first bytes, then the whole task id. Kept beside the
// task so a search sorts without reading tasks or, mostly, ids.
struct OrderKey {
  std::array<std::uint64_t, 5> words{};
  std::uint64_t task_prefix = 0;

  static OrderKey of(std::string_view list_id, const Task& task);
};

struct Entry {
  std::string list_id;
  // The list's own task where the index read the whole list (sharing its
  // immutable vector), else the changed task alone: never a copy of every
  // task beside the list's.
  std::shared_ptr<const Task> task;
  std::string text;
  std::uint64_t row = 0;
  OrderKey order;  // of `list_id` and `task`, renewed with the task
};

// What the index reads of one list, taken while its workspace is held so
// that the index can be built after the workspace is let go: the tasks are
// the list's own immutable vector, shared.
struct ListRead {
  std::string id;
  std::array<std::uint8_t, 32> fingerprint{};
  std::vector<std::string> heads;
  std::shared_ptr<const std::vector<Task>> tasks;

  static Result<ListRead> of(const workspace::List& list);
};

struct SearchIndex {
  std::vector<std::pair<std::string, std::array<std::uint8_t, 32>>> fingerprints;
  // Each list's heads when `fingerprints` was taken, in the same order: a
  // list that moved on is read again only where its tasks changed since.
  std::vector<std::vector<std::string>> heads;
  std::map<std::string, Entry> entries;  // "list id:task id"
  // Row → its entry in `entries` (whose nodes never move).
  std::unordered_map<std::uint64_t, const Entry*> rows;
  std::uint64_t next_row = 0;
  std::optional<native::Backend> backend;

  Result<void> refresh(const std::vector<workspace::List>& lists);
  // Fills an index that holds nothing yet from lists read beforehand, the
  // trigram index included, as a refresh and a first query would; false,
  // the index left part-filled, once `stopped` holds between two lists or
  // two texts.
  Result<bool> fill(const std::vector<ListRead>& lists, const std::function<bool()>& stopped = {});
  // The entries holding every word, in result order.
  Result<std::vector<const Entry*>> matching(const std::vector<std::string>& words);
};

// {"results": [{"listId", "taskId"}...], "revision"} of ordered entries.
// The results are written as text (`json::fragment`): `json::dump` gives the
// bytes the tree of rows would, without building and freeing it.
json::Value answer(const std::vector<const Entry*>& entries, std::uint64_t revision);

// Builds the process's index from `lists` (in workspace order, no id twice)
// unless a search has left one already; a search arriving meanwhile waits
// for it and then refreshes from its own lists as always. True when it
// built one; a failure leaves no index, as a failed search does, and so
// does `stopped`, asked between the build's lists and texts, so that a
// stop waits for one step of it, not the whole build.
Result<bool> prepare(const std::vector<ListRead>& lists, const std::function<bool()>& stopped = {});

// The answer of the entries that hold every word of `query`, or a sentence.
Result<json::Value> search(const std::vector<workspace::List>& lists, std::uint64_t revision,
                                               std::string_view query);

}  // namespace orvel::search

#endif  // ORVEL_ENGINE_SEARCH_H_
