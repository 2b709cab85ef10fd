// The worker's start-up: the runtime's start beside the prepared worker.
#include "worker/startup.h"

#include <optional>
#include <system_error>
#include <thread>

#include "base/fail.h"
#include "worker/fields.h"
#include "worker/messages.h"

namespace orvel::worker {

namespace {

// "host_info" reads nothing of the workspace.
bool answered_before_start(const Message& message) {
  auto* request = std::get_if<PageRequest>(&message);
  return request && member(request->command, "op") == "host_info";
}

// The worker as the settings file makes it, before the runtime's start.
Result<Worker> prepare(const std::filesystem::path& workspace, const Host& host, Sender self) {
  auto settings = read_settings(settings_path(workspace));
  if (!settings) return pass(std::move(settings));
  return Worker(workspace, host, std::move(self), std::move(*settings));
}

}  // namespace

Result<Worker> Worker::start(std::filesystem::path workspace, Host host, Sender self) {
  auto w = prepare(workspace, host, std::move(self));
  if (!w) return w;
  if (auto r = w->open(start_runtime(workspace, host)); !r) return pass(std::move(r));
  return w;
}

Result<json::Value> start_runtime(const std::filesystem::path& workspace, const Host& host) {
  std::string zone = host.zone ? host.zone() : std::string("UTC");
  // On the worker's own clock, as every later request: a plan made at
  // another time would hold reminders the worker's clock has not reached.
  auto at_start = [&](const json::Value& command) { return host.runtime(workspace, command, host.clock()); };
  // Only its failure matters; the native state below brings the snapshot.
  if (auto r = at_start(json::Value{{"op", "timezone"}, {"timezone", zone}, {"answer", "revision"}}); !r)
    return pass(std::move(r));
  return at_start(json::Value{{"op", "runtime_start"}});
}

// The runtime's answer comes back through a lane of its own room, so a
// full channel never holds it up.
Result<Worker> start_serving(const std::filesystem::path& workspace, const Host& host, Sender self, Receiver& receiver,
                             std::deque<Message>& held) {
  auto worker = prepare(workspace, host, self);
  if (!worker) return pass(std::move(worker));
  auto answer = channel::lane<Result<json::Value>, Message>(
      self, 1, [](Result<json::Value> state) { return Message{RuntimeStarted{std::move(state)}}; });
  std::thread runtime_start;
  try {
    runtime_start = std::thread([workspace, host, answer]() mutable {
      name_thread("orvel-start");
      answer.send(start_runtime(workspace, host));
    });
  } catch (const std::system_error&) {
    if (auto r = worker->open(start_runtime(workspace, host)); !r) return pass(std::move(r));
    return worker;
  }
  answer = {};
  std::optional<Result<json::Value>> started;
  while (!started) {
    auto message = receiver.recv();
    if (!message) break;  // cannot happen while the worker holds a sender
    if (auto* s = std::get_if<RuntimeStarted>(&*message)) started = std::move(s->state);
    else if (answered_before_start(*message)) worker->handle(std::move(*message));
    else held.push_back(std::move(*message));
  }
  runtime_start.join();
  if (!started) return fail(messages::spawn_failed);
  if (auto r = worker->open(std::move(*started)); !r) return pass(std::move(r));
  return worker;
}

}  // namespace orvel::worker
