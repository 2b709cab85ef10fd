// The page's requests the worker answers itself, and the workspace and
// account operations it passes on to the runtime.
#include "worker/worker.h"

#include <glib.h>

#include <algorithm>

#include "base/id.h"
#include "desktop/bridge.h"
#include "desktop/locale.h"
#include "base/fail.h"
#include "runtime/ops.h"
#include "worker/fields.h"
#include "worker/messages.h"
#include "base/state.h"

namespace orvel::worker {

namespace {
using Answer = Result<json::Value>;

}  // namespace

// Returns the path written. The stem and extension are tried as they are first and then with a
// counter: "Orvel lists.txt", then "Orvel lists (2).txt", up to (999). When every name is taken or
// a write fails, the caller gets export_unsaved.
Result<std::filesystem::path> save_download(std::string_view stem, std::string_view extension,
                                                                std::string_view text) {
  // GLib gives null when no download folder is configured; the home folder then takes its place.
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path folder = downloads ? downloads : g_get_home_dir();
  std::error_code error;
  // The error is not looked at here: when the folder can't be made, it is the write below that
  // decides the outcome.
  std::filesystem::create_directories(folder, error);
  // A new name each time: an earlier export is never overwritten.
  for (int n = 1; n < 1000; ++n) {
    // The first try has no number, so the counter is first seen as (2).
    std::string name = std::string(stem) + (n > 1 ? " (" + std::to_string(n) + ")" : "") + "." + std::string(extension);
    std::filesystem::path file = folder / name;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as a
    // taken name.
    if (std::filesystem::exists(std::filesystem::symlink_status(file))) continue;
    // A failed write ends the search, since the next name would go into the same folder.
    if (!state::write_private(file.string(), text)) break;
    return file;
  }
  return fail(messages::export_unsaved);
}

namespace {

// Fixed values apart from the locale tag and the update state, which are read at each call. "scan"
// must agree with the "scan" row of the op table, which refuses the request.
Result<json::Value> host_info(const Updates& updates) {
  return json::Value{{"platform", "linux"},
                     {"locale", std::string(locale::current().tag)},
                     {"capabilities",
                      {{"dictation", true},
                       {"alwaysListening", true},
                       {"scan", false},
                       {"share", true},
                       {"notifications", true},
                       {"shakeUndo", false},
                       {"desktopUpdates", true}}},
                     {"updates", updates.snapshot()}};
}

Result<json::Value> open_url(const json::Value& command, const Host& host) {
  const json::Value& url = member(command, "url");
  // The type is tested before get_ref, which throws on a value that is not a string.
  if (!url.is_string()) return fail(messages::link_missing);
  auto checked = boundary::external_url(url.get_ref<const std::string&>());
  // A refused link keeps the check's own error, while a failed launch below is reported as
  // browser_failed.
  if (!checked) return pass(std::move(checked));
  // The browser gets the address as the check gives it back, not the text the page sent.
  if (auto r = host.open_url(checked->href()); !r) return fail(messages::browser_failed);
  return json::Value{{"opened", true}};
}

// The runtime's export of the lists, saved in the Downloads folder.
Result<json::Value> save_export(Result<json::Value> answer) {
  // A runtime failure goes back to the page unchanged, and nothing is written.
  if (!answer) return answer;
  const json::Value& text = member(*answer, "text");
  const json::Value& extension = member(*answer, "extension");
  if (!text.is_string() || !extension.is_string()) return fail(messages::export_unsaved);
  auto file = save_download("Orvel lists", extension.get_ref<const std::string&>(), text.get_ref<const std::string&>());
  if (!file) return pass(std::move(file));
  // The page gets the file's path and the runtime's "lists" and "tasks" values; the exported text
  // itself is not sent back.
  return json::Value{{"file", file->string()}, {"lists", member(*answer, "lists")}, {"tasks", member(*answer, "tasks")}};
}

}  // namespace

// ---- Page operations ----

Result<json::Value> Worker::command(const RequestSource& source, const json::Value& command) {
  // Holds references to the arguments of command(), so a Call must not outlive that call. op()
  // needs "op" to be a string, which command() tests before it builds one.
  struct Call {
    const RequestSource& source;
    const json::Value& command;
    const std::string& op() const { return member(command, "op").get_ref<const std::string&>(); }
  };
  using Handler = Answer (*)(Worker&, const Call&);
  // Ops not in the table go to the runtime when they are workspace or account ops.
  static constexpr auto pass_on = [](Worker& w, const Call& c) -> Answer {
    // The "sync" row comes through here too when it has no cursor object, so that op also has to
    // pass workspace_op to reach the runtime.
    if (!boundary::workspace_op(c.op())) return fail(messages::unsupported);
    return w.forward(c.command);
  };
  // Shared by the five "updates_" rows. The whole command goes along, so its op is still there to
  // tell them apart, and voice_.busy() is read at the moment of the request.
  static constexpr auto update = [](Worker& w, const Call& c) { return w.updates_.serve(c.command, w.voice_.busy(), w); };
  // The handlers capture nothing, which lets them become plain function pointers in a constant
  // table. What they need comes through the Worker and the Call.
  static constexpr std::pair<std::string_view, Handler> ops[] = {
      {"host_info", [](Worker& w, const Call&) { return host_info(w.updates_); }},
      {"host_ready", [](Worker& w, const Call& c) { return w.host_ready(c.source); }},
      {"snapshot",
       [](Worker& w, const Call& c) {
         // A window that is not yet ready gets the host's whole_first_answer as the limit; from
         // then on SIZE_MAX stands for no limit.
         const bool first = !w.pages_.ready(c.source.surface);
         return w.link_.cache().page_snapshot(c.command, w, first ? w.host_.whole_first_answer : SIZE_MAX);
       }},
      {"scan", [](Worker&, const Call&) -> Answer { return fail(messages::no_scan); }},
      {"motion", [](Worker&, const Call&) -> Answer { return json::Value{{"enabled", false}, {"supported", false}}; }},
      {"open_url", [](Worker& w, const Call& c) { return open_url(c.command, w.host_); }},
      {"transfer_export", [](Worker& w, const Call& c) { return save_export(w.run(c.command)); }},
      {"notifications", [](Worker& w, const Call& c) { return w.desk_.switch_notifications(c.command, w); }},
      {"background", [](Worker& w, const Call& c) { return w.background_.choose(c.command, w); }},
      {"background_closed", [](Worker& w, const Call&) { return w.background_.closed(w.host_.post_notification, w); }},
      {"appearance", [](Worker& w, const Call& c) { return w.appearance_.choose(c.command, w); }},
      // Without a cursor object, "sync" is the runtime's own.
      {"sync",
       [](Worker& w, const Call& c) -> Answer {
         const json::Value& cursor = member(c.command, "cursor");
         if (!cursor.is_object()) return pass_on(w, c);
         // Two runs, in this order: the synced state is taken into the worker first, then a
         // snapshot is asked for against the page's own cursor. A failure at either step ends the
         // request with that error.
         auto state = w.run(json::Value{{"op", "sync"}});
         if (!state) return state;
         if (auto r = w.accept_native(std::move(*state)); !r) return pass(std::move(r));
         return w.run(json::Value{{"op", "snapshot"}, {"cursor", cursor}});
       }},
      {"entry",
       [](Worker& w, const Call& c) -> Answer {
         // What is forwarded is the request built by entry_request, not the page's command as it
         // came.
         auto request = w.voice_.entry_request(c.source, c.command);
         if (!request) return request;
         return w.forward(std::move(*request));
       }},
      {"dictate", [](Worker& w, const Call& c) { return w.voice_.dictate(c.source, c.command, w); }},
      {"stop_dictation", [](Worker& w, const Call& c) { return w.voice_.end_dictation(c.source, c.command, false, w); }},
      {"cancel_dictation", [](Worker& w, const Call& c) { return w.voice_.end_dictation(c.source, c.command, true, w); }},
      {"ack_transcript", [](Worker& w, const Call& c) { return w.voice_.ack_transcript(c.source, c.command, w); }},
      {"ack_activation", [](Worker& w, const Call& c) { return w.presentations_.acknowledge(c.source, c.command, w); }},
      {"start_listening", [](Worker& w, const Call& c) { return w.voice_.switch_listening(c.command, true, w); }},
      {"stop_listening", [](Worker& w, const Call& c) { return w.voice_.switch_listening(c.command, false, w); }},
      {"updates_get", update},
      {"updates_check", update},
      {"updates_download", update},
      {"updates_configure", update},
      {"updates_restart", update},
  };
  using Row = std::pair<std::string_view, Handler>;
  // Checked at compile time: a row whose name is in neither list, such as a misspelled one, stops
  // the build.
  static_assert(std::ranges::all_of(ops, [](const Row& r) {
    return std::ranges::find(kWorkerOps, r.first) != kWorkerOps.end() ||
           std::ranges::find(runtime::kPageOps, r.first) != runtime::kPageOps.end();
  }));
  // The other direction: without this, a worker op that lacks a row would build and then fall
  // through to pass_on at run time.
  static_assert(std::ranges::all_of(kWorkerOps, [](std::string_view name) {
    return std::ranges::find(ops, name, &Row::first) != std::end(ops);
  }));

  // Has to come before the Call is used, because op() takes a string reference without testing.
  if (!member(command, "op").is_string()) return fail(messages::invalid_command);
  Call call{source, command};
  // The view points into the command's own "op" string, which outlives the search.
  auto row = std::ranges::find(ops, std::string_view(call.op()), &std::pair<std::string_view, Handler>::first);
  return row == std::end(ops) ? pass_on(*this, call) : row->second(*this, call);
}

}  // namespace orvel::worker
