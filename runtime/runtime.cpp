/*
 * Serves the requests made on a workspace file. The path is first resolved to one spelling, which
 * finds the hub shared by its callers; the op's name then picks a family, and that family's
 * handler reads the request and answers it. Workspace reads and changes run inside transactions.
 * Sync, feedback and account requests run on the shared executor while the caller waits, whereas
 * usage events are only queued. The hub keeps what outlasts a request, such as the supervisor and
 * the voice trigger, each changed under its own mutex.
 */
#include "runtime/runtime.h"

#include <map>
#include <span>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/fail.h"
#include "account/sharing.h"
#include "engine/command.h"
#include "engine/engine.h"
#include "flows/account_flows.h"
#include "net/executor.h"
#include "records/calendar.h"
#include "runtime/exchange.h"
#include "runtime/files.h"
#include "runtime/hub.h"
#include "runtime/messages.h"
#include "base/state.h"
#include "runtime/native_command.h"
#include "runtime/native_state.h"
#include "runtime/ops.h"
#include "runtime/reports.h"
#include "runtime/search_index.h"
#include "runtime/sync.h"
#include "tasks/task_ops.h"

namespace orvel::runtime {
namespace {

namespace fs = std::filesystem;
using workspace::Command;
using workspace::History;
using workspace::Workspace;

// The voice answer when there is nothing to say: voice is off, the trigger gave no entry, or it
// was just reset.
json::Value no_text() { return json::Value{{"text", nullptr}}; }

// ---- The background supervisor ----

Result<json::Value> start(const fs::path& path, const std::shared_ptr<Hub>& hub,
                                              std::int64_t now) {
  // Asked for first, so that a start without an executor fails before it changes the hub.
  if (auto executor = net::shared_executor(); !executor) return pass(executor);
  // Held until the function returns, so a concurrent stop cannot take the supervisor out before
  // the search index has been started too.
  std::lock_guard slot(hub->supervisor_mutex);
  // A second start keeps a supervisor that is still running, and its generation; one that has
  // finished is replaced.
  if (!hub->supervisor || hub->supervisor->finished()) {
    hub->active = true;
    // Each new supervisor gets its own number, and a stop moves the count on as well. From 4, a
    // start hands out 5, a stop makes it 6 and the next start hands out 7, so an earlier
    // supervisor's number no longer matches the hub's.
    std::uint64_t generation = ++hub->generation;
    hub->supervisor = start_supervisor(Site{path, hub}, generation);
  }
  auto state = native_state(path, now, {});
  // After the native state, which has read every list the index reads.
  start_search_index(Site{path, hub});
  return state;
}

Result<json::Value> stop(const fs::path& path, Hub& hub, std::int64_t now) {
  hub.active = false;
  ++hub.generation;
  std::optional<SupervisorTask> task;
  {
    std::lock_guard slot(hub.supervisor_mutex);
    // The task is taken out under the lock and aborted after it is released, so the mutex is not
    // held during the abort.
    task = std::exchange(hub.supervisor, std::nullopt);
  }
  if (task) task->abort();
  stop_search_index(hub);
  hub.signal();
  return native_state(path, now, {});
}

// ---- Network requests, run on the executor while the caller waits ----

Result<json::Value> sync(const fs::path& path, const std::shared_ptr<Hub>& hub) {
  auto executor = net::shared_executor();
  if (!executor) return pass(executor);
  // Only success or failure of the sync is used; what the page gets is the native state built
  // afterwards.
  auto synced = (*executor)->run([&] { return sync_all(Site{path, hub}); });
  if (!synced) return std::unexpected(std::string(kSyncUnfinished) + synced.error());
  // Takes the time afresh, since the sync may have lasted a while and reminders are planned from
  // this moment.
  return native_state(path, unix_now(), {});
}

Result<json::Value> feedback(const fs::path& path, const std::shared_ptr<Hub>& hub,
                                                 const json::Value& report, std::int64_t now) {
  // The report is checked and the workspace read on the caller's side; only the sending goes to
  // the executor. The lambda may refer to the locals because run() returns after it has finished.
  auto request = feedback_request(Site{path, hub}, report, now);
  if (!request) return pass(std::move(request));
  auto executor = net::shared_executor();
  if (!executor) return pass(executor);
  return (*executor)->run([&] { return send_feedback(*request, report); });
}

using ReadAccount = Result<flows::AccountCommand>;

Result<json::Value> usage_event(const fs::path& path, const std::shared_ptr<Hub>& hub,
                                                    const ReadAccount& command, std::int64_t now) {
  auto prepared = transaction(path, now, [&](Workspace& w) { return flows::usage_command_request(w, command); });
  if (!prepared) return pass(std::move(prepared));
  // A reply at this point means the command was settled without a request, so there is nothing to
  // queue.
  if (prepared->reply) return json::Value{{"queued", false}};
  std::string url = std::string(sharing::origin_text(prepared->environment)) + prepared->path;
  // True says only that a send was started. It is false when every slot is taken or there is no
  // executor.
  return json::Value{{"queued", queue_usage(Site{path, hub}, *prepared, url)}};
}

Result<json::Value> account_op(const fs::path& path, const std::shared_ptr<Hub>& hub,
                                                   const ReadAccount& command, std::string_view op, std::int64_t now) {
  std::optional<account::AccountRequest> prepared;
  // A connection is prepared only once no sync runs (account_command).
  if (op != "account_connect") {
    // Every other op is prepared here, on the caller's side, and an op that already has its reply
    // returns without needing the executor. For a connection `prepared` stays empty.
    auto made = transaction(path, now, [&](Workspace& w) { return flows::prepare_account_command(w, command, now); });
    if (!made) return pass(std::move(made));
    if (made->reply) return std::move(*made->reply);
    prepared = std::move(*made);
  }
  auto executor = net::shared_executor();
  if (!executor) return pass(executor);
  return (*executor)->run([&] { return account_command(Site{path, hub}, now, command, op, std::move(prepared)); });
}

// ---- Voice ----

Result<json::Value> transcript(Hub& hub, const NativeCommand::VoiceTranscript& request) {
  // The time zone is only checked here, and an unknown one is refused before the trigger hears the
  // text.
  if (request.timezone && !calendar::timezone(*request.timezone)) return fail(workspace::kUnknownZone);
  // Held while the trigger works, so a reset cannot replace it halfway through.
  std::lock_guard slot(hub.voice_mutex);
  if (!hub.voice) return no_text();
  auto entry = hub.voice->accept(request.text, request.elapsed_ms);
  if (!entry) return pass(std::move(entry));
  // Three outcomes are kept apart: an error is passed on, no entry yet answers a null text, and an
  // entry answers its text.
  if (!*entry) return no_text();
  return json::Value{{"text", std::move(**entry)}};
}

Result<json::Value> reset_voice(const fs::path& path, Hub& hub, std::int64_t now) {
  auto settings = transaction(path, now, [](Workspace& w) -> Result<VoiceSettings> {
    return w.voice;
  });
  if (!settings) return pass(std::move(settings));
  // The new trigger is made before the lock is taken, so settings it cannot be made from return an
  // error and leave the old trigger in place. With voice disabled it stays empty, and storing it
  // turns transcripts off.
  std::optional<VoiceTrigger> trigger;
  if (settings->enabled) {
    auto made = VoiceTrigger::create(settings->trigger);
    if (!made) return pass(std::move(made));
    trigger = std::move(*made);
  }
  std::lock_guard slot(hub.voice_mutex);
  hub.voice = std::move(trigger);
  return no_text();
}

// ---- Native requests ----

Result<json::Value> serve(const fs::path& path, const std::shared_ptr<Hub>& hub,
                                              NativeCommand command, std::int64_t now) {
  using C = NativeCommand;
  return std::visit(
      [&](auto& op) -> Result<json::Value> {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, C::RuntimeStart>) {
          return start(path, hub, now);
        } else if constexpr (std::is_same_v<Op, C::RuntimeStop>) {
          return stop(path, *hub, now);
        } else if constexpr (std::is_same_v<Op, C::NativeState>) {
          return native_state(path, now, op.exclusions, op.cursor ? &*op.cursor : nullptr);
        } else if constexpr (std::is_same_v<Op, C::WaitChange>) {
          return wait_change(path, *hub, op.after_revision, op.timeout_ms, op.cursor ? &*op.cursor : nullptr);
        } else if constexpr (std::is_same_v<Op, C::Sync>) {
          return sync(path, hub);
        } else if constexpr (std::is_same_v<Op, C::Feedback>) {
          return feedback(path, hub, op.report, now);
        } else if constexpr (std::is_same_v<Op, C::Notification>) {
          auto done = transact(path, now, [&](Workspace& w) -> Result<bool> {
            if (auto ok = apply_notification(w, op.list_id, op.reminder, now, op.action); !ok)
              return pass(std::move(ok));
            // The step asks for no save by its own result; apply_notification ends with
            // workspace::changed when it succeeds.
            return false;
          });
          if (!done) return pass(std::move(done));
          // A second transaction, so the reminders in the answer are planned from the tasks as the
          // notification left them.
          return native_state(path, now, {});
        } else if constexpr (std::is_same_v<Op, C::VoiceTranscript>) {
          return transcript(*hub, op);
        } else {
          // Takes whatever alternative is left, which is the voice reset. A new native op needs
          // its own branch above, or it would end up here.
          return reset_voice(path, *hub, now);
        }
      },
      command.op);
}

// ---- Workspace commands ----

bool changes_tasks(const History& entry) {
  return std::holds_alternative<History::Tasks>(entry.shape) || std::holds_alternative<History::Move>(entry.shape);
}

// Whether the command may change tasks that carry reminder grants.
bool may_change_tasks(const Command& command, const Workspace& w) {
  return std::visit(
      [&](const auto& op) {
        using Op = std::decay_t<decltype(op)>;
        // Undo and redo name no tasks, so the entry they would apply next decides; with an empty
        // stack nothing can change.
        if constexpr (std::is_same_v<Op, Command::Undo>) return !w.undo.empty() && changes_tasks(w.undo.back());
        if constexpr (std::is_same_v<Op, Command::Redo>) return !w.redo.empty() && changes_tasks(w.redo.back());
        // A command that changes tasks must be listed here. Otherwise apply_command keeps no
        // earlier tasks for it, and the grants are not compared with the change.
        return std::is_same_v<Op, Command::PublishDraft> || std::is_same_v<Op, Command::UpdateTask> ||
               std::is_same_v<Op, Command::SetTaskStatus> || std::is_same_v<Op, Command::DeleteTasks> ||
               std::is_same_v<Op, Command::MoveTasks> || std::is_same_v<Op, Command::SetRecurrence> ||
               std::is_same_v<Op, Command::SetReminder> || std::is_same_v<Op, Command::SetAlarm> ||
               std::is_same_v<Op, Command::Entry>;
      },
      command.op);
}

using ReadCommand = std::pair<Command, std::optional<workspace::SnapshotCursor>>;

// One workspace command inside its transaction.
Result<json::Value> apply_command(Workspace& w, ReadCommand& read, std::int64_t now) {
  auto& [command, cursor] = read;
  // The tasks as they were before the command, by list id. The shared pointers keep the old
  // vectors alive while the command replaces the lists' own.
  std::map<std::string, std::shared_ptr<const std::vector<Task>>> before;
  if (may_change_tasks(command, w)) {
    // An entry changes the tasks of its one list only, so the others'
    // grants need not be read.
    std::optional<std::string> only;
    if (const auto* entry = std::get_if<Command::Entry>(&command.op))
      only = workspace::entry_target(w, *entry);
    for (const workspace::List& list : w.lists) {
      // Lists without grants have nothing to invalidate, so their tasks are not read. When `only`
      // is empty, every list with grants is read.
      if (list.native_grants.empty() || (only && list.id != *only)) continue;
      auto tasks = list.tasks();
      // Fails before the command is applied, so no change is made whose grants could not be
      // checked.
      if (!tasks) return pass(std::move(tasks));
      before.emplace(list.id, std::move(*tasks));
    }
  }
  // The command is moved from, so a ReadCommand can be applied only once.
  auto answer = workspace::apply_since(w, std::move(command), now, cursor ? &*cursor : nullptr);
  if (!answer) return answer;
  for (workspace::List& list : w.lists) {
    // Looked up by id, because the command may have added, removed or reordered lists; a list not
    // recorded before is passed over.
    auto found = before.find(list.id);
    if (found == before.end()) continue;
    if (auto ok = list.invalidate_grants(*found->second); !ok) return pass(std::move(ok));
  }
  return answer;
}

Result<json::Value> workspace_command(const fs::path& path, const json::Value& request,
                                                          const account::JsonSource& source, std::int64_t now) {
  // Read before the transaction, so a malformed command never opens one.
  auto read = Command::read(request, source);
  if (!read) return pass(std::move(read));
  return transaction(path, now, [&](Workspace& w) { return apply_command(w, *read, now); });
}

// ---- The dispatch ----

// One request, parsed once, on its way to its family's reader.
struct Request {
  // A view into `value`; the request owns none of its parts and must not outlive the parsed JSON.
  std::string_view op;  // empty when there is none
  const json::Value& value;
  const account::JsonSource& source;
};

using Answer = Result<json::Value>;
using Handler = Answer (*)(const fs::path&, const std::shared_ptr<Hub>&, const Request&, std::int64_t);

// By family, in the order of `Family`.
constexpr Handler kHandlers[] = {
    [](const fs::path& path, const std::shared_ptr<Hub>& hub, const Request& r, std::int64_t now) -> Answer {
      auto command = NativeCommand::read(r.value, r.source);
      // The reader's own error is dropped for the general one.
      if (!command) return fail(workspace::kInvalidCommand);
      return serve(path, hub, std::move(*command), now);
    },
    [](const fs::path& path, const std::shared_ptr<Hub>&, const Request& r, std::int64_t now) -> Answer {
      return workspace_command(path, r.value, r.source, now);
    },
    [](const fs::path& path, const std::shared_ptr<Hub>& hub, const Request& r, std::int64_t now) -> Answer {
      // Passed on unchecked: a command that could not be read travels as its error, and the
      // account flows decide on the answer.
      auto command = flows::AccountCommand::read(r.value, r.source);
      // Usage events are queued, not sent while the caller waits.
      if (r.op == "usage_event") return usage_event(path, hub, command, now);
      return account_op(path, hub, command, r.op, now);
    },
    [](const fs::path& path, const std::shared_ptr<Hub>&, const Request& r, std::int64_t now) -> Answer {
      return transfer_op(path, r.value, r.op, now);
    },
};
// Catches a family without a handler, but not two handlers in the wrong order.
static_assert(std::size(kHandlers) == static_cast<std::size_t>(Family::transfer) + 1);

}  // namespace

Result<fs::path> resolve(const fs::path& file) {
  fs::path folder = file.parent_path();
  // A bare name such as "lists.json" has no parent path and means the current folder.
  if (folder.empty()) folder = ".";
  // The one rule of the program's private folders, as the single-instance
  // claim applies it: the folder itself is no link. Links further up are
  // resolved, so every spelling of the path meets in one hub.
  if (auto checked = state::private_directory(folder.string()); !checked)
    return pass(std::move(checked));
  std::error_code error;
  fs::path canonical = fs::canonical(folder, error);
  if (error) return fail(kFolderUnresolved);
  fs::path name = file.filename();
  // Refuses paths that end in a folder: "data/" has an empty file name, and "data/.." has "..".
  if (name.empty() || name == "." || name == "..") return fail(kNotAFile);
  // Only the folder is resolved, so the file itself need not exist yet.
  return canonical / name;
}

namespace {

// A request's op (empty when it has none) and its family; an op no family
// knows is the workspace reader's to refuse.
std::pair<std::string_view, Family> op_of(const json::Value& value) {
  // Points into `value`, which must outlive the returned pair.
  std::string_view op;
  if (auto tag = value.is_object() ? value.find("op") : value.end(); tag != value.end() && tag->is_string())
    op = tag->get_ref<const std::string&>();
  // An unlisted "account_x" still goes to the account family by its prefix, while an unlisted "x"
  // goes to the workspace.
  return {op, family_of(op).value_or(Family::workspace)};
}

Answer dispatch(const fs::path& path, const std::shared_ptr<Hub>& found, const json::Value& value,
                const account::JsonSource& source, bool marked, std::int64_t now) {
  auto [op, family] = op_of(value);
  // A marked request is accepted for workspace commands only.
  if (marked && family != Family::workspace) return fail(workspace::kInvalidCommand);
  // The family's number is the index, so the enum and the table must keep the same order.
  return kHandlers[static_cast<std::size_t>(family)](path, found, Request{op, value, source}, now);
}

}  // namespace

Result<json::Value> execute(const fs::path& file, std::string_view request,
                                                std::int64_t now) {
  // Checked first, so an oversized request costs no parsing and no look at the file system.
  if (request.size() > workspace::kMaxRequestBytes) return fail(workspace::kRequestTooLarge);
  auto path = resolve(file);
  if (!path) return pass(std::move(path));
  auto found = hub(*path);
  if (!found) return pass(std::move(found));
  auto parsed = workspace::parse_request(request);
  if (!parsed) return fail(workspace::kInvalidCommand);
  return dispatch(*path, *found, parsed->value, parsed->source, parsed->marked, now);
}

Result<std::vector<json::Value>> execute_together(const fs::path& file, std::span<const std::string> requests,
                                                  std::int64_t now) {
  for (const std::string& request : requests)
    if (request.size() > workspace::kMaxRequestBytes) return fail(workspace::kRequestTooLarge);
  auto path = resolve(file);
  if (!path) return pass(std::move(path));
  auto found = hub(*path);
  if (!found) return pass(std::move(found));
  std::vector<ReadCommand> commands;
  // Every request is read before the transaction opens. If the third of three is malformed, the
  // first two are not applied either.
  for (const std::string& request : requests) {
    auto parsed = workspace::parse_request(request);
    if (!parsed) return fail(workspace::kInvalidCommand);
    // Only workspace commands can share one transaction; the other families open their own or use
    // the network.
    if (op_of(parsed->value).second != Family::workspace) return fail(workspace::kInvalidCommand);
    auto read = Command::read(parsed->value, parsed->source);
    if (!read) return pass(std::move(read));
    commands.push_back(std::move(*read));
  }
  return transaction(*path, now, [&](Workspace& w) -> Result<std::vector<json::Value>> {
    std::vector<json::Value> answers;
    for (ReadCommand& command : commands) {
      auto answer = apply_command(w, command, now);
      // The first failure ends the transaction with its error, and the answers gathered so far are
      // dropped. On success they stand in the order of the requests.
      if (!answer) return pass(std::move(answer));
      answers.push_back(std::move(*answer));
    }
    return answers;
  });
}

Result<json::Value> execute_parsed(const fs::path& file, const json::Value& request, std::int64_t now) {
  auto path = resolve(file);
  if (!path) return pass(std::move(path));
  auto found = hub(*path);
  if (!found) return pass(std::move(found));
  // The request comes without its text, so the readers get a default source and it counts as
  // unmarked.
  return dispatch(*path, *found, request, account::JsonSource(), false, now);
}

}  // namespace orvel::runtime
