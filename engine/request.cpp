/*
 * Turns request text into a command and an optional cursor, runs them through apply_since on a
 * scratch workspace, and commits by a move.
 */
#include "engine/request.h"

#include "engine/engine.h"
#include "base/fail.h"

namespace orvel::workspace {

Result<json::Value> execute(Workspace& held, std::string_view request, std::int64_t now) {
  auto read = Command::parse_with_cursor(request);
  if (!read) return pass(std::move(read));
  auto& [command, cursor] = *read;
  Workspace copy = held;
  // The cursor pointer reaches into `read`, which outlives the call; null means the request had
  // none.
  auto answer = apply_since(copy, std::move(command), now, cursor ? &*cursor : nullptr);
  if (!answer) return answer;
  held = std::move(copy);
  return answer;
}

}  // namespace orvel::workspace
