// A scripted client runtime and a recording shell for the worker's tests.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/tests/support.h"
#include "records/voice.h"
#include "worker/snapshot_cache.h"
#include "worker/worker.h"
#include "base/fail.h"

namespace orvel::worker::testing {

// The one list of the scripted workspace.
inline const std::string kList = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// Answers each op with a scripted function; remembers every request.
struct FakeRuntime {
  using Handler = std::function<Result<json::Value>(const json::Value&)>;
  // Held while the host's runtime function records a request and looks up its handler, and again
  // in seen(), so a worker on its own thread can send requests while a test counts them.
  std::mutex mutex;
  // Keyed by the request's "op". Assigning to a key again replaces its script, and an op with no
  // entry gets the error "unscripted op".
  std::map<std::string, Handler> ops;
  // In order of arrival. An unscripted op is here too, because the request is stored before its
  // handler is looked up.
  std::vector<json::Value> requests;

  // Returns copies made under the lock, so the result stays usable while later requests arrive. A
  // request with no "op" counts as having the empty one.
  std::vector<json::Value> seen(std::string_view op) {
    std::lock_guard lock(mutex);
    std::vector<json::Value> out;
    for (const auto& r : requests)
      if (r.value("op", "") == op) out.push_back(r);
    return out;
  }
};

// A native state with a snapshot of the given revision.
inline json::Value native_state(std::uint64_t runtime_revision, std::uint64_t snapshot_revision,
                                json::Value tasks = json::Value::array(), json::Value reminders = json::Value::array(),
                                json::Value sync = json::Value::array()) {
  // The snapshot and its cursor share one revision, while the runtime's own revision stands beside
  // them. So native_state(2, 1) is a runtime that has moved to 2 with a snapshot still at 1.
  json::Value snapshot = {{"revision", snapshot_revision},
                          {"cursor", {{"revision", snapshot_revision}}},
                          {"lists", json::Value::array({{{"id", kList}}})},
                          {"tasks", std::move(tasks)},
                          {"acceptedTranscripts", json::Value::array()},
                          {"entryDefaults", {{"listId", kList}}},
                          {"voice", VoiceSettings{}.to_json()}};
  return {{"snapshot", std::move(snapshot)},
          {"runtimeRevision", runtime_revision},
          {"reminders", std::move(reminders)},
          {"sync", std::move(sync)}};
}

// What the worker posted to the shell.
struct Posted {
  std::mutex mutex;
  // Appended in the order posted, so back() on a filtered result is the latest event of that kind.
  std::vector<desktop::UiEvent> events;

  std::vector<desktop::UiEvent::Dispatch> dispatched(std::string_view name) {
    std::lock_guard lock(mutex);
    std::vector<desktop::UiEvent::Dispatch> out;
    for (const auto& e : events)
      if (auto* d = std::get_if<desktop::UiEvent::Dispatch>(&e.value); d && d->name == name) out.push_back(*d);
    return out;
  }
  // The pointers lead into `events` and hold only until the next post, which may move the vector's
  // storage. No lock is taken here: a test whose worker runs on another thread must hold `mutex`
  // for the call and for as long as it uses the pointers.
  template <typename T>
  std::vector<T*> of() {
    std::vector<T*> out;
    for (auto& e : events)
      if (auto* p = std::get_if<T>(&e.value)) out.push_back(p);
    return out;
  }
};

struct Harness {
  // Declared before `workspace`, whose initialiser builds a path from it.
  desktop::testing::TempDir dir;
  std::filesystem::path workspace = dir / "workspace.json";
  // Shared with the functions host() makes, so a Host moved into a worker and the test see the
  // same scripts and recordings.
  std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
  std::shared_ptr<Posted> posted = std::make_shared<Posted>();
  // What the host's clock returns. It stands still until a test moves it, as with `h.now += 3600`
  // for an hour later.
  std::int64_t now = 1700000000;

  // Scripts the two ops that start-up sends, so a test that changes nothing gets a worker at
  // revision 1.
  Harness() {
    runtime->ops["timezone"] = [](const json::Value&) { return json::Value::object(); };
    runtime->ops["runtime_start"] = [](const json::Value&) { return native_state(1, 1); };
  }

  Host host() {
    Host h;
    h.runtime = [rt = runtime](const std::filesystem::path&, const json::Value& request,
                               std::int64_t) -> Result<json::Value> {
      FakeRuntime::Handler handler;
      {
        // The lock covers the recording and the lookup but not the handler, which is copied out
        // and run after the block. A handler that blocks therefore leaves seen() free to answer.
        std::lock_guard lock(rt->mutex);
        rt->requests.push_back(request);
        auto it = rt->ops.find(request.value("op", ""));
        if (it == rt->ops.end()) return std::unexpected(std::string("unscripted op"));
        handler = it->second;
      }
      return handler(request);
    };
    h.post = [p = posted](desktop::UiEvent&& e) {
      std::lock_guard lock(p->mutex);
      p->events.push_back(std::move(e));
      return true;
    };
    h.zone = [] { return std::string("Europe/Paris"); };
    // Captures the harness itself, not a copy of the time, so later changes to `now` are seen. The
    // harness must outlive the worker that holds this Host.
    h.clock = [this] { return now; };
    return h;
  }
};

inline const RequestSource main_page{"0123456789abcdef0123456789abcdef", 1, desktop::Surface::main};
inline const RequestSource quick_page{"fedcba9876543210fedcba9876543210", 2, desktop::Surface::quick_add};

// An answer as the page reads it: written out by the shell, parsed there.
inline json::Value as_page_reads(const json::Value& answer) { return json::parse(json::dump(answer)).value(); }

// The cache's tasks as the page reads them, in the cached order.
inline json::Value cached_tasks(const SnapshotCache& cache) {
  json::Value out = json::Value::array();
  for (const TaskRow& row : cache.rows()) out.push_back(json::parse(row.text).value());
  return out;
}

// A worker on the scripted runtime, its channel's receiving end held by the
// test.
class WorkerFixture : public ::testing::Test {
 public:
  // Declared before `worker` and so destroyed after it, which the clock's pointer into the harness
  // needs.
  Harness h;
  std::optional<Worker> worker;
  std::optional<Receiver> receiver;

  // The receiving end is stored before the worker starts, so the channel is already held open when
  // the first job reports.
  Worker& start(Host host) {
    auto [sender, rx] = make_channel();
    receiver.emplace(std::move(rx));
    auto w = Worker::start(h.workspace, std::move(host), sender);
    EXPECT_TRUE(w) << (w ? "" : w.error());
    worker.emplace(std::move(*w));
    return *worker;
  }
  Worker& start() { return start(h.host()); }

  // A refusal fails the test without stopping it, and the caller goes on with a null value.
  json::Value ok(const RequestSource& source, json::Value command) {
    auto r = worker->command(source, command);
    EXPECT_TRUE(r) << command.dump() << ": " << (r ? "" : r.error());
    return r ? *r : json::Value();
  }
  std::string refused(const RequestSource& source, json::Value command) {
    auto r = worker->command(source, command);
    EXPECT_FALSE(r) << command.dump();
    return r ? std::string() : r.error();
  }
  // Handles messages from the worker's own threads until `done` holds.
  template <typename Done>
  void pump(Done done) {
    // One deadline for the whole wait, not one for each message: a steady flow of messages that
    // leaves `done` false still gets 20 seconds in total.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      auto m = receiver->receive(deadline);
      // A fatal assertion leaves this function only, so the calling test carries on after the
      // failure is recorded.
      ASSERT_TRUE(m) << "no message from the worker's threads";
      worker->handle(std::move(*m));
    }
  }
};

}  // namespace orvel::worker::testing
