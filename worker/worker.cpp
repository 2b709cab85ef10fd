// The worker's outside reach, its start-up and the helpers its parts share.
#include "worker/worker.h"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <atomic>
#include <limits>

#include "desktop/instance.h"
#include "base/fail.h"
#include "worker/fields.h"
#include "worker/messages.h"

extern char** environ;

namespace orvel::worker {

namespace {

using desktop::UiEvent;

// Hands a job's message to the worker channel without waiting; the job
// itself retries while the channel is full.
updates::Sender to_worker(Sender self) {
  return [self = std::move(self)](updates::Message m) {
    Message message = UpdateMessage{std::move(m)};
    switch (self.try_send(message)) {
      case Offer::taken: return updates::Delivery::sent;
      case Offer::full: return updates::Delivery::full;
      case Offer::closed: break;
    }
    return updates::Delivery::closed;
  };
}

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

bool list_exists(const json::Value& snapshot, std::string_view id) {
  const json::Value& lists = member(snapshot, "lists");
  if (!lists.is_array()) return false;
  return std::ranges::any_of(lists, [&](const json::Value& l) {
    const json::Value& lid = member(l, "id");
    return lid.is_string() && lid.get_ref<const std::string&>() == id;
  });
}

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// ---- Outside ----

NotificationKey notification_key(std::string_view list_id, const Reminder& r) {
  return NotificationKey{std::string(list_id), r.task_id, r.expected_due, r.sequence, r.at};
}

std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Result<json::Value> execute(const Runtime& runtime, const std::filesystem::path& workspace,
                                                const json::Value& command) {
  return runtime(workspace, json::dump(command), now_seconds());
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
    : workspace_(std::move(workspace)), host_(std::move(host)), self_(std::move(self)), settings_(std::move(settings)),
      feedback_running_(std::make_shared<std::atomic<bool>>(false)),
      updater_(std::make_unique<updates::Updater>(instance::sibling(workspace_, "updates"), to_worker(self_),
                                                  settings_.updates)) {
  updater_->set_clocks([] { return std::chrono::steady_clock::now(); }, [clock = host_.clock] { return clock(); });
}

Result<Worker> Worker::start(std::filesystem::path workspace, Host host, Sender self) {
  auto settings = read_settings(settings_path(workspace));
  if (!settings) return pass(std::move(settings));
  std::string zone = host.zone ? host.zone() : std::string("UTC");
  // On the worker's own clock, as every later request: a plan made at
  // another time would hold reminders the worker's clock has not reached.
  auto at_start = [&](const json::Value& command) {
    return host.runtime(workspace, json::dump(command), host.clock());
  };
  // Only its failure matters; the native state below brings the snapshot.
  if (auto r = at_start(json::Value{{"op", "timezone"}, {"timezone", zone}, {"answer", "revision"}}); !r)
    return pass(std::move(r));
  auto started = at_start(json::Value{{"op", "runtime_start"}});
  if (!started) return pass(std::move(started));
  Worker w(std::move(workspace), std::move(host), std::move(self), std::move(*settings));
  if (auto r = w.accept_native(std::move(*started)); !r) return pass(std::move(r));
  if (!u64_of(member(w.native_, "runtimeRevision"))) return fail(messages::revision_invalid);
  w.updater_->start(updates::Job::restore());
  if (auto failed = w.updater_->take_installation_error()) w.notice(*failed);
  return w;
}

std::uint64_t Worker::revision() const { return u64_of(member(native_, "runtimeRevision")).value_or(0); }

// ---- Small helpers ----

Result<json::Value> Worker::run(const json::Value& command) const {
  return host_.runtime(workspace_, json::dump(command), host_.clock());
}

Result<void> Worker::save() { return save_settings(settings_path(workspace_), settings_); }

void Worker::dispatch(std::optional<Surface> target, std::string_view event, json::Value detail) const {
  host_.post(UiEvent{UiEvent::Dispatch{target, event, std::move(detail)}});
}

void Worker::to_ready(std::string_view event, const json::Value& detail) const {
  if (!ready_.empty()) dispatch(std::nullopt, event, detail);
}

void Worker::update_status() const { to_ready("orvel:update", updater_->snapshot()); }

void Worker::notice(std::string_view message) {
  if (last_notice_ && *last_notice_ == message) return;
  to_ready("orvel:error", json::Value{{"message", std::string(message)}});
  last_notice_ = std::string(message);
}

void Worker::forget_native_reminders() {
  if (native_.is_object()) native_["reminders"] = json::Value::array();
}

}  // namespace orvel::worker
