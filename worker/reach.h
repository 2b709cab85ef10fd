// What a part of the worker reaches besides its own fields: the windows and
// the runtime link, which Reach holds, and the worker's half: the settings
// save and how a runtime answer reaches every part. The worker is the one
// Reach; each part gets it per call, so no part keeps a reference into
// another.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "desktop/boundary.h"
#include "desktop/events.h"
#include "records/json.h"
#include "worker/runtime_link.h"
#include "base/fail.h"

namespace orvel::worker {

using desktop::Surface;

// The windows: which are ready, the events posted to them and the last
// notice, which a window that becomes ready is shown again.
class Pages {
 public:
  explicit Pages(boundary::Post post) : post_(std::move(post)) {}

  // False once the event loop has gone.
  bool post(desktop::UiEvent event) const { return post_(std::move(event)); }
  void dispatch(std::optional<Surface> target, std::string_view event, json::Value detail) const;
  // To every ready window at once.
  void to_ready(std::string_view event, const json::Value& detail) const;
  // To `surface` if it is ready.
  void to(Surface surface, std::string_view event, json::Value detail) const;
  // "orvel:error", unless it repeats the last one.
  void notice(std::string_view message);

  bool ready(Surface surface) const { return ready_.contains(surface); }
  bool any_ready() const { return !ready_.empty(); }
  void open(Surface surface) { ready_.insert(surface); }
  void reset(Surface surface) { ready_.erase(surface); }
  const std::optional<std::string>& last_notice() const { return last_notice_; }

 private:
  boundary::Post post_;
  std::set<Surface> ready_;
  std::optional<std::string> last_notice_;
};

class Reach {
 public:
  Pages& pages() { return pages_; }
  const SnapshotCache& cache() const { return link_.cache(); }
  const std::filesystem::path& workspace() const { return link_.workspace(); }
  Result<json::Value> run(const json::Value& command) const { return link_.run(command); }
  // The reminder plan is spent: a command may have changed it.
  void forget_reminders() { link_.cache().forget_reminders(); }

  // Writes the whole settings record, every part's fields as they stand.
  virtual Result<void> save() = 0;
  // Runtime answers that carry state, taken in as the worker takes them.
  virtual Result<void> accept_native(json::Value state) = 0;
  // A whole snapshot, stored.
  void accept_snapshot(json::Value snapshot);
  // An answer that may carry a snapshot (whole or a patch), merged when
  // newer; then the reminder plan is spent.
  Result<void> accept_answer(const json::Value& answer);
  // A workspace or account request passed on to the runtime.
  virtual Result<json::Value> forward(json::Value command) = 0;

 protected:
  Reach(Pages pages, RuntimeLink link) : pages_(std::move(pages)), link_(std::move(link)) {}
  ~Reach() = default;
  // What a newer cached snapshot means for each part.
  virtual void snapshot_moved() = 0;

  Pages pages_;
  RuntimeLink link_;
};

}  // namespace orvel::worker
