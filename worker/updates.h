// The updater as the worker runs it: its preferences in the settings
// record, its launch job, the page's "updates_*" requests, the daily check
// on the tick, its jobs' messages and the "orvel:update" it posts.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "records/json.h"
#include "update/updater.h"
#include "worker/channel.h"
#include "worker/desktop_settings.h"
#include "worker/reach.h"
#include "worker/reminder_desk.h"
#include "base/fail.h"

namespace orvel::worker {

class Updates {
 public:
  // Takes its preferences from the settings read at start-up; its jobs post
  // into the worker's channel through `self`.
  Updates(const std::filesystem::path& workspace, Sender self, const Settings& settings, const Clock& clock);
  // Its preferences into the record about to be saved.
  void write(Settings& settings) const;

  // Start-up: the launch job, and a failed installation told as a notice.
  void start(Pages& pages);
  // The state object, "orvel:update"'s detail.
  json::Value snapshot() const;

  // One "updates_*" request; a restart is refused while speech work runs.
  Result<json::Value> serve(const json::Value& command, bool speech_busy, Reach& reach);
  // A job's message.
  void receive(const updates::Message& message, Reach& reach);
  // The daily check.
  void tick(Reach& reach);

  // The quit's restart, always refused in this build: the running job is
  // dropped when activations were settled, and the refusal answered.
  std::string refuse_restart(const Result<void>& settled, bool speech_busy, Pages& pages);
  // A quit that could not settle what it presented tells the update state.
  void tell_failure(std::string_view sentence, Pages& pages);
  void cancel() { updater_->cancel(); }

 private:
  void post(Pages& pages) const;

  updates::Preferences preferences_;
  // Not movable itself, and the worker is moved once out of `start`.
  std::unique_ptr<updates::Updater> updater_;
};

}  // namespace orvel::worker
