// The updater wired to the worker: its channel, clocks, settings save and
// the windows it tells.
#include "worker/updates.h"

#include <chrono>
#include <utility>

#include "desktop/instance.h"
#include "worker/fields.h"
#include "worker/messages.h"

namespace orvel::worker {

namespace {

// Hands a job's message to the worker channel without waiting; the job
// itself retries while the channel is full.
updates::Sender to_worker(Sender self) {
  // The returned function owns its Sender, so a job can go on using it after the constructor that
  // made it has returned.
  return [self = std::move(self)](updates::Message m) {
    Message message = UpdateMessage{std::move(m)};
    switch (self.try_send(message)) {
      case Offer::taken: return updates::Delivery::sent;
      case Offer::full: return updates::Delivery::full;
      // Leaves the switch for the return below it, which tells the job that the worker is gone.
      case Offer::closed: break;
    }
    return updates::Delivery::closed;
  };
}

// Holds the Reach by reference, so the function must not be kept past the call it is passed to.
updates::SaveSettings saver(Reach& reach) {
  return [&reach] { return reach.save(); };
}

}  // namespace

Updates::Updates(const std::filesystem::path& workspace, Sender self, const Settings& settings, const Clock& clock)
    : preferences_(settings.updates),
      updater_(std::make_unique<updates::Updater>(instance::sibling(workspace, "updates"), to_worker(std::move(self)),
                                                  preferences_)) {
  // The clock is copied into the function, so the reference given to the constructor need not stay
  // valid.
  updater_->set_clocks([] { return std::chrono::steady_clock::now(); }, [clock] { return clock(); });
}

// Touches the updater's part of the record alone, so it can be combined with what the other parts
// write.
void Updates::write(Settings& settings) const { settings.updates = preferences_; }

void Updates::start(Pages& pages) {
  // The launch job runs in the background and reports through the channel; receive() takes in its
  // result.
  updater_->start(updates::Job::restore());
  if (auto failed = updater_->take_installation_error()) pages.notice(*failed);
}

json::Value Updates::snapshot() const { return updater_->snapshot(); }

void Updates::post(Pages& pages) const { pages.to_ready("orvel:update", updater_->snapshot()); }

Result<json::Value> Updates::serve(const json::Value& command, bool speech_busy, Reach& reach) {
  // Parsing comes first, so a malformed command gets its own error even while speech is busy.
  auto parsed = updates::Command::parse(command);
  if (!parsed) return pass(std::move(parsed));
  using Op = updates::Command::Op;
  // Checked before the updater is asked, so a busy microphone leaves its state unchanged.
  if (parsed->op == Op::restart && speech_busy) return fail(messages::speech_busy);
  auto answer = updater_->serve(*parsed, preferences_, saver(reach));
  // Posted after serve(), so the windows get the state the command led to, even when the answer is
  // an error. Reading the state or asking for a restart posts nothing here.
  if (parsed->op == Op::check || parsed->op == Op::download || parsed->op == Op::configure) post(reach.pages());
  return answer;
}

void Updates::receive(const updates::Message& message, Reach& reach) {
  // The windows are told only when the updater returns true; other messages pass without an event.
  if (updater_->receive(message, preferences_, saver(reach))) post(reach.pages());
}

void Updates::tick(Reach& reach) {
  if (updater_->tick(preferences_, saver(reach))) post(reach.pages());
}

// The first obstacle decides the sentence: an error in `settled`, then busy speech, then the
// updater's own refusal. With `settled` good and speech idle, the page reads that nothing is
// staged.
std::string Updates::refuse_restart(const Result<void>& settled, bool speech_busy, Pages& pages) {
  if (settled) updater_->cancel();
  // No update is ever staged in this build, so the updater refuses.
  std::string refusal = !settled      ? settled.error()
                        : speech_busy ? std::string(messages::speech_busy)
                                      : updater_->restart().error();
  tell_failure(refusal, pages);
  return refusal;
}

void Updates::tell_failure(std::string_view sentence, Pages& pages) {
  // The sentence must be in the updater's state before the post, which sends a snapshot of that
  // state.
  updater_->fail(sentence);
  post(pages);
}

}  // namespace orvel::worker
