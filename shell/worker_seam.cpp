/*
 * Runs a responder on its own thread as a worker: it takes messages from a channel, and the
 * responder's result decides whether it goes on. Callers send through the returned sender and get
 * answers as events posted to the proxy.
 */
#include "shell/worker_seam.h"

#include <chrono>
#include <system_error>

#include <pthread.h>

#include "worker/messages.h"
#include "base/fail.h"

namespace orvel::worker {

// The caller must join or detach the returned thread before it is destroyed, or std::thread ends
// the program.
Result<ScriptedWorker> spawn(Proxy proxy, Responder responder) {
  auto [sender, receiver] = make_channel();
  ScriptedWorker w;
  w.sender = sender;
  try {
    w.thread = std::thread([receiver = std::move(receiver), proxy, responder = std::move(responder)]() mutable {
      pthread_setname_np(pthread_self(), thread_name.data());
      for (;;) {
        auto m = receiver.receive(std::chrono::steady_clock::time_point::max());
        if (!m) continue;
        if (!responder(std::move(*m), proxy)) break;
      }
      { Receiver gone = std::move(receiver); }
      // The receiver is destroyed before this event is posted, so whoever handles it finds the
      // receiving end already gone.
      proxy.post(desktop::UiEvent{desktop::UiEvent::WorkerExited{}});
    });
  } catch (const std::system_error&) {
    // The thread constructor throws when the system can't start a thread; that becomes an ordinary
    // error result.
    return std::unexpected(std::string(messages::spawn_failed));
  }
  return w;
}

bool default_responder(Message&& message, const Proxy& proxy) {
  auto* request = std::get_if<PageRequest>(&message);
  if (!request) return !std::holds_alternative<Shutdown>(message);
  // A command without "op" gives null here, which equals no name and so ends in the refusal.
  const json::Value& op = request->command.contains("op") ? request->command["op"] : json::Value();
  Result<json::Value> result;
  if (op == "host_info")
    result = json::Value{{"platform", "linux"}, {"capabilities", json::Value::object()}};
  else if (op == "host_ready")
    result = json::Value::object();
  else
    result = std::unexpected(std::string(messages::invalid_command));
  // Requests with id 0 get no reply, even on an error.
  if (request->source.id != 0)
    proxy.post(desktop::UiEvent{desktop::UiEvent::Reply{request->source, std::move(result)}});
  return true;
}

}  // namespace orvel::worker
