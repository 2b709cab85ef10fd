// Dictation and continuous listening in the worker: the capture slots, the
// threads that forward each session's events, listening derived from every
// snapshot, and the transcripts kept until their window accepts them.
#include <algorithm>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "base/id.h"
#include "base/fail.h"
#include "worker/fields.h"
#include "worker/messages.h"
#include "worker/worker.h"

namespace orvel::worker {

namespace {

// Runs one microphone capture at a time for the worker, with a waiting dictation ahead of
// listening. A request waits in `queued`, the running session sits in `current`, and a listening
// session that has let go of the microphone finishes in `stopping`. Forwarder threads post session
// events back as numbered messages; dictation() and listening() match the number to a slot, tell
// the pages and pass speech to retain(). derive_listening() turns the snapshot into
// `listening_request_`, which resume_listening() acts on. advance_capture() picks what starts next
// and does nothing while `current` is filled, so handlers empty that slot before calling it.
constexpr std::size_t max_retained = 64;

json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

// Empty text counts as blank too, since all_of holds over nothing; dictation() then reports
// "stopped" and keeps no transcript.
bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// Both the forwarder's loop and discard_until_final() end on this answer. A new kind of closing
// event has to be listed here, or the forwarder would go on waiting after it.
bool final_event(const capture::Event& e) {
  return std::holds_alternative<capture::event::Transcript>(e) || std::holds_alternative<capture::event::Failed>(e);
}
bool final_event(const capture::ListeningEvent& e) { return std::holds_alternative<capture::ListeningEvent::Ended>(e.value); }

// Forwards a session's events to the worker until its final one. A channel
// that closes without a final event ends as `lost` says. The receiver is
// shared so that the worker can still drain it when the thread does not
// start.
template <typename Event, typename Message>
bool forward_events(const char* name, Sender sender, std::shared_ptr<capture::Receiver<Event>> events,
                    CaptureNumber number, Event lost) {
  try {
    // The thread is detached and outlives this call, so it captures nothing by reference. `events`
    // is a copy of the shared pointer, which leaves the caller's own copy usable when the thread
    // fails to start.
    std::thread([name, sender = std::move(sender), events, number, lost = std::move(lost)] {
      name_thread(name);
      for (;;) {
        auto next = events->recv();
        // Both callers pass a `lost` that is itself a final event, so a closed channel yields one
        // last message and the loop then ends.
        Event event = next ? std::move(*next) : lost;
        bool last = final_event(event);
        if (!sender.send(Message{number, std::move(event)}) || last) return;
      }
    }).detach();
    return true;
  } catch (const std::system_error&) {
    // std::thread throws this when the system cannot start a thread. False leaves the session
    // running and its events unread: the caller has to cancel it and drain the receiver.
    return false;
  }
}

// After a forwarder failed to start: the cancelled session's events up to
// its last, all discarded.
template <typename Event>
void discard_until_final(capture::Receiver<Event>& events) {
  while (auto event = events.recv())
    if (final_event(*event)) return;
}

}  // namespace

json::Value transcript_detail(const Transcript& t) {
  json::Writer w;
  write_transcript(w, t);
  // The text from write_transcript is parsed back into an object. If that fails, the detail starts
  // empty and carries the state alone.
  json::Value detail = json::parse(w.text()).value_or(json::Value::object());
  detail["state"] = "ready";
  return detail;
}

// ---- The capture slots ----

json::Value DictationRequest::event(std::string_view state) const {
  return {{"kind", "dictation"},      {"state", std::string(state)}, {"sessionId", session_id},
          {"listId", text_or_null(list_id)}, {"draftId", draft_id},  {"listening", false}};
}

json::Value Capture::event(std::string_view state_word) const {
  // A paused listening capture still says true, as it is expected to come back; a cancelled one
  // says false in any state. A dictation has no ListeningConfig and so says false throughout.
  bool listening_now = listening && active && state_word != "error" && state_word != "stopped";
  json::Value detail = {{"kind", dictation() ? "dictation" : "listening"},
                        {"state", std::string(state_word)},
                        {"sessionId", session_id},
                        {"listId", text_or_null(list_id)},
                        {"listening", listening_now}};
  if (draft_id) detail["draftId"] = *draft_id;
  return detail;
}

// A plain stop lets the session finish: `active` stays true and the speech still on its way is
// kept. A cancel clears `active`, so later transcripts are ignored, and destroys the control.
// Either way the slot stays filled until the session's final event arrives, so stopping does not
// by itself make room for the next capture.
void Capture::stop(bool cancel) {
  stop_requested = true;
  if (cancel) {
    active = false;
    control.reset();
  } else if (control) {
    control->stop();
  }
}

Result<void> Captures::queue_dictation(DictationRequest request) {
  // One dictation at a time, waiting or running. Listening in `current` does not refuse the
  // request; it is asked to stop below, and the request waits until the slot empties.
  if (queued || (current && current->dictation())) return fail(messages::dictation_busy);
  queued = std::move(request);
  if (current) {
    current->stop(false);
    current->state = "paused";
  }
  return {};
}

std::optional<DictationRequest> Captures::cancel_pending(std::string_view session_id) {
  if (!queued || queued->session_id != session_id) return std::nullopt;
  return std::exchange(queued, std::nullopt);
}

// The slots are not emptied here. Their captures turn inactive, and the handlers of their final
// events clear them without reporting a voice error.
void Captures::cancel() {
  queued.reset();
  for (auto* slot : {&current, &stopping})
    if (*slot) (*slot)->stop(true);
}

// ---- Starting captures ----

void Worker::event_to(Surface surface, json::Value detail) const {
  if (ready(surface)) dispatch(surface, "orvel:voice", std::move(detail));
}

// Success means that nothing went wrong, not that a capture started: with `current` filled it
// returns at once. A failed dictation start is told to its own window as an "error" event and also
// returned, so callers must expect the window to know already.
Result<void> Worker::advance_capture() {
  if (captures_.current) return {};
  if (!captures_.queued) return resume_listening();
  std::string failure;
  if (auto session = capture::start_dictation(); !session) {
    failure = std::move(session.error());
  } else {
    auto events = std::make_shared<capture::Receiver<capture::Event>>(std::move(session->events));
    // Stamped on each message of this session. dictation() compares it with the slot's number, so
    // events still under way from an earlier session cannot touch the new capture.
    CaptureNumber number = ++captures_.counter;
    capture::Event lost = capture::event::Failed{std::string(messages::dictation_unexpected)};
    if (forward_events<capture::Event, Dictation>("orvel-dictation-events", self_, events, number, lost)) {
      DictationRequest request = *std::exchange(captures_.queued, std::nullopt);
      captures_.current = Capture{.listening = std::nullopt,
                                  .control = std::move(session->control),
                                  .session_id = std::move(request.session_id),
                                  .list_id = std::move(request.list_id),
                                  .draft_id = std::move(request.draft_id),
                                  .started = std::chrono::steady_clock::now(),
                                  .number = number,
                                  .surface = request.surface};
      return {};
    }
    // Without a forwarder nobody would read this session's events. It is cancelled first, so that
    // the drain on the next line has an end to wait for.
    session->control.cancel();
    discard_until_final(*events);
    failure = std::string(messages::dictation_listener);
  }
  DictationRequest request = *std::exchange(captures_.queued, std::nullopt);
  json::Value detail = request.event("error");
  detail["message"] = failure;
  event_to(request.surface, std::move(detail));
  // The dictation may have displaced listening when it was queued, so listening gets its chance
  // again. A second failure becomes a notice, as the return value already carries the first.
  if (auto r = resume_listening(); !r) notice(r.error());
  return fail(std::move(failure));
}

Result<void> Worker::resume_listening() {
  // Each of these is an ordinary reason to stay silent, hence success rather than an error. With
  // 64 transcripts kept, listening waits until their number falls below the limit.
  if (!listening_request_ || voice_error_ || captures_.busy() || settings_.transcripts.size() >= max_retained) return {};
  const auto& [list_id, voice] = *listening_request_;
  auto trigger = VoiceTrigger::create(voice.trigger);
  if (!trigger) return pass(std::move(trigger));
  auto session = capture::start_listening(std::chrono::milliseconds(voice.pause_ms), voice.voice_threshold, voice.trigger);
  if (!session) return pass(std::move(session));
  auto events = std::make_shared<capture::Receiver<capture::ListeningEvent>>(std::move(session->events));
  CaptureNumber number = ++captures_.counter;
  capture::ListeningEvent lost{capture::ListeningEvent::Ended{std::string(messages::listening_unexpected)}};
  if (!forward_events<capture::ListeningEvent, Listening>("orvel-listening-events", self_, events, number, lost)) {
    session->control.cancel();
    discard_until_final(*events);
    return fail(messages::listening_listener);
  }
  auto session_id = workspace::new_id();
  if (!session_id) return pass(std::move(session_id));  // dropping the control cancels
  captures_.current = Capture{.listening = ListeningConfig{voice, std::move(*trigger)},
                              .control = std::move(session->control),
                              .session_id = std::move(*session_id),
                              .list_id = list_id,
                              .draft_id = std::nullopt,
                              .started = std::chrono::steady_clock::now(),
                              .number = number,
                              .surface = Surface::main};
  to_ready("orvel:voice", captures_.current->event("starting"));
  return {};
}

// ---- Session events ----

void Worker::dictation(Dictation&& message) {
  auto& slot = captures_.current;
  if (!slot || !slot->dictation() || slot->number != message.number) return;  // stale
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, capture::event::Started> || std::is_same_v<T, capture::event::Processing>) {
          if (!slot->active) return;
          if constexpr (std::is_same_v<T, capture::event::Started>) {
            // Only a fresh capture moves to "recording". One that has already been paused or is
            // processing keeps its state when a late Started arrives.
            if (slot->state == "starting") slot->state = "recording";
          } else {
            slot->state = "processing";
          }
          event_to(slot->surface, slot->event(slot->state));
          return;
        } else {
          // The slot is emptied before anything else: retain() looks at `current`, and
          // advance_capture() below would return at once if the finished dictation were still in
          // it.
          Capture done = *std::exchange(slot, std::nullopt);
          if constexpr (std::is_same_v<T, capture::event::Transcript>) {
            if (!done.active || blank(e.text))
              event_to(done.surface, done.event("stopped"));
            else
              retain(Transcript{"dictation", done.session_id, done.list_id, done.draft_id, std::move(e.text),
                                done.surface});
          } else if (!done.active) {
            event_to(done.surface, done.event("stopped"));
          } else {
            voice_error(done, e.message);
          }
          if (auto r = advance_capture(); !r) notice(r.error());
        }
      },
      message.event);
}

void Worker::listening(Listening&& message) {
  std::optional<Capture>* slot = nullptr;
  if (captures_.current && !captures_.current->dictation() && captures_.current->number == message.number)
    slot = &captures_.current;
  else if (captures_.stopping && captures_.stopping->number == message.number)
    slot = &captures_.stopping;
  if (slot == nullptr) return;
  Capture& c = **slot;
  using E = capture::ListeningEvent;
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::Listening> || std::is_same_v<T, E::Capturing> ||
                      std::is_same_v<T, E::Processing>) {
          // Once a stop was asked for, the state must stay "paused"; a late Capturing would
          // otherwise show the page a running microphone.
          if (!c.active || c.stop_requested) return;
          c.state = std::is_same_v<T, E::Listening> ? "recording" : std::is_same_v<T, E::Capturing> ? "capturing" : "processing";
          to_ready("orvel:voice", c.event(c.state));
        } else if constexpr (std::is_same_v<T, E::Stopping>) {
          // The microphone is free for a waiting dictation while the last
          // transcripts are still on their way.
          if (slot != &captures_.current || captures_.stopping) return;
          // Emptying `current` is what lets advance_capture() start the waiting dictation. `c`
          // still refers to the emptied slot, so it must not be used after this line.
          captures_.stopping = std::exchange(captures_.current, std::nullopt);
          listening_status();
          if (auto r = advance_capture(); !r) notice(r.error());
        } else if constexpr (std::is_same_v<T, E::Transcript>) {
          // Only a cancel discards speech. Phrases that arrive after a plain stop, or from the
          // `stopping` slot, are still taken.
          if (!c.active) return;
          // Milliseconds from the capture's start to the phrase, as the trigger expects them. A
          // phrase stamped at or before the start counts as 0; one stamped 1.5 seconds later gives
          // 1500.
          std::uint64_t ms = 0;
          if (e.at > c.started) {
            auto span = std::chrono::duration_cast<std::chrono::milliseconds>(e.at - c.started).count();
            ms = span < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(span);
          }
          auto entry = c.listening->trigger.accept(e.text, ms);
          if (!entry) {
            c.stop(false);
            stop_on_voice_error(entry.error());
            notice(entry.error());
            listening_status();
          } else if (*entry) {
            auto session_id = workspace::new_id();
            if (!session_id) return notice(session_id.error());
            retain(Transcript{"listening", std::move(*session_id), c.list_id, std::nullopt, std::move(**entry),
                              Surface::main});
          }
        } else {
          Capture done = *std::exchange(*slot, std::nullopt);
          // An ending is an error if it brings a message or came unasked. Ended without a message
          // after a plain stop is quiet; the same event with no stop requested is reported as
          // `listening_stopped`; after a cancel nothing is reported.
          if (done.active && (e.message || !done.stop_requested)) {
            const std::string sentence = e.message ? *e.message : std::string(messages::listening_stopped);
            stop_on_voice_error(sentence);
            voice_error(done, sentence);
          }
          listening_status();
          if (auto r = advance_capture(); !r) notice(r.error());
        }
      },
      message.event.value);
}

void Worker::voice_error(const Capture& capture, std::string_view sentence) const {
  json::Value detail = capture.event("error");
  detail["message"] = std::string(sentence);
  event_to(capture.surface, std::move(detail));
}

// ---- Listening ----

std::optional<std::string> Worker::listening_list() const {
  if (!listening_request_ || voice_error_) return std::nullopt;
  return listening_request_->first;
}

void Worker::pause_listening(Capture& capture) {
  capture.stop(false);
  capture.state = "paused";
}

void Worker::stop_on_voice_error(std::string_view sentence) {
  // With the request gone and the error set, resume_listening() does nothing, so a failing
  // microphone is not started over and over. The error outlives the capture and reappears in
  // listening_detail().
  listening_request_.reset();
  voice_error_ = std::string(sentence);
}

json::Value Worker::listening_detail() const {
  if (!listening_request_) {
    json::Value stopped = {{"kind", "listening"}, {"state", "stopped"}, {"listening", false}};
    if (voice_error_) stopped["message"] = *voice_error_;
    return stopped;
  }
  const auto& current = captures_.current;
  // A capture that was asked to stop is passed over, as is a dictation: in both cases listening is
  // wanted but not running, which the last return reports as "paused".
  if (current && !current->dictation() && !current->stop_requested) return current->event(current->state);
  return {{"kind", "listening"}, {"state", "paused"}, {"listening", true}, {"listId", listening_request_->first}};
}

void Worker::listening_status() const { to_ready("orvel:voice", listening_detail()); }

void Worker::retain(Transcript transcript) {
  if (transcript.list_id && !list_exists(snapshot_, *transcript.list_id)) return;
  // Added before save(), so that the saved settings include it. If saving fails it stays in memory
  // and still goes to its window, but listening stops, so no more unsaved speech piles up.
  settings_.transcripts.push_back(transcript);
  if (auto saved = save(); !saved) {
    const std::string sentence = std::string(messages::transcript_unsaved) + saved.error();
    stop_on_voice_error(sentence);
    if (captures_.current && !captures_.current->dictation()) pause_listening(*captures_.current);
    listening_status();
    notice(sentence);
  }
  event_to(transcript.surface, transcript_detail(transcript));
  // The 64th transcript pauses listening. The check on `stop_requested` keeps a capture already
  // paused above, after a failed save, from being paused and announced twice.
  if (settings_.transcripts.size() >= max_retained && captures_.current && !captures_.current->dictation() &&
      !captures_.current->stop_requested) {
    pause_listening(*captures_.current);
    listening_status();
    notice(messages::listening_paused);
  }
}

Result<VoiceSettings> Worker::voice_settings() const {
  auto voice = VoiceSettings::from_json(member(snapshot_, "voice"));
  if (!voice) return fail(messages::voice_invalid);
  return voice;
}

// A list that disappeared takes its waiting and running speech with it.
void Worker::drop_lost_lists() {
  auto gone = [&](const std::optional<std::string>& list) { return list && !list_exists(snapshot_, *list); };
  if (captures_.queued && gone(captures_.queued->list_id)) {
    DictationRequest request = *std::exchange(captures_.queued, std::nullopt);
    event_to(request.surface, request.event("stopped"));
  }
  for (auto* slot : {&captures_.current, &captures_.stopping}) {
    // A cancelled capture stays in its slot until its final event, so the `active` test keeps the
    // next snapshot from cancelling and announcing it again.
    if (!*slot || !(*slot)->active || !gone((*slot)->list_id)) continue;
    (*slot)->stop(true);
    event_to((*slot)->surface, (*slot)->event("stopped"));
  }
}

// Whether listening should run, and with what, after a new snapshot.
void Worker::derive_listening() {
  auto voice = voice_settings();
  if (voice)
    if (auto valid = voice->validate(); !valid) voice = pass(std::move(valid));
  if (!voice) {
    stop_on_voice_error(voice.error());
    notice(voice.error());
  } else {
    // An earlier voice error is forgiven only when the voice settings themselves changed. A
    // snapshot that differs elsewhere leaves listening stopped instead of repeating the failure.
    if (!stored_voice_ || *stored_voice_ != *voice) {
      stored_voice_ = *voice;
      voice_error_.reset();
    }
    const json::Value& entry_list = member(member(snapshot_, "entryDefaults"), "listId");
    if (voice->enabled && !settings_.listening_blocked && entry_list.is_string() &&
        settings_.listening_list != entry_list.get<std::string>()) {
      settings_.listening_list = entry_list.get<std::string>();
      if (auto saved = save(); !saved) {
        stop_on_voice_error(saved.error());
        notice(saved.error());
        // Turning `voice` into the failure makes the condition below false, so listening does not
        // run into a list whose choice was not saved.
        voice = pass(std::move(saved));
      }
    }
  }
  if (voice && voice->enabled && !settings_.listening_blocked && !voice_error_ && settings_.listening_list &&
      list_exists(snapshot_, *settings_.listening_list)) {
    VoiceSettings running = *voice;
    running.enabled = true;
    listening_request_.emplace(*settings_.listening_list, std::move(running));
  } else {
    listening_request_.reset();
  }
  if (auto& c = captures_.current; c && !c->dictation() && !c->stop_requested) {
    const auto& was = c->listening->settings;
    // Compares only what a running session was started with. A new trigger word, say, makes this
    // false: the capture is paused, and its successor starts with the new settings once the slot
    // is free.
    bool same = listening_request_ && c->list_id == listening_request_->first &&
                was.trigger == listening_request_->second.trigger &&
                was.pause_ms == listening_request_->second.pause_ms &&
                was.voice_threshold == listening_request_->second.voice_threshold;
    if (!same) pause_listening(*c);
  }
  if (auto r = advance_capture(); !r) {
    stop_on_voice_error(r.error());
    notice(r.error());
  } else {
    listening_status();
  }
}

}  // namespace orvel::worker
