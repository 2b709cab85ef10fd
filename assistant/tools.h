// The tools an assistant calls, each on the lists of the one account its
// token is for. Reading tools look at the server's copies; a changing tool
// makes one change of one list through the task operations, under the
// assistant's own actor, so the app's rules hold and the change merges with
// whatever devices did meanwhile.
#ifndef ORVEL_ASSISTANT_TOOLS_H_
#define ORVEL_ASSISTANT_TOOLS_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/rpc.h"
#include "crdt/types.h"
#include "list/list_document.h"
#include "records/json.h"
#include "base/fail.h"

namespace orvel::assistant {

// How many times a change is made again on a fresh copy when a device's
// sync replaced the list under it.
inline constexpr int kChangeAttempts = 3;

// The account's lists as the server keeps them.
class Library {
 public:
  virtual ~Library() = default;
  // Every list the account may read and change, as stored now.
  virtual Result<std::vector<document::Document>> lists() = 0;
  // Stores `changed` for `list_id` when the stored copy still has the heads
  // `base` (and tells the account's devices); false when it moved on, and
  // nothing is stored. Merging the change into a newer copy instead is not
  // allowed: two changes under one actor from one base would collide.
  virtual Result<bool> replace(std::string_view list_id, const std::vector<std::string>& base,
                                                   const document::Document& changed) = 0;
};

// What the endpoint knows of the call besides its arguments.
struct CallContext {
  // The grant of the token: the assistant's actor is made from it.
  std::string grant_id;
  std::int64_t now = 0;
  // For a list none of whose tasks names a zone.
  std::string default_zone = "UTC";
};

// "orvel/assistant/v1/" and the grant id.
crdt::ActorId assistant_actor(std::string_view grant_id);

// The zone quick entry reads a list's times in: that of its newest task,
// else the default.
std::string list_zone(const document::Document& doc, std::string_view fallback);

// The result of tools/list: every tool with a JSON Schema of its input.
json::Value tool_list();

// tools/call. A call the protocol refuses (unknown tool, arguments that do
// not fit the schema) is an error; a tool that ran but could not do what
// was asked answers a result with "isError" and the sentence.
std::expected<json::Value, rpc::Error> call_tool(Library& library, const CallContext& context, std::string_view name,
                                                 const json::Value& arguments);

}  // namespace orvel::assistant

#endif  // ORVEL_ASSISTANT_TOOLS_H_
