/*
 * Checks the request's strings and op before taking any lock, so a malformed request never reaches
 * the workspace, then does the work as one transaction step. An export writes the lists out and
 * counts them; a preview or import parses the text inside the step, since it needs the workspace's
 * time zone. A failing step saves nothing.
 */
#include "runtime/files.h"

#include "base/fail.h"
#include "runtime/hub.h"
#include "engine/command.h"
#include "transfer/transfer.h"

namespace orvel::runtime {
namespace {

// The pointer reaches into `request` and is good only as long as the request is; null means absent
// or not a string.
const std::string* string_member(const json::Value& request, std::string_view key) {
  auto found = request.find(key);
  return found != request.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace

Result<json::Value> transfer_op(const std::filesystem::path& path, const json::Value& request,
                                                    std::string_view op, std::int64_t now) {
  if (op == "transfer_export") {
    const std::string* extension = string_member(request, "format");
    if (!extension) return fail(workspace::kInvalidCommand);
    auto format = transfer::format_of("lists." + *extension);
    if (!format) return pass(std::move(format));
    std::optional<std::string> list_id;
    // A `list_id` that is present but null or a number is refused; taking it as absent would
    // export every list.
    if (request.contains("list_id")) {
      const std::string* id = string_member(request, "list_id");
      if (!id) return fail(workspace::kInvalidCommand);
      list_id = *id;
    }
    return transaction(path, now, [&](workspace::Workspace& w) -> Result<json::Value> {
      auto text = transfer::export_lists(w, *format, list_id);
      if (!text) return pass(std::move(text));
      std::size_t lists = 0, tasks = 0;
      // With lists of 4, 2 and 5 tasks, the second one's id answers 1 list and 2 tasks, and no id
      // answers 3 and 11.
      for (const auto& list : w.lists) {
        if (list_id && list.id != *list_id) continue;
        auto held = list.tasks();
        if (!held) return pass(std::move(held));
        ++lists;
        tasks += (*held)->size();
      }
      return json::Value{{"extension", *extension}, {"lists", lists}, {"tasks", tasks}, {"text", std::move(*text)}};
    });
  }
  const std::string* text = string_member(request, "text");
  if (!text || (op != "transfer_preview" && op != "transfer_import")) return fail(workspace::kInvalidCommand);
  return transaction(path, now, [&](workspace::Workspace& w) -> Result<json::Value> {
    auto incoming = transfer::read_file(*text, now, w.timezone);
    if (!incoming) return pass(std::move(incoming));
    auto preview = op == "transfer_import" ? transfer::apply(w, *incoming, now) : transfer::preview(w, *incoming);
    if (!preview) return pass(std::move(preview));
    return preview->to_value();
  });
}

}  // namespace orvel::runtime
