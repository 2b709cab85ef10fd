// The page's workspace commands by name, in the order of `Command::Op`. A
// command whose answer is the snapshot patch since the sender's cursor is
// marked, so the page knows to send its cursor with it. Header-only: the
// bridge's check and the page's build read the names without the engine.
#ifndef ORVEL_ENGINE_COMMAND_OPS_H_
#define ORVEL_ENGINE_COMMAND_OPS_H_

#include <array>
#include <string_view>

namespace orvel::workspace {

struct CommandOp {
  std::string_view name;
  bool patch = false;
};

inline constexpr std::array<CommandOp, 27> kCommandOps = {{
    {"snapshot", false},       // sent with its own cursor where one is wanted
    {"search", false},
    {"create_list", true},
    {"update_list", true},
    {"delete_list", true},
    {"undo_list_deletion", true},
    {"reorder_lists", true},
    {"set_environment", true},
    {"save_draft", true},
    {"discard_draft", true},
    {"publish_draft", true},
    {"update_task", true},
    {"set_task_status", true},
    {"set_pinned", true},
    {"delete_tasks", true},
    {"move_tasks", true},
    {"reorder_tasks", true},
    {"archive_tasks", true},
    {"set_recurrence", true},
    {"set_reminder", true},
    {"set_alarm", true},
    {"undo", true},
    {"redo", true},
    {"preferences", true},
    {"parse", false},
    {"timezone", true},
    {"entry", true},
}};

}  // namespace orvel::workspace

#endif  // ORVEL_ENGINE_COMMAND_OPS_H_
