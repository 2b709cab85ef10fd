// The worker's outside reach, its making and opening, the settings save and
// how a runtime answer reaches each part.
#include "worker/worker.h"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/instance.h"
#include "runtime/runtime.h"
#include "base/fail.h"
#include "worker/fields.h"
#include "worker/messages.h"

extern char** environ;

namespace orvel::worker {

namespace {

using desktop::UiEvent;

}  // namespace

// A non-negative JSON integer that fits 64 bits.
std::optional<std::uint64_t> u64_of(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A JSON integer (no fraction or exponent) that fits a signed 64 bits.
std::optional<std::int64_t> i64_of(const json::Value& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// ---- Outside ----

std::pair<Sender, Receiver> make_channel() { return channel::make_channel<Message>(channel_capacity); }

NotificationKey notification_key(std::string_view list_id, const Reminder& r) {
  return NotificationKey{std::string(list_id), r.task_id, r.expected_due, r.sequence, r.at};
}

Result<json::Value> client_runtime(const std::filesystem::path& workspace, const json::Value& request,
                                   std::int64_t now) {
  return runtime::execute_parsed(workspace, request, now);
}

std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Result<json::Value> execute(const Runtime& runtime, const std::filesystem::path& workspace,
                                                const json::Value& command) {
  return runtime(workspace, command, now_seconds());
}

namespace {

// The program `name` as the shell would find it on PATH, or none.
std::optional<std::string> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    std::string_view folder = rest.substr(0, rest.find(':'));
    rest = folder.size() < rest.size() ? rest.substr(folder.size() + 1) : std::string_view();
    std::string candidate = std::string(folder.empty() ? "." : folder) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

Result<void> open_in_browser(const std::string& url) {
  // An argument vector: the link reaches the opener as one argument
  // whatever it holds. The shell in front only gives the opener (and a
  // browser it starts) the file-creation mask the person started Orvel
  // with, not the private one Orvel runs with.
  char mask[8];
  std::snprintf(mask, sizeof mask, "%04o", instance::inherited_umask());
  for (const char* opener : {"xdg-open", "gio"}) {
    auto found = on_path(opener);
    if (!found) continue;
    std::vector<std::string> args = {"sh", "-c", "umask \"$1\" && shift && exec \"$@\"", "sh", mask, *found};
    if (std::string_view(opener) == "gio") args.push_back("open");
    args.push_back(url);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) continue;
    // The opener may stay until the browser it started ends; it is reaped
    // aside so the worker never waits for it.
    std::thread([pid] {
      int status;
      waitpid(pid, &status, 0);
    }).detach();
    return {};
  }
  return fail(messages::browser_failed);
}

// ---- Start-up ----

Worker::Worker(std::filesystem::path workspace, Host host, Sender self, Settings settings)
    : Reach(Pages(host.post), RuntimeLink(std::move(workspace), host.runtime, host.clock)),
      host_(std::move(host)),
      voice_(settings, self),
      desk_(settings, self, host_.show, host_.post_notification, host_.clock),
      background_(settings),
      updates_(link_.workspace(), self, settings, host_.clock),
      appearance_(settings) {}

Result<void> Worker::open(Result<json::Value> started) {
  if (!started) return pass(std::move(started));
  if (auto r = accept_native(std::move(*started)); !r) return pass(std::move(r));
  if (!link_.cache().has_revision()) return fail(messages::revision_invalid);
  follow_settings(settings());
  updates_.start(pages_);
  return {};
}

// ---- Settings ----

Settings Worker::settings() const {
  Settings out;
  voice_.write(out);
  desk_.write(out);
  background_.write(out);
  updates_.write(out);
  appearance_.write(out);
  return out;
}

Result<void> Worker::save() {
  Settings now = settings();
  auto saved = save_settings(settings_path(link_.workspace()), now);
  if (saved) follow_settings(now);
  return saved;
}

// The shell's close rule and its windows' appearance hear the new choices.
void Worker::follow_settings(const Settings& now) {
  host_.post(UiEvent{UiEvent::Background{now.notifications_enabled, now.keep_running}});
  appearance_.follow(now, pages_);
  background_.follow(now, host_.start_at_login, pages_);
}

// ---- Runtime answers ----

Result<void> Worker::accept_native(json::Value incoming) {
  auto state = desk_.filter_plan(std::move(incoming), *this);
  if (!state) return pass(std::move(state));
  auto arrival = link_.cache().open_native(*state);
  if (!arrival) return pass(std::move(arrival));
  if (arrival->stale) return {};
  if (arrival->snapshot) {
    const bool first = !link_.cache().has_revision();
    // Whole, or (the change listener's) the patch since the cached cursor.
    auto moved = link_.cache().merge(std::move(*arrival->snapshot), *this);
    if (!moved) return pass(std::move(moved));
    if (*moved) snapshot_moved();
    // Reading another process's file passed through tens of MiB that glibc
    // would otherwise keep mapped, change after change. The start's first
    // snapshot is handed back once the page is ready (host_ready), so that
    // the trim, slow over the heaps the lists were decoded on, does not
    // hold up the page's first answer.
    if (!first) ::malloc_trim(0);
  }
  if (link_.cache().keep_native(std::move(*state)) && pages_.any_ready())
    if (auto sync = link_.cache().sync_detail()) pages_.dispatch(std::nullopt, "orvel:sync", std::move(*sync));
  return {};
}

// Each part takes what a new snapshot means for it, in this order, and the
// settings are saved once for all of them.
void Worker::snapshot_moved() {
  bool changed = desk_.prune(link_.cache());
  if (auto r = presentations_.finish(link_.cache()); !r) notice(r.error());
  changed = voice_.prune(link_.cache()) || changed;
  if (changed)
    if (auto saved = save(); !saved) notice(saved.error());
  voice_.drop_lost_lists(*this);
  pages_.to_ready("orvel:snapshot", link_.cache().snapshot_detail());
  voice_.derive_listening(*this);
}

Result<json::Value> Worker::forward(json::Value command) {
  const json::Value& op = command["op"];
  if (op == "undo" || op == "redo" || op == "undo_list_deletion") {
    // Lists that still hold spoken text must survive an undo.
    json::Value& protect = command["protected_list_ids"];
    if (protect.is_null()) protect = json::Value::array();
    if (protect.is_array()) voice_.protect_lists(protect);
  }
  auto answer = run(command);
  if (!answer) return answer;
  if (auto r = accept_answer(*answer); !r) return pass(std::move(r));
  return answer;
}

// ---- Windows ----

// A window that is ready is shown what it missed, then main gets the
// activations.
Result<json::Value> Worker::host_ready(const RequestSource& source) {
  presentations_.page_ready(source);
  pages_.open(source.surface);
  pages_.dispatch(source.surface, "orvel:snapshot", link_.cache().snapshot_detail());
  if (auto sync = link_.cache().sync_detail()) pages_.dispatch(source.surface, "orvel:sync", std::move(*sync));
  pages_.dispatch(source.surface, "orvel:update", updates_.snapshot());
  voice_.replay(source.surface, pages_);
  if (const auto& last = pages_.last_notice())
    pages_.dispatch(source.surface, "orvel:error", json::Value{{"message", *last}});
  // A window that is ready has drawn its first snapshot, so the passing
  // copies of it (rows, the reply's text) are freed by now; glibc keeps that
  // much freed memory mapped unless asked to hand it back.
  ::malloc_trim(0);
  if (pages_.ready(Surface::main))
    if (auto r = presentations_.deliver(*this); !r) return pass(std::move(r));
  return json::Value{{"ready", true}};
}

}  // namespace orvel::worker
