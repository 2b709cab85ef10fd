// The page's "transfer_export", "transfer_preview" and "transfer_import":
// lists out as a file's text, and a file's text previewed or imported, each
// in one transaction of the workspace's hub.
#ifndef ORVEL_RUNTIME_FILES_H_
#define ORVEL_RUNTIME_FILES_H_

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/json.h"
#include "base/fail.h"

namespace orvel::runtime {

// "transfer_export" {"format": "ics" | "csv" | "json", "list_id"?} answers
// {"extension", "lists", "tasks", "text"}; "transfer_preview" and
// "transfer_import" {"text"} answer the preview ({"lists", "notes",
// "tasks"}), the import's once it is made.
Result<json::Value> transfer_op(const std::filesystem::path& path, const json::Value& request,
                                                    std::string_view op, std::int64_t now);

}  // namespace orvel::runtime

#endif  // ORVEL_RUNTIME_FILES_H_
