/*
 * Turns the planning rows of each list into one checksummed JSON text and back, and decides when
 * that text has to be made again. Reading is all or nothing: one misshapen cell makes the whole
 * text yield no entries. offer_reminder_indexes hands what was read to the lists and records its
 * key in `written`; changed_reminder_indexes later compares that key with the lists as they stand
 * and makes new text only on a difference. The two must therefore share one `written` string, with
 * the offer coming first.
 */
#include "workspace/reminder_index.h"

#include <limits>

#include "base/state.h"
#include "crdt/encoding.h"
#include "crdt/types.h"
#include "records/json.h"
#include "records/schedule.h"
#include "workspace/workspace.h"

namespace orvel::workspace {

namespace {

constexpr int kVersion = 1;
// A task's row: id, title, due, created, completed, cancelled, sequence
// base, delivered sequence and time, dismissed sequence and time, last send.
constexpr std::size_t kRowWidth = 12;

json::Value optional_value(const std::optional<std::int64_t>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// The cell order here is the format: task_of reads the same cells by number, so a change to one
// needs the same change in the other, in kRowWidth and in kVersion. The alarm mode has no cell,
// because index_tasks sets it to on for every row.
json::Value row(const Task& t) {
  const NotificationState& n = t.notification;
  auto sequence = [](const std::optional<Receipt>& r) { return r ? json::Value(r->sequence) : json::Value(nullptr); };
  auto at = [](const std::optional<Receipt>& r) { return r ? json::Value(r->at) : json::Value(nullptr); };
  return json::Value::array({t.id, t.draft.title, t.draft.due_at, t.created_at, t.completed, t.cancelled,
                             n.sequence_base, sequence(n.delivered), at(n.delivered), sequence(n.dismissed),
                             at(n.dismissed), optional_value(n.last_sent)});
}

// Accepts whole numbers only, so 3.0 gives none. An unsigned value passes up to
// 9223372036854775807; one more would turn negative in the cast and is refused.
std::optional<std::int64_t> i64(const json::Value& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return std::nullopt;
}

// Goes through i64 so that the range test runs on a signed value: -1 and 4294967296 both give none
// instead of wrapping to another sequence number.
std::optional<std::uint32_t> u32(const json::Value& v) {
  auto n = i64(v);
  if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// A receipt from its two cells: both null, or both numbers.
bool receipt(const json::Value& sequence, const json::Value& at, std::optional<Receipt>& out) {
  // Leaves `out` untouched, so the task keeps an empty receipt. With just one cell null, u32 or
  // i64 below gives none and the row is refused.
  if (sequence.is_null() && at.is_null()) return true;
  auto s = u32(sequence);
  auto a = i64(at);
  if (!s || !a) return false;
  out = Receipt{*s, *a};
  return true;
}

std::optional<Task> task_of(const json::Value& r) {
  // The width is tested before any cell is indexed, and the types before the get calls, so the
  // reads below cannot meet a missing cell or another type.
  if (!r.is_array() || r.size() != kRowWidth || !r[0].is_string() || !r[1].is_string() || !r[4].is_boolean() ||
      !r[5].is_boolean())
    return std::nullopt;
  Task t;
  t.id = r[0].get<std::string>();
  t.draft.title = r[1].get<std::string>();
  t.draft.alarm = AlarmMode::on;
  auto due = i64(r[2]);
  auto created = i64(r[3]);
  auto base = u32(r[6]);
  if (!due || !created || !base) return std::nullopt;
  t.draft.due_at = *due;
  t.created_at = *created;
  t.completed = r[4].get<bool>();
  t.cancelled = r[5].get<bool>();
  t.notification.sequence_base = *base;
  if (!receipt(r[7], r[8], t.notification.delivered) || !receipt(r[9], r[10], t.notification.dismissed))
    return std::nullopt;
  // Null stands for a task with no last send; any other value that is not a whole number in range
  // refuses the row.
  if (!r[11].is_null()) {
    auto last = i64(r[11]);
    if (!last) return std::nullopt;
    t.notification.last_sent = *last;
  }
  // What the planner would have kept: a row it would pass over is damage.
  if (!schedule::valid_state(t.notification)) return std::nullopt;
  return t;
}

// Which text of which list an entry was read from, one line per list in id order.
std::string key_line(const std::string& id, const std::string& fingerprint) { return id + "=" + fingerprint + "\n"; }

// The map's ascending ids fix the line order, so equal entries give equal keys.
// changed_reminder_indexes builds the same lines from a map of its own, and the two must keep the
// same format and order.
std::string key_of(const std::map<std::string, std::shared_ptr<const ReminderIndex>>& lists) {
  std::string key;
  for (const auto& [id, index] : lists) key += key_line(id, index->fingerprint);
  return key;
}

}  // namespace

std::string text_fingerprint(std::string_view text) {
  auto digest = crdt::sha256_digest(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return crdt::to_hex(digest);
}

// The count is taken from the whole span, before the filter: of five tasks with two valid,
// task_count is 5 and two rows are kept. Fields that are not copied keep the defaults of a new
// Task, so anything planning starts to read must be added here, in row and in task_of.
ReminderIndex index_tasks(std::span<const Task> tasks, std::string fingerprint) {
  ReminderIndex out{std::move(fingerprint), tasks.size(), {}};
  for (const Task& task : tasks) {
    if (!schedule::valid_task(task)) continue;
    Task kept;
    kept.id = task.id;
    kept.draft.title = task.draft.title;
    kept.draft.due_at = task.draft.due_at;
    kept.draft.alarm = AlarmMode::on;
    kept.completed = task.completed;
    kept.cancelled = task.cancelled;
    kept.created_at = task.created_at;
    kept.notification = task.notification;
    out.tasks.push_back(std::move(kept));
  }
  return out;
}

// Only the last extension is replaced, and the dot is supplied by replace_extension: "work.json"
// becomes "work.reminders.json".
std::filesystem::path reminder_index_path(const std::filesystem::path& workspace) {
  std::filesystem::path out = workspace;
  out.replace_extension("reminders.json");
  return out;
}

std::string write_reminder_indexes(const std::map<std::string, std::shared_ptr<const ReminderIndex>>& lists) {
  json::Value entries = json::Value::object();
  for (const auto& [id, index] : lists) {
    json::Value rows = json::Value::array();
    for (const Task& t : index->tasks) rows.push_back(row(t));
    entries[id] = json::Value{{"fingerprint", index->fingerprint}, {"tasks", index->task_count}, {"planned", std::move(rows)}};
  }
  // The text's own fingerprint leads it, so a file damaged anywhere is
  // told apart before its titles could reach a notification.
  std::string body = json::dump(json::Value{{"version", kVersion}, {"lists", std::move(entries)}});
  // The digest covers exactly the bytes after the first newline, which is how
  // read_reminder_indexes splits the text. Dumping the value a second time for either half would
  // tie the check to both dumps being identical.
  return text_fingerprint(body) + "\n" + body;
}

std::optional<std::map<std::string, std::shared_ptr<const ReminderIndex>>> read_reminder_indexes(
    std::string_view text) {
  std::size_t line = text.find('\n');
  if (line == std::string_view::npos || text.substr(0, line) != text_fingerprint(text.substr(line + 1)))
    return std::nullopt;
  auto parsed = json::parse(text.substr(line + 1));
  // The exact size refuses an object with extra members, as the size test on each entry does
  // below.
  if (!parsed || !parsed->is_object() || parsed->size() != 2) return std::nullopt;
  const json::Value& version = json::member(*parsed, "version");
  const json::Value& lists = json::member(*parsed, "lists");
  if (!version.is_number_integer() || version.get<std::int64_t>() != kVersion || !lists.is_object())
    return std::nullopt;
  std::map<std::string, std::shared_ptr<const ReminderIndex>> out;
  for (const auto& [id, entry] : lists.items()) {
    if (!entry.is_object() || entry.size() != 3) return std::nullopt;
    const json::Value& fingerprint = json::member(entry, "fingerprint");
    const json::Value& count = json::member(entry, "tasks");
    const json::Value& rows = json::member(entry, "planned");
    if (!fingerprint.is_string() || !rows.is_array()) return std::nullopt;
    auto total = i64(count);
    // The rows are a subset of the counted tasks, so a total below their number contradicts
    // itself. Testing for a negative first keeps the cast from making it a huge count.
    if (!total || *total < 0 || static_cast<std::uint64_t>(*total) < rows.size()) return std::nullopt;
    auto index = std::make_shared<ReminderIndex>();
    index->fingerprint = fingerprint.get<std::string>();
    index->task_count = static_cast<std::size_t>(*total);
    index->tasks.reserve(rows.size());
    for (const json::Value& r : rows) {
      auto task = task_of(r);
      if (!task) return std::nullopt;
      index->tasks.push_back(std::move(*task));
    }
    out.emplace(id, std::move(index));
  }
  return out;
}

void offer_reminder_indexes(Workspace& w, const std::filesystem::path& path, std::string& written) {
  // Cleared before anything can fail, so after a missing or refused file the key matches no set of
  // entries, and the next changed_reminder_indexes with a list to record makes the text anew.
  written.clear();
  auto text = state::read_regular(path.string(), kMaxFileBytes);
  if (!text) return;
  auto lists = read_reminder_indexes(*text);
  if (!lists) return;
  for (List& list : w.lists)
    if (auto found = lists->find(list.id); found != lists->end()) list.offer_index(found->second);
  // The key covers every entry of the file, even one for a list that `w` no longer has. Such an
  // entry makes the later comparison differ, and the rewrite drops it.
  written = key_of(*lists);
}

std::optional<std::string> changed_reminder_indexes(const Workspace& w, std::string& written) {
  // The fingerprints first: the entries are made only for a file to write.
  std::map<std::string, std::string> fingerprints;
  for (const List& list : w.lists)
    if (list.decoded() || list.reminder_index()) fingerprints.emplace(list.id, list.fingerprint());
  std::string key;
  for (const auto& [id, fingerprint] : fingerprints) key += key_line(id, fingerprint);
  // Equal keys mean the same lists with the same document texts, so the rows would come out the
  // same and no text is made.
  if (key == written) return std::nullopt;
  std::map<std::string, std::shared_ptr<const ReminderIndex>> lists;
  for (const List& list : w.lists)
    if (auto index = list.current_index()) lists.emplace(list.id, std::move(index));
  // Taken from the entries really gathered, not from the first pass, since current_index may give
  // nothing for a list. `written` then describes the returned text exactly.
  written = key_of(lists);
  return write_reminder_indexes(lists);
}

}  // namespace orvel::workspace
