#include "assistant/tools.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "account/sharing.h"
#include "assistant/messages.h"
#include "entry/parse.h"
#include "list/document_schema.h"
#include "records/calendar.h"
#include "records/unicode.h"
#include "tasks/task_ops.h"
#include "base/fail.h"

namespace orvel::assistant {
namespace msg = assistant::messages;

namespace {

constexpr std::string_view kActorPrefix = "orvel/assistant/v1/";
constexpr std::size_t kMaxTaskIdBytes = 128;

enum class Kind : std::uint8_t { list_id, task_id, text, filter, flag };

struct Argument {
  std::string_view name;
  Kind kind;
  bool required;
  std::string_view about;
};

enum class Tool : std::uint8_t {
  list_lists, list_tasks, search_tasks, add_task, complete_task, reopen_task,
  rename_task, reschedule_task, pin_task, delete_task, add_note,
};

struct ToolRow {
  Tool tool;
  std::string_view name;
  std::string_view description;
  bool read_only;
  std::span<const Argument> arguments;
};

constexpr Argument kList{"list_id", Kind::list_id, true, "id of the list, from list_lists"};
constexpr Argument kTask{"task_id", Kind::task_id, true, "id of the task, from list_tasks or search_tasks"};

constexpr std::array<Argument, 0> kNone{};
constexpr std::array kListTasks{kList, Argument{"filter", Kind::filter, false, "which tasks; open when left out"}};
constexpr std::array kSearch{Argument{"query", Kind::text, true, "words that must all occur"},
                             Argument{"list_id", Kind::list_id, false, "only this list; every list when left out"}};
constexpr std::array kAdd{kList, Argument{"text", Kind::text, true, "one quick-entry line"}};
constexpr std::array kOne{kList, kTask};
constexpr std::array kRename{kList, kTask, Argument{"title", Kind::text, true, "the new title"}};
constexpr std::array kReschedule{kList, kTask, Argument{"when", Kind::text, true, "the new due time"}};
constexpr std::array kPin{kList, kTask, Argument{"pinned", Kind::flag, true, "true to pin, false to unpin"}};
constexpr std::array kNote{kList, kTask, Argument{"text", Kind::text, true, "the paragraph to add"}};

constexpr std::array<ToolRow, 11> kTools{{
    {Tool::list_lists, "list_lists", msg::kListListsDoc, true, kNone},
    {Tool::list_tasks, "list_tasks", msg::kListTasksDoc, true, kListTasks},
    {Tool::search_tasks, "search_tasks", msg::kSearchDoc, true, kSearch},
    {Tool::add_task, "add_task", msg::kAddTaskDoc, false, kAdd},
    {Tool::complete_task, "complete_task", msg::kCompleteDoc, false, kOne},
    {Tool::reopen_task, "reopen_task", msg::kReopenDoc, false, kOne},
    {Tool::rename_task, "rename_task", msg::kRenameDoc, false, kRename},
    {Tool::reschedule_task, "reschedule_task", msg::kRescheduleDoc, false, kReschedule},
    {Tool::pin_task, "pin_task", msg::kPinDoc, false, kPin},
    {Tool::delete_task, "delete_task", msg::kDeleteDoc, false, kOne},
    {Tool::add_note, "add_note", msg::kAddNoteDoc, false, kNote},
}};

constexpr std::array<std::string_view, 4> kFilters = {"open", "completed", "due_today", "overdue"};

json::Value schema_of(std::span<const Argument> arguments) {
  json::Value properties = json::Value::object();
  json::Value required = json::Value::array();
  for (const Argument& a : arguments) {
    json::Value p = json::Value::object();
    if (a.kind == Kind::flag) {
      p["type"] = "boolean";
    } else {
      p["type"] = "string";
      if (a.kind == Kind::filter) p["enum"] = json::Value::array({"open", "completed", "due_today", "overdue"});
      if (a.kind == Kind::list_id) p["format"] = "uuid";
      if (a.kind == Kind::text) p["minLength"] = 1;
    }
    p["description"] = std::string(a.about);
    properties[std::string(a.name)] = std::move(p);
    if (a.required) required.push_back(std::string(a.name));
  }
  json::Value schema = json::Value::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = std::move(required);
  schema["additionalProperties"] = false;
  return schema;
}

// The arguments as checked strings and flags, by name.
struct Args {
  std::map<std::string, std::string, std::less<>> text;
  std::optional<bool> flag;

  std::optional<std::string_view> get(std::string_view key) const {
    auto it = text.find(key);
    if (it == text.end()) return std::nullopt;
    return std::string_view(it->second);
  }
};

std::unexpected<rpc::Error> invalid(std::string_view sentence) {
  return std::unexpected(rpc::Error{rpc::kInvalidParams, std::string(sentence)});
}

std::expected<Args, rpc::Error> read_arguments(const ToolRow& row, const json::Value& given) {
  if (!given.is_object()) return invalid(msg::kArgumentsNotObject);
  Args out;
  for (const auto& [key, value] : given.items()) {
    auto a = std::find_if(row.arguments.begin(), row.arguments.end(), [&](const Argument& x) { return x.name == key; });
    if (a == row.arguments.end()) return invalid(msg::kUnknownArgument);
    if (a->kind == Kind::flag) {
      if (!value.is_boolean()) return invalid(msg::kBadPinned);
      out.flag = value.get<bool>();
      continue;
    }
    if (!value.is_string()) {
      return invalid(a->kind == Kind::list_id ? msg::kBadListId : a->kind == Kind::task_id ? msg::kBadTaskId
                     : a->kind == Kind::filter ? msg::kBadFilter : msg::kBadText);
    }
    const std::string& s = value.get_ref<const std::string&>();
    switch (a->kind) {
      case Kind::list_id:
        if (!sharing::validate_list_id(s)) return invalid(msg::kBadListId);
        break;
      case Kind::task_id:
        if (s.empty() || s.size() > kMaxTaskIdBytes || unicode::has_control(s)) return invalid(msg::kBadTaskId);
        break;
      case Kind::filter:
        if (std::find(kFilters.begin(), kFilters.end(), s) == kFilters.end()) return invalid(msg::kBadFilter);
        break;
      case Kind::text:
      case Kind::flag:
        break;
    }
    out.text.emplace(key, s);
  }
  for (const Argument& a : row.arguments) {
    if (!a.required) continue;
    if (a.kind == Kind::flag ? !out.flag.has_value() : !out.get(a.name)) return invalid(msg::kMissingArgument);
  }
  return out;
}

// ---- Results ----

json::Value text_result(const json::Value& value) {
  json::Value content = json::Value::object();
  content["type"] = "text";
  content["text"] = json::dump(value);
  json::Value out = json::Value::object();
  out["content"] = json::Value::array({std::move(content)});
  out["isError"] = false;
  return out;
}

json::Value error_result(std::string_view sentence) {
  json::Value content = json::Value::object();
  content["type"] = "text";
  content["text"] = std::string(sentence);
  json::Value out = json::Value::object();
  out["content"] = json::Value::array({std::move(content)});
  out["isError"] = true;
  return out;
}

std::string local_reading(std::int64_t instant, std::string_view zone) {
  auto z = calendar::timezone(zone);
  if (!z || instant < calendar::min_instant || instant > calendar::max_instant) return {};
  return date::format("%Y-%m-%dT%H:%M", date::floor<std::chrono::minutes>(z->to_local(instant)));
}

json::Value task_value(const Task& t) {
  json::Value v = json::Value::object();
  v["id"] = t.id;
  v["title"] = t.draft.title;
  v["notes"] = t.draft.description;
  v["due"] = local_reading(t.draft.due_at, t.draft.timezone);
  v["dueAt"] = t.draft.due_at;
  v["timezone"] = t.draft.timezone;
  v["repeat"] = std::string(name(t.draft.repeat));
  v["pinned"] = t.pinned;
  v["completed"] = t.completed;
  v["cancelled"] = t.cancelled;
  return v;
}

std::string list_id_of(const document::Document& doc) {
  auto meta = doc.list_metadata();
  return meta && *meta ? (*meta)->id : std::string();
}

json::Value list_value(const document::Document& doc) {
  auto meta = doc.list_metadata();
  json::Value v = json::Value::object();
  v["id"] = meta && *meta ? (*meta)->id : "";
  v["name"] = meta && *meta ? (*meta)->name : "";
  return v;
}

// ---- Reading ----

using Lists = std::vector<document::Document>;

Result<Lists> account_lists(Library& library) {
  auto lists = library.lists();
  if (!lists) return pass(std::move(lists));
  if (lists->size() > document::kMaxLists) return fail(msg::kTooManyLists);
  return lists;
}

const document::Document* find_list(const Lists& lists, std::string_view id) {
  auto it = std::find_if(lists.begin(), lists.end(), [&](const document::Document& d) { return list_id_of(d) == id; });
  return it == lists.end() ? nullptr : &*it;
}

Result<json::Value> list_lists(const Lists& lists) {
  json::Value out = json::Value::array();
  for (const auto& doc : lists) {
    auto tasks = document::tasks(doc);
    if (!tasks) return pass(std::move(tasks));
    json::Value v = list_value(doc);
    v["openTasks"] = std::count_if(tasks->begin(), tasks->end(), [](const Task& t) { return !t.completed; });
    out.push_back(std::move(v));
  }
  json::Value wrapped = json::Value::object();
  wrapped["lists"] = std::move(out);
  return wrapped;
}

// Start and end of the local day of `now` in the zone.
std::pair<std::int64_t, std::int64_t> local_day(std::int64_t now, std::string_view zone) {
  auto z = calendar::timezone(zone);
  if (!z) return {now, now};
  const auto day = date::floor<date::days>(z->to_local(now));
  auto start = calendar::local_time(day, *z, true);
  auto end = calendar::local_time(day + date::days{1}, *z, true);
  return {start.value_or(now), end.value_or(now)};
}

Result<json::Value> list_tasks(const document::Document& doc, std::string_view filter,
                                                   std::int64_t now) {
  auto tasks = document::tasks(doc);
  if (!tasks) return pass(std::move(tasks));
  json::Value rows = json::Value::array();
  for (const Task& t : *tasks) {
    bool keep = false;
    if (filter == "open") keep = !t.completed;
    else if (filter == "completed") keep = t.completed;
    else if (filter == "overdue") keep = !t.completed && t.draft.due_at < now;
    else {
      auto [start, end] = local_day(now, t.draft.timezone);
      keep = !t.completed && t.draft.due_at >= start && t.draft.due_at < end;
    }
    if (keep) rows.push_back(task_value(t));
  }
  json::Value out = json::Value::object();
  out["list"] = list_value(doc);
  out["tasks"] = std::move(rows);
  return out;
}

Result<json::Value> search_tasks(const Lists& lists, std::string_view query,
                                                     std::optional<std::string_view> only) {
  if (query.size() > unicode::kMaxSearchBytes) return fail(msg::kQueryTooLong);
  const std::vector<std::string> words = unicode::search_words(unicode::search_form(query));
  if (words.empty()) return fail(msg::kEmptyQuery);
  json::Value found = json::Value::array();
  for (const auto& doc : lists) {
    const std::string id = list_id_of(doc);
    if (only && id != *only) continue;
    auto tasks = document::tasks(doc);
    if (!tasks) return pass(std::move(tasks));
    for (const Task& t : *tasks) {
      const std::string text =
          unicode::search_form(t.draft.title) + "\n" + unicode::search_form(t.draft.description);
      if (!std::all_of(words.begin(), words.end(), [&](const std::string& w) { return text.find(w) != std::string::npos; }))
        continue;
      json::Value v = task_value(t);
      v["listId"] = id;
      found.push_back(std::move(v));
    }
  }
  if (only && !find_list(lists, *only)) return fail(msg::kNoSuchList);
  json::Value out = json::Value::object();
  out["tasks"] = std::move(found);
  return out;
}

// ---- Changing ----

// What a change does to its copy: the task as it then reads, none when
// there is none to show (a deletion), or the sentence of the refusal.
using Change = std::function<Result<std::optional<Task>>(document::Document&)>;

Result<Task> existing(const document::Document& doc, std::string_view id) {
  auto t = document::task(doc, id);
  if (!t) return pass(std::move(t));
  if (!*t) return fail(msg::kNoSuchTask);
  return std::move(**t);
}

// A change with nothing to do answers the task as it stands.
Result<std::optional<Task>> shown(const document::Document& doc, std::string_view id,
                                                      Result<std::optional<Task>> done) {
  if (!done || *done) return done;
  return document::task(doc, id);
}

Change edit(std::string id, std::function<Result<void>(Draft&)> step, std::int64_t now) {
  return [id = std::move(id), step = std::move(step), now](document::Document& doc)
             -> Result<std::optional<Task>> {
    auto t = existing(doc, id);
    if (!t) return pass(std::move(t));
    Draft edited = t->draft;
    if (auto ok = step(edited); !ok) return pass(std::move(ok));
    return shown(doc, id, document::apply(doc, document::op::Update{id, t->draft, std::move(edited)}, now));
  };
}

Change operation(std::string id, document::TaskOperation op, std::int64_t now) {
  return [id = std::move(id), op = std::move(op), now](document::Document& doc)
             -> Result<std::optional<Task>> {
    if (auto t = existing(doc, id); !t) return pass(std::move(t));
    return shown(doc, id, document::apply(doc, op, now));
  };
}

Result<json::Value> change_list(Library& library, const CallContext& context,
                                                    std::string_view list_id, const Change& change) {
  for (int attempt = 0; attempt < kChangeAttempts; ++attempt) {
    auto lists = account_lists(library);
    if (!lists) return pass(std::move(lists));
    const document::Document* stored = find_list(*lists, list_id);
    if (!stored) return fail(msg::kNoSuchList);
    auto mine = stored->with_actor(assistant_actor(context.grant_id));
    if (!mine) return pass(std::move(mine));
    const std::vector<std::string> base = stored->heads();
    auto task = change(*mine);
    if (!task) return pass(std::move(task));
    json::Value out = json::Value::object();
    out["list"] = list_value(*mine);
    out["task"] = *task ? task_value(**task) : json::Value(nullptr);
    if (mine->heads() == base) return out;
    auto stored_now = library.replace(list_id, base, *mine);
    if (!stored_now) return pass(std::move(stored_now));
    if (*stored_now) return out;
  }
  return fail(msg::kBusy);
}

Result<json::Value> run(const ToolRow& row, const Args& args, Library& library,
                                            const CallContext& c) {
  if (row.read_only) {
    auto lists = account_lists(library);
    if (!lists) return pass(std::move(lists));
    if (row.tool == Tool::list_lists) return list_lists(*lists);
    if (row.tool == Tool::search_tasks) return search_tasks(*lists, *args.get("query"), args.get("list_id"));
    const document::Document* doc = find_list(*lists, *args.get("list_id"));
    if (!doc) return fail(msg::kNoSuchList);
    return list_tasks(*doc, args.get("filter").value_or("open"), c.now);
  }

  const std::string list_id(*args.get("list_id"));
  const std::string task_id(args.get("task_id").value_or(""));
  Change change;
  switch (row.tool) {
    case Tool::add_task:
      change = [text = std::string(*args.get("text")), &c](document::Document& doc)
          -> Result<std::optional<Task>> {
        auto draft = parse::parse_entry_with_defaults(text, c.now, list_zone(doc, c.default_zone), AlarmMode::on,
                                                      Repeat::none);
        if (!draft) return pass(std::move(draft));
        return document::apply(doc, document::op::Create{std::move(*draft)}, c.now);
      };
      break;
    case Tool::complete_task:
      change = operation(task_id, document::op::SetStatus{task_id, TaskStatus::completed}, c.now);
      break;
    case Tool::reopen_task:
      change = operation(task_id, document::op::SetStatus{task_id, TaskStatus::open}, c.now);
      break;
    case Tool::pin_task:
      change = operation(task_id, document::op::SetPinned{task_id, *args.flag}, c.now);
      break;
    case Tool::delete_task:
      change = operation(task_id, document::op::Delete{task_id}, c.now);
      break;
    case Tool::rename_task:
      change = edit(task_id, [title = std::string(*args.get("title"))](Draft& d) -> Result<void> {
        d.title = title;
        return {};
      }, c.now);
      break;
    case Tool::reschedule_task:
      change = edit(task_id, [when = std::string(*args.get("when")), &c](Draft& d) -> Result<void> {
        auto due = parse::parse_time(when, c.now, d.timezone);
        if (!due) return pass(std::move(due));
        d.due_at = *due;
        return {};
      }, c.now);
      break;
    case Tool::add_note:
      change = edit(task_id, [text = std::string(*args.get("text"))](Draft& d) -> Result<void> {
        const std::string_view paragraph = unicode::trim(text);
        if (paragraph.empty()) return fail(msg::kEmptyNote);
        if (!d.description.empty()) d.description += "\n\n";
        d.description += paragraph;
        return {};
      }, c.now);
      break;
    default:
      break;
  }
  return change_list(library, c, list_id, change);
}

}  // namespace

crdt::ActorId assistant_actor(std::string_view grant_id) {
  std::string text(kActorPrefix);
  text.append(grant_id);
  return crdt::ActorId(text.begin(), text.end());
}

std::string list_zone(const document::Document& doc, std::string_view fallback) {
  auto tasks = document::task_history(doc);
  const Task* newest = nullptr;
  if (tasks) {
    for (const Task& t : *tasks)
      if (!newest || t.created_at > newest->created_at) newest = &t;
  }
  return newest ? newest->draft.timezone : std::string(fallback);
}

json::Value tool_list() {
  json::Value tools = json::Value::array();
  for (const ToolRow& row : kTools) {
    json::Value t = json::Value::object();
    t["name"] = std::string(row.name);
    t["description"] = std::string(row.description);
    t["inputSchema"] = schema_of(row.arguments);
    json::Value hints = json::Value::object();
    hints["readOnlyHint"] = row.read_only;
    hints["destructiveHint"] = row.tool == Tool::delete_task;
    hints["openWorldHint"] = false;
    t["annotations"] = std::move(hints);
    tools.push_back(std::move(t));
  }
  json::Value out = json::Value::object();
  out["tools"] = std::move(tools);
  return out;
}

std::expected<json::Value, rpc::Error> call_tool(Library& library, const CallContext& context, std::string_view name,
                                                 const json::Value& arguments) {
  auto row = std::find_if(kTools.begin(), kTools.end(), [&](const ToolRow& r) { return r.name == name; });
  if (row == kTools.end()) return invalid(msg::kUnknownTool);
  auto args = read_arguments(*row, arguments);
  if (!args) return pass(std::move(args));
  auto done = run(*row, *args, library, context);
  if (!done) return error_result(done.error());
  return text_result(*done);
}

}  // namespace orvel::assistant
