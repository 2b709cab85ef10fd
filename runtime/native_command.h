// The nine native requests of the desktop, read from one JSON object tagged
// by "op" (anywhere in the object). Ops without fields ignore every other
// key; the others refuse unknown, missing, repeated and mistyped keys. A
// text that is not a native request is simply none, and the runtime answers
// it as an invalid command, so the reader has no sentences of its own. The
// names are those of runtime/ops.h, in the order of `Op`.
#ifndef ORVEL_RUNTIME_NATIVE_COMMAND_H_
#define ORVEL_RUNTIME_NATIVE_COMMAND_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "account/json_source.h"
#include "records/json.h"
#include "records/records.h"
#include "runtime/native_state.h"
#include "workspace/records.h"

namespace orvel::runtime {

struct NativeCommand {
  struct RuntimeStart {};
  struct RuntimeStop {};
  // "cursor": the snapshot the caller holds; the state then carries the
  // patch since it. One that cannot be read counts as absent.
  struct NativeState {
    std::vector<NotificationExclusion> exclusions;
    std::optional<workspace::SnapshotCursor> cursor;
  };
  struct WaitChange {
    std::uint64_t after_revision = 0;
    std::uint64_t timeout_ms = 0;
    std::optional<workspace::SnapshotCursor> cursor;
  };
  struct Sync {};
  struct Feedback {
    json::Value report;
  };
  struct Notification {
    std::string list_id;
    Reminder reminder;
    NotificationAction action = NotificationAction::delivered;
  };
  struct VoiceTranscript {
    std::string text;
    std::uint64_t elapsed_ms = 0;
    std::optional<std::string> timezone;
  };
  struct VoiceReset {};

  using Op = std::variant<RuntimeStart, RuntimeStop, NativeState, WaitChange, Sync, Feedback, Notification,
                          VoiceTranscript, VoiceReset>;
  Op op;

  static std::optional<NativeCommand> parse(std::string_view text);
  // The same reading of a request already parsed; a key repeated anywhere in
  // it makes it none, as the strict reader refuses it.
  static std::optional<NativeCommand> read(const json::Value& value, const account::JsonSource& source);
};

}  // namespace orvel::runtime

#endif  // ORVEL_RUNTIME_NATIVE_COMMAND_H_
