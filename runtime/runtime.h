// The client's single entry point. Every native caller (the desktop worker,
// its change listener, the headless entry, the developer tool) hands it the
// workspace file's path, one JSON request (the headless entry: a few, run
// together) and the current time, and gets a JSON answer or one finished
// sentence, synchronously on its own thread.
//
// A request is parsed once and goes by its "op" to one family, as the op
// table says (ops.h): the nine native requests ("runtime_start",
// "runtime_stop", "native_state", "wait_change", "sync", "feedback",
// "notification", "voice_transcript", "voice_reset"), the account and
// assistant ops ("account_…", "mcp_…", and "usage_event"), a file's export,
// preview or import ("transfer_…", files.h), and the workspace commands of
// the page, which also refuse what no family knows: "The app sent an
// invalid command.". Every change runs in one transaction of the
// workspace's hub under the cross-process lock file (hub.h).
#ifndef ORVEL_RUNTIME_RUNTIME_H_
#define ORVEL_RUNTIME_RUNTIME_H_

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"
#include "base/fail.h"

namespace orvel::runtime {

// `now` is Unix seconds, UTC. "wait_change" may block for its timeout (at
// most 25 seconds). Never call from inside a transaction step.
Result<json::Value> execute(const std::filesystem::path& workspace, std::string_view request,
                                                std::int64_t now);
// The same for a request its caller holds parsed already, as the strict
// reader leaves it: no key twice, nested at most one level less than the
// reader allows and of at most the request size once written out. The
// desktop worker's requests are: the bridge read the page's ones so, inside
// a message of that size, and the worker adds only its own fields.
Result<json::Value> execute_parsed(const std::filesystem::path& workspace, const json::Value& request,
                                   std::int64_t now);
// Workspace commands, read as `execute` reads each, run in order in one
// transaction: one load and at most one save for the lot. The answers are
// in the order of the requests. The first failure is the answer, and then
// none of the commands is kept. A request of another family is refused as
// the workspace reader refuses an unknown op.
Result<std::vector<json::Value>> execute_together(const std::filesystem::path& workspace,
                                                  std::span<const std::string> requests, std::int64_t now);

// The path the hub is kept under: the folder (created when missing, mode
// 0700) made absolute with links resolved and required to be private (owned
// by this user, no group or other write), joined with the file name as given.
Result<std::filesystem::path> resolve(const std::filesystem::path& workspace);

}  // namespace orvel::runtime

#endif  // ORVEL_RUNTIME_RUNTIME_H_
