#include "engine/search.h"


#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <new>

#include "base/fail.h"
#include "engine/messages.h"
#include "records/unicode.h"
#include "tasks/task_ops.h"
#include "engine/ops.h"

namespace orvel::search {
namespace {

inline constexpr std::size_t kTrigram = 3;
// How many entries ahead a pass over scattered entries asks for memory.
inline constexpr std::size_t kAhead = 8;
// Room for one answer row: the keys and marks, a UUID list id, a short task id.
inline constexpr std::size_t kRowBytes = 80;

// One process-wide index, taken out for the length of a search.
struct Cache {
  std::mutex lock;
  std::optional<SearchIndex> index;
  bool broken = false;
};

// Never destroyed: a build started in the background may still hold it
// while the process exits.
Cache& cache() {
  static Cache& instance = *new Cache;
  return instance;
}

// Control characters other than the whitespace ones.
bool refused(char32_t c) {
  return c <= 0x08 || (c >= 0x0e && c <= 0x1f) || (c >= 0x7f && c <= 0x84) || (c >= 0x86 && c <= 0x9f);
}

// The first three code points of the first word that has them.
std::optional<std::string_view> trigram_of(const std::vector<std::string>& words) {
  for (const auto& word : words) {
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < word.size() && count < kTrigram) {
      unicode::next(word, pos);
      ++count;
    }
    if (count == kTrigram) return std::string_view(word).substr(0, pos);
  }
  return std::nullopt;
}

// Result order: open before finished; open ones pinned first, then by due
// time; finished ones most recently finished first, then by completion
// order, those without either last; then list and task id.
std::uint64_t biased(std::int64_t n) { return static_cast<std::uint64_t>(n) ^ (std::uint64_t{1} << 63); }

// The first eight bytes, big-endian and padded with zeros: ordered as the
// whole texts are wherever two prefixes differ.
std::uint64_t prefix(std::string_view text) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i)
    word = (word << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return word;
}

struct Hit {
  OrderKey key;
  const Entry* entry;
};

bool before(const Hit& a, const Hit& b) {
  if (auto order = a.key.words <=> b.key.words; order != 0) return order < 0;
  if (auto order = a.entry->list_id.compare(b.entry->list_id); order != 0) return order < 0;
  if (a.key.task_prefix != b.key.task_prefix) return a.key.task_prefix < b.key.task_prefix;
  return a.entry->task->id < b.entry->task->id;
}

std::string key_of(std::string_view list_id, std::string_view task_id) {
  std::string key;
  key.reserve(list_id.size() + 1 + task_id.size());
  key.append(list_id).append(1, ':').append(task_id);
  return key;
}

}  // namespace

std::string task_text(const Task& task) {
  std::string text = unicode::search_form(task.draft.title);
  text += '\n';
  text += unicode::search_form(task.draft.description);
  return text;
}

OrderKey OrderKey::of(std::string_view list_id, const Task& task) {
  OrderKey key;
  auto& w = key.words;
  if (!task.completed) {
    w[0] = task.pinned ? 0 : 1;
    w[1] = biased(task.draft.due_at);
  } else {
    w[0] = 2 | (task.completed_at ? 0 : 1);
    w[1] = task.completed_at ? ~biased(*task.completed_at) : 0;
    w[2] = task.completion_order ? 0 : 1;
    w[3] = task.completion_order ? ~*task.completion_order : 0;
  }
  w[4] = prefix(list_id);
  key.task_prefix = prefix(task.id);
  return key;
}

namespace {

// Takes a newly read task into its known entry; the text is normalised again
// only when the title or description changed, and the trigram index is
// touched only when the text did.
Result<void> keep(SearchIndex& index, Entry& entry, std::shared_ptr<const Task> task) {
  if (entry.task->draft.title != task->draft.title || entry.task->draft.description != task->draft.description) {
    std::string text = task_text(*task);
    if (text != entry.text) {
      if (index.backend) {
        if (auto ok = index.backend->replace(entry.row, true, text); !ok) return ok;
      }
      entry.text = std::move(text);
    }
  }
  entry.task = std::move(task);
  entry.order = OrderKey::of(entry.list_id, *entry.task);
  return {};
}

Result<void> add(SearchIndex& index, const std::string& list_id, std::string key, std::shared_ptr<const Task> task) {
  if (index.next_row == std::numeric_limits<std::uint64_t>::max()) return fail(engine::messages::kRowLimit);
  const std::uint64_t row = ++index.next_row;
  std::string text = task_text(*task);
  if (index.backend) {
    if (auto ok = index.backend->replace(row, false, text); !ok) return ok;
  }
  OrderKey order = OrderKey::of(list_id, *task);
  auto placed = index.entries.emplace(std::move(key), Entry{list_id, std::move(task), std::move(text), row, order});
  index.rows.emplace(row, &placed.first->second);
  return {};
}

// One task of a list's vector, keeping the vector alive.
std::shared_ptr<const Task> shared(const std::shared_ptr<const std::vector<Task>>& tasks, const Task& task) {
  return std::shared_ptr<const Task>(tasks, &task);
}

Result<void> drop(SearchIndex& index, const Entry& entry) {
  if (index.backend) {
    if (auto ok = index.backend->replace(entry.row, true, std::nullopt); !ok) return ok;
  }
  index.rows.erase(entry.row);
  return {};
}

// Brings a list's entries from the state at `since` to the current one,
// reading only the tasks touched in between. False when the document cannot
// answer from those heads, and the caller reads the whole list instead.
Result<bool> follow(SearchIndex& index, const workspace::List& list,
                                        const std::vector<std::string>& since) {
  auto delta = (*list.document())->task_delta(since, [](Task task) -> Result<Task> { return task; });
  if (!delta || !*delta) return false;
  for (auto& changed : (*delta)->changed) {
    auto task = std::make_shared<const Task>(std::move(changed));
    std::string key = key_of(list.id, task->id);
    if (auto found = index.entries.find(key); found != index.entries.end()) {
      if (auto ok = keep(index, found->second, std::move(task)); !ok) return pass(std::move(ok));
    } else if (auto ok = add(index, list.id, std::move(key), std::move(task)); !ok) {
      return pass(std::move(ok));
    }
  }
  for (const auto& id : (*delta)->removed) {
    auto found = index.entries.find(key_of(list.id, id));
    if (found == index.entries.end()) continue;
    if (auto ok = drop(index, found->second); !ok) return pass(std::move(ok));
    index.entries.erase(found);
  }
  return true;
}

// A new backend holding every entry's text; false, with none kept, once
// `stopped` holds between two entries.
Result<bool> with_backend(SearchIndex& index, const std::function<bool()>& stopped = {}) {
  auto made = native::Backend::create();
  if (!made) return pass(std::move(made));
  for (const auto& [key, entry] : index.entries) {
    if (stopped && stopped()) return false;
    if (auto ok = made->replace(entry.row, false, entry.text); !ok) return pass(std::move(ok));
  }
  if (auto ok = made->commit(); !ok) return pass(std::move(ok));
  index.backend = std::move(*made);
  return true;
}

}  // namespace

Result<ListRead> ListRead::of(const workspace::List& list) {
  auto doc = list.document();
  if (!doc) return pass(std::move(doc));
  auto tasks = list.tasks();
  if (!tasks) return pass(std::move(tasks));
  return ListRead{list.id, (*doc)->change_fingerprint(), (*doc)->heads(), std::move(*tasks)};
}

Result<bool> SearchIndex::fill(const std::vector<ListRead>& lists, const std::function<bool()>& stopped) {
  for (const auto& list : lists) {
    if (stopped && stopped()) return false;
    for (const Task& task : *list.tasks)
      if (auto ok = add(*this, list.id, key_of(list.id, task.id), shared(list.tasks, task)); !ok)
        return pass(std::move(ok));
  }
  fingerprints.reserve(lists.size());
  heads.reserve(lists.size());
  for (const auto& list : lists) {
    fingerprints.emplace_back(list.id, list.fingerprint);
    heads.push_back(list.heads);
  }
  return with_backend(*this, stopped);
}

Result<void> SearchIndex::refresh(const std::vector<workspace::List>& lists) {
  // Search reads every list.
  for (const auto& list : lists)
    if (auto doc = list.document(); !doc) return pass(std::move(doc));
  decltype(fingerprints) current;
  current.reserve(lists.size());
  for (const auto& list : lists) current.emplace_back(list.id, (*list.document())->change_fingerprint());
  if (current == fingerprints) return {};
  decltype(heads) current_heads;
  current_heads.reserve(lists.size());
  for (const auto& list : lists) current_heads.push_back((*list.document())->heads());

  // A list whose fingerprint is the one last read holds the same tasks, so
  // only the others are read again, and those only where they changed when
  // their documents can tell.
  std::map<std::string_view, std::size_t> known;
  for (std::size_t i = 0; i < fingerprints.size(); ++i) known.emplace(fingerprints[i].first, i);
  const bool with_heads = heads.size() == fingerprints.size();
  std::map<std::string, Entry> old;
  auto take_range = [&](std::string_view list_id) {
    auto first = entries.lower_bound(key_of(list_id, ""));
    while (first != entries.end() && first->first.starts_with(list_id) && first->first.size() > list_id.size() &&
           first->first[list_id.size()] == ':') {
      auto next = std::next(first);
      old.insert(entries.extract(first));
      first = next;
    }
  };
  std::set<std::string_view> present;
  for (const auto& [id, print] : current) present.insert(id);
  for (const auto& [id, print] : fingerprints)
    if (!present.contains(id)) take_range(id);

  for (std::size_t i = 0; i < lists.size(); ++i) {
    const std::string& list_id = current[i].first;
    if (auto seen = known.find(list_id); seen != known.end()) {
      if (fingerprints[seen->second].second == current[i].second) continue;
      if (with_heads) {
        auto followed = follow(*this, lists[i], heads[seen->second]);
        if (!followed) return pass(std::move(followed));
        if (*followed) continue;
      }
    }
    take_range(list_id);
    // The list's own tasks, which the snapshot has mostly read already.
    auto tasks = lists[i].tasks();
    if (!tasks) return pass(std::move(tasks));
    for (const Task& task : **tasks) {
      std::string key = key_of(list_id, task.id);
      if (auto node = old.extract(key)) {
        if (auto ok = keep(*this, node.mapped(), shared(*tasks, task)); !ok) return ok;
        auto placed = entries.insert(std::move(node));
        rows[placed.position->second.row] = &placed.position->second;
        continue;
      }
      if (auto ok = add(*this, list_id, std::move(key), shared(*tasks, task)); !ok) return ok;
    }
  }
  for (auto& [key, entry] : old)
    if (auto ok = drop(*this, entry); !ok) return ok;
  if (backend) {
    if (auto ok = backend->commit(); !ok) return ok;
  }
  fingerprints = std::move(current);
  heads = std::move(current_heads);
  return {};
}

Result<std::vector<const Entry*>> SearchIndex::matching(const std::vector<std::string>& words) {
  std::vector<Hit> hits;
  auto take = [&](const Entry& entry) {
    for (const auto& word : words)
      if (entry.text.find(word) == std::string::npos) return;
    hits.push_back(Hit{entry.order, &entry});
  };
  if (auto trigram = trigram_of(words)) {
    if (!backend) {
      if (auto ok = with_backend(*this); !ok) return pass(std::move(ok));
    }
    auto candidates = backend->candidates(*trigram);
    if (!candidates) return pass(std::move(candidates));
    std::vector<const Entry*> held;
    held.reserve(candidates->size());
    for (std::uint64_t row : *candidates) {
      if (auto entry = rows.find(row); entry != rows.end()) held.push_back(entry->second);
    }
    // The entries and their texts lie scattered in memory: ask for them a
    // few candidates ahead.
    hits.reserve(held.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (i + 2 * kAhead < held.size()) __builtin_prefetch(&held[i + 2 * kAhead]->text);
      if (i + kAhead < held.size()) __builtin_prefetch(held[i + kAhead]->text.data());
      take(*held[i]);
    }
  } else {
    hits.reserve(entries.size());
    for (const auto& [key, entry] : entries) take(entry);
  }
  std::sort(hits.begin(), hits.end(), before);
  std::vector<const Entry*> found(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) found[i] = hits[i].entry;
  return found;
}

json::Value answer(const std::vector<const Entry*>& entries, std::uint64_t revision) {
  // A tree of thousands of small objects would cost more to build and free
  // than the search itself.
  json::Writer rows;
  rows.reserve(entries.size() * kRowBytes);
  rows.begin_array();
  // As in matching: each entry, then its list id's text, asked for ahead.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 2 * kAhead < entries.size()) __builtin_prefetch(entries[i + 2 * kAhead]);
    if (i + kAhead < entries.size()) __builtin_prefetch(entries[i + kAhead]->list_id.data());
    const Entry* entry = entries[i];
    rows.begin_object().key("listId").string(entry->list_id).key("taskId").string(entry->task->id).end_object();
  }
  rows.end_array();
  json::Value::object_t members;
  members.emplace_hint(members.end(), "results", json::fragment(rows.text()));
  members.emplace_hint(members.end(), "revision", revision);
  return json::Value(std::move(members));
}

Result<bool> prepare(const std::vector<ListRead>& lists, const std::function<bool()>& stopped) {
  Cache& shared = cache();
  std::lock_guard hold(shared.lock);
  if (shared.broken || shared.index || (stopped && stopped())) return false;
  try {
    SearchIndex index;
    auto filled = index.fill(lists, stopped);
    if (!filled || !*filled) return filled;
    shared.index = std::move(index);
    return true;
  } catch (...) {
    // Nothing shared was touched: the next search builds its own.
    return fail(engine::messages::kUnavailable);
  }
}

Result<json::Value> search(const std::vector<workspace::List>& lists, std::uint64_t revision,
                                               std::string_view query) {
  if (query.size() > kMaxQueryBytes) return fail(engine::messages::kBadQuery);
  for (std::size_t pos = 0; pos < query.size();)
    if (refused(unicode::next(query, pos))) return fail(engine::messages::kBadQuery);
  const std::vector<std::string> words = unicode::search_words(unicode::search_form(query));

  Cache& shared = cache();
  std::lock_guard hold(shared.lock);
  if (shared.broken) return fail(engine::messages::kUnavailable);
  try {
    SearchIndex index = shared.index ? std::move(*shared.index) : SearchIndex();
    shared.index.reset();
    if (auto ok = index.refresh(lists); !ok) return pass(std::move(ok));
    auto found = index.matching(words);
    if (!found) return pass(std::move(found));
    json::Value written = answer(*found, revision);
    shared.index = std::move(index);
    return written;
  } catch (...) {
    // An unexpected fault may have left the index half changed.
    shared.index.reset();
    shared.broken = true;
    return fail(engine::messages::kUnavailable);
  }
}

}  // namespace orvel::search

namespace orvel::workspace::ops {

Outcome run(Workspace& w, Command::Search& c, std::int64_t, json::Value& answer) {
  auto found = search::search(w.lists, w.revision, c.query);
  if (!found) return pass(std::move(found));
  answer = std::move(*found);
  return Ending::answered;
}

}  // namespace orvel::workspace::ops
