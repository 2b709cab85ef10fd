#include "engine/request.h"

#include "engine/engine.h"

namespace orvel::workspace {

std::expected<json::Value, std::string> execute(Workspace& held, std::string_view request, std::int64_t now) {
  auto read = Command::parse_with_cursor(request);
  if (!read) return std::unexpected(std::move(read.error()));
  auto& [command, cursor] = *read;
  Workspace copy = held;
  auto answer = apply_since(copy, std::move(command), now, cursor ? &*cursor : nullptr);
  if (!answer) return answer;
  held = std::move(copy);
  return answer;
}

}  // namespace orvel::workspace
