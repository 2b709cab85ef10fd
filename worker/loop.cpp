// The worker's loop: each message, the one-second tick, shut-down and the
// worker thread itself.
#include "worker/worker.h"

#include <atomic>
#include <deque>
#include <system_error>

#include "desktop/instance.h"
#include "base/fail.h"
#include "worker/fields.h"
#include "worker/messages.h"
#include "worker/startup.h"

namespace orvel::worker {

namespace {

using desktop::UiEvent;

constexpr auto tick_interval = std::chrono::seconds(1);
// 25 seconds. The listener looks at its running flag only between waits, so this is also the
// longest wait it asks for before looking again.
constexpr std::uint64_t wait_timeout_ms = 25000;
constexpr auto listener_pause = std::chrono::seconds(5);

}  // namespace

// ---- Messages ----

bool Worker::handle(Message&& message) {
  // False tells the thread's loop to end. Only the Shutdown branch can return it; a branch that
  // fails posts a notice or an error reply and the loop goes on.
  return std::visit(
      [&](auto& m) -> bool {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, PageRequest>) {
          // Taken out before `command` because sending can be slow. The closure owns the moved
          // command and its own copies of the runtime and workspace path, since it runs on another
          // thread while this Worker goes on.
          if (member(m.command, "op") == "feedback") {
            feedback_.run(
                std::move(m.source),
                [runtime = host_.runtime, workspace = link_.workspace(), command = std::move(m.command)] {
                  return execute(runtime, workspace, command);
                },
                host_.post);
            return true;
          }
          auto result = command(m.source, m.command);
          // The shell's own requests (an outside link) carry no id and want no reply.
          if (m.source.id != 0) host_.post(UiEvent{UiEvent::Reply{std::move(m.source), std::move(result)}});
          else if (!result) notice(result.error());
        } else if constexpr (std::is_same_v<T, ActivationMessage>) {
          // Queued first and offered second, so what is offered comes from the queue. When
          // queueing fails, the person gets a notice and no offer is made.
          if (auto r = instance::enqueue(link_.workspace(), m.activation); !r) notice(r.error());
          else presentations_.offer(*this);
        } else if constexpr (std::is_same_v<T, ViewReset>) {
          pages_.reset(m.surface);
        } else if constexpr (std::is_same_v<T, RuntimeChanged>) {
          // Two failures end in a notice: the listener's own error, and a state that arrived but
          // that accept_native refuses.
          if (!m.state) notice(m.state.error());
          else if (auto r = accept_native(std::move(*m.state)); !r) notice(r.error());
        } else if constexpr (std::is_same_v<T, Dictation>) {
          voice_.dictation(std::move(m), *this);
        } else if constexpr (std::is_same_v<T, Listening>) {
          voice_.listening(std::move(m), *this);
        } else if constexpr (std::is_same_v<T, ReminderShown>) {
          desk_.shown(std::move(m), *this);
        } else if constexpr (std::is_same_v<T, NotificationClosed>) {
          desk_.closed(m, *this);
        } else if constexpr (std::is_same_v<T, NotificationAction>) {
          if (desk_.answer(m, *this)) presentations_.offer(*this);
        } else if constexpr (std::is_same_v<T, UpdateMessage>) {
          updates_.receive(m.message, *this);
        } else if constexpr (std::is_same_v<T, Shutdown>) {
          // The sense flips here: shutdown answers true when the worker may end, handle answers
          // false for the same thing.
          return !shutdown(m.restart);
        }
        // RuntimeStarted is taken by the start-up alone.
        return true;
      },
      message);
}

void Worker::tick() {
  background_.take_answer(pages_);
  presentations_.offer(*this);
  desk_.step(*this);
  updates_.tick(*this);
}

// Answers true when the loop should end. A restart request posts QuitRefused with the text from
// refuse_restart and answers false, so updates and speech are not cancelled and messages are still
// served. A plain quit goes ahead even when the presentations could not be settled; that error is
// only told.
bool Worker::shutdown(bool restart) {
  auto settled = presentations_.finish(link_.cache());
  if (restart) {
    std::string refusal = updates_.refuse_restart(settled, voice_.busy(), pages_);
    host_.post(UiEvent{UiEvent::QuitRefused{std::move(refusal)}});
    return false;
  }
  if (!settled) {
    updates_.tell_failure(settled.error(), pages_);
    notice(settled.error());
  }
  updates_.cancel();
  voice_.cancel();
  return true;
}

// ---- The thread ----

namespace {

// Each state carries the patch since the snapshot the worker holds, so a
// change costs the runtime what it touched, whoever made it.
void listen_for_changes(Runtime runtime, std::filesystem::path workspace, std::uint64_t revision,
                        std::shared_ptr<SharedCursor> held, std::shared_ptr<std::atomic<bool>> running,
                        Sender sender) {
  name_thread("orvel-changes");
  // The acquire load pairs with the release store in spawn, made once run_worker has returned.
  while (running->load(std::memory_order_acquire)) {
    json::Value request = {{"op", "wait_change"}, {"after_revision", revision}, {"timeout_ms", wait_timeout_ms}};
    if (json::Value cursor = held->get(); cursor.is_object()) request["cursor"] = std::move(cursor);
    auto answer = execute(runtime, workspace, request);
    if (answer) {
      // The next wait starts after the revision just received: having asked after 7 and been
      // answered 9, the next request carries 9. An answer without a usable revision becomes a
      // failure and leaves the old number in place, so the same wait is asked again.
      if (auto next = u64_of(member(*answer, "runtimeRevision"))) revision = *next;
      else answer = fail(messages::revision_invalid);
    }
    bool failed = !answer;
    // A refused send means the receiver is gone, which ends this detached thread. `failed` is
    // worked out earlier because the answer is moved away here.
    if (!sender.send(RuntimeChanged{std::move(answer)})) return;
    // Without the pause, a runtime that fails at once would be asked again in a tight loop and
    // flood the worker with errors.
    if (failed) std::this_thread::sleep_for(listener_pause);
  }
}

Result<void> run_worker(const std::filesystem::path& workspace, const Host& host, Sender self,
                                            Receiver& receiver, const std::shared_ptr<std::atomic<bool>>& running) {
  std::deque<Message> held;
  auto started = start_serving(workspace, host, self, receiver, held);
  if (!started) return pass(std::move(started));
  Worker& worker = *started;
  try {
    // The thread is detached and may outlive this function, so it gets copies and shared pointers,
    // with no reference to the Worker.
    std::thread(listen_for_changes, host.runtime, workspace, worker.cache().revision(),
                worker.cache().shared_cursor(), running, self)
        .detach();
  } catch (const std::system_error&) {
    return fail(messages::listener_failed);
  }
  // Messages set aside during start-up are handled in order before new ones are received. If one
  // of them ends the worker, the rest are dropped and the result is still success.
  for (; !held.empty(); held.pop_front())
    if (!worker.handle(std::move(held.front()))) return {};
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    auto message = receiver.receive(due);
    if (message && !worker.handle(std::move(*message))) break;
    // Checked after messages too, so a steady stream of them cannot hold off the tick. The first
    // tick is due at once.
    if (std::chrono::steady_clock::now() >= due) {
      worker.tick();
      // Counted from the end of the tick, so a slow one is not followed by a burst: a tick from
      // 10.0 to 10.4 makes the next due at 11.4.
      due = std::chrono::steady_clock::now() + tick_interval;
    }
  }
  return {};
}

}  // namespace

Result<Spawned> spawn(std::filesystem::path workspace, Host host) {
  auto [sender, receiver] = make_channel();
  Spawned out{sender, {}};
  try {
    out.thread = std::thread([workspace = std::move(workspace), host = std::move(host), self = sender,
                              receiver = std::move(receiver)]() mutable {
      name_thread(thread_name.data());
      auto running = std::make_shared<std::atomic<bool>>(true);
      auto result = run_worker(workspace, host, self, receiver, running);
      // The order of the ending matters: the flag stops the listener's next round, destroying the
      // receiver releases blocked senders, and only then is the runtime told to stop. WorkerExited
      // is posted last, after success and failure alike.
      running->store(false, std::memory_order_release);
      { Receiver gone = std::move(receiver); }  // senders stop waiting
      execute(host.runtime, workspace, json::Value{{"op", "runtime_stop"}});
      if (!result) host.post(UiEvent{UiEvent::WorkerFailed{std::move(result.error())}});
      host.post(UiEvent{UiEvent::WorkerExited{}});
    });
  } catch (const std::system_error&) {
    return fail(messages::spawn_failed);
  }
  return out;
}

}  // namespace orvel::worker
