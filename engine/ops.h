// Inside the engine: how an op body ends, and the bodies that live outside
// the frame (drafts, task batches, quick entry, search).
#ifndef ORVEL_ENGINE_OPS_H_
#define ORVEL_ENGINE_OPS_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/fail.h"
#include "records/json.h"
#include "engine/command.h"
#include "workspace/workspace.h"

namespace orvel::workspace::ops {

// How an op ends when it did not fail: the revision step and the snapshot,
// the snapshot alone, or an answer of the op's own (no snapshot, no step).
enum class Ending { common, unchanged, answered };
using Outcome = Result<Ending>;

// Each body gets the time and, for Ending::answered, fills `answer`.
Outcome run(Workspace& w, Command::SaveDraft& c, std::int64_t now, json::Value& answer);
Outcome run(Workspace& w, Command::DiscardDraft& c, std::int64_t now, json::Value& answer);
Outcome run(Workspace& w, Command::PublishDraft& c, std::int64_t now, json::Value& answer);

Outcome run(Workspace& w, Command::UpdateTask& c, std::int64_t now, json::Value& answer);
Outcome run(Workspace& w, Command::SetTaskStatus& c, std::int64_t now, json::Value& answer);
Outcome run(Workspace& w, Command::SetPinned& c, std::int64_t now, json::Value& answer);
Outcome run(Workspace& w, Command::DeleteTasks& c, std::int64_t now, json::Value& answer);
Outcome run(Workspace& w, Command::SetRecurrence& c, std::int64_t now, json::Value& answer);
Outcome run(Workspace& w, Command::SetReminder& c, std::int64_t now, json::Value& answer);
Outcome run(Workspace& w, Command::SetAlarm& c, std::int64_t now, json::Value& answer);
Outcome run(Workspace& w, Command::MoveTasks& c, std::int64_t now, json::Value& answer);
Outcome run(Workspace& w, Command::ReorderTasks& c, std::int64_t now, json::Value& answer);
Outcome run(Workspace& w, Command::ArchiveTasks& c, std::int64_t now, json::Value& answer);

Outcome run(Workspace& w, Command::Parse& c, std::int64_t now, json::Value& answer);
Outcome run(Workspace& w, Command::Entry& c, std::int64_t now, json::Value& answer);

Outcome run(Workspace& w, Command::Search& c, std::int64_t now, json::Value& answer);

}  // namespace orvel::workspace::ops

#endif  // ORVEL_ENGINE_OPS_H_
