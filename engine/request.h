// One workspace request end to end, as the runtime's transaction runs it:
// read the text, apply the command to a copy, keep the copy only when the
// command succeeded.
#ifndef ORVEL_ENGINE_REQUEST_H_
#define ORVEL_ENGINE_REQUEST_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "records/json.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::workspace {

// The answer, or the sentence; on failure `held` is untouched. The caller
// saves when the revision moved or `needs_save` is set.
Result<json::Value> execute(Workspace& held, std::string_view request, std::int64_t now);

}  // namespace orvel::workspace

#endif  // ORVEL_ENGINE_REQUEST_H_
