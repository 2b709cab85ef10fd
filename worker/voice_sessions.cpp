// Dictation and continuous listening in the worker: the capture slots, the
// lanes each session posts its events through, listening derived from every
// snapshot, and the transcripts kept until their window accepts them.
#include "worker/voice_sessions.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "base/id.h"
#include "base/fail.h"
#include "worker/fields.h"
#include "worker/messages.h"
#include "worker/snapshot_cache.h"

namespace orvel::worker {

namespace {

// Holds the worker's speech state, serves the page requests that change it and reacts to what the
// capture sessions report. dictate() queues a request and advance_capture() starts it once
// `current` is empty; the session's lane posts numbered messages, which dictation() and
// listening() match to a slot. Finished speech goes through retain() into `transcripts_` and stays
// there until ack_transcript() removes it or prune() finds its list gone. derive_listening()
// decides from the cached snapshot whether listening should run. Changes to the stored members
// come before reach.save(), and handlers empty `current` before calling advance_capture().
constexpr std::size_t max_retained = 64;

// A missing list goes out as an explicit null, so the page finds the "listId" key either way.
json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// Level, Started and Processing leave the session open. The lane uses this answer to tell a proper
// end from a lost session, so a new closing event has to be added here.
bool final_event(const capture::Event& e) {
  return std::holds_alternative<capture::event::Transcript>(e) || std::holds_alternative<capture::event::Failed>(e);
}
bool final_event(const capture::ListeningEvent& e) { return std::holds_alternative<capture::ListeningEvent::Ended>(e.value); }

// A session's events as the worker's messages of its capture. A session
// that ends without its final event is reported as `lost` says.
template <typename Event, typename Wrapped>
channel::Sender<Event> lane_for(const Sender& self, std::size_t room, CaptureNumber number, Event lost) {
  // The number is copied into the wrapper and travels with each event, including `lost`. It is
  // what lets a handler recognise a message whose capture has already left its slot.
  return channel::lane<Event, Message>(
      self, room, [number](Event e) -> Message { return Wrapped{number, std::move(e)}; },
      [](const Event& e) { return final_event(e); }, std::move(lost));
}

}  // namespace

json::Value transcript_detail(const Transcript& t) {
  json::Writer w;
  write_transcript(w, t);
  json::Value detail = json::parse(w.text()).value_or(json::Value::object());
  detail["state"] = "ready";
  return detail;
}

// ---- The capture slots ----

std::string_view state_word(CaptureState state) {
  // There is no default case, so a state added to the enum can be caught by a switch warning. A
  // value that matches no case reads "error".
  switch (state) {
    case CaptureState::starting: return "starting";
    case CaptureState::recording: return "recording";
    case CaptureState::capturing: return "capturing";
    case CaptureState::processing: return "processing";
    case CaptureState::paused: return "paused";
    case CaptureState::stopped: return "stopped";
    case CaptureState::error: break;
  }
  return "error";
}

json::Value DictationRequest::event(CaptureState state) const {
  return {{"kind", "dictation"},      {"state", state_word(state)}, {"sessionId", session_id},
          {"listId", text_or_null(list_id)}, {"draftId", draft_id}, {"listening", false}};
}

json::Value Capture::event(CaptureState shown) const {
  bool listening_now = listening && active && shown != CaptureState::error && shown != CaptureState::stopped;
  json::Value detail = {{"kind", dictation() ? "dictation" : "listening"},
                        {"state", state_word(shown)},
                        {"sessionId", session_id},
                        {"listId", text_or_null(list_id)},
                        {"listening", listening_now}};
  // Only a dictation carries a draft; for listening the key is left out, not sent as null.
  if (draft_id) detail["draftId"] = *draft_id;
  return detail;
}

void Capture::stop(bool cancel) {
  stop_requested = true;
  if (cancel) {
    // From here on the handlers ignore this capture's speech, though it keeps its slot until the
    // final event. After a plain stop `active` remains true, and what was already said still
    // arrives.
    active = false;
    control.reset();
  } else if (control) {
    control->stop();
  }
}

Result<void> Captures::queue_dictation(DictationRequest request) {
  if (queued || (current && current->dictation())) return fail(messages::dictation_busy);
  queued = std::move(request);
  if (current) {
    // Listening is stopped, not cancelled, so a phrase spoken just before the dictation is still
    // kept. The request starts when listening() later empties `current`.
    current->stop(false);
    current->state = CaptureState::paused;
  }
  return {};
}

std::optional<DictationRequest> Captures::cancel_pending(std::string_view session_id) {
  // Matches only a request that has not started; for a running dictation this returns nothing and
  // end_dictation() goes on to look in `current`.
  if (!queued || queued->session_id != session_id) return std::nullopt;
  return std::exchange(queued, std::nullopt);
}

void Captures::cancel() {
  queued.reset();
  for (auto* slot : {&current, &stopping})
    if (*slot) (*slot)->stop(true);
}

// ---- Settings ----

VoiceSessions::VoiceSessions(const Settings& settings, Sender self)
    : self_(std::move(self)),
      listening_list_(settings.listening_list),
      listening_blocked_(settings.listening_blocked),
      transcripts_(settings.transcripts) {}

// Copies the members out and leaves them in place as the working state. That is why a handler that
// changes them and then fails to save has to put the old values back itself.
void VoiceSessions::write(Settings& settings) const {
  settings.listening_list = listening_list_;
  settings.listening_blocked = listening_blocked_;
  settings.transcripts = transcripts_;
}

// ---- Starting captures ----

Result<void> VoiceSessions::advance_capture(Reach& reach) {
  // Callers may ask at any time: a filled slot means wait, and the final event, or Stopping, of
  // the capture in it brings another call.
  if (captures_.current) return {};
  if (!captures_.queued) return resume_listening(reach);
  // A number even for a session that fails to start: its lane still
  // reports it lost, and that report must find no capture.
  CaptureNumber number = ++captures_.counter;
  capture::Event lost = capture::event::Failed{std::string(messages::dictation_unexpected)};
  auto control = capture::start_dictation(
      lane_for<capture::Event, Dictation>(self_, capture::kDictationEvents, number, std::move(lost)));
  // Taken out of the queue whether or not the start succeeded. A failed request left there would
  // be tried again on each call and would refuse new dictations as busy.
  DictationRequest request = *std::exchange(captures_.queued, std::nullopt);
  if (control) {
    captures_.current = Capture{.listening = std::nullopt,
                                .control = std::move(*control),
                                .session_id = std::move(request.session_id),
                                .list_id = std::move(request.list_id),
                                .draft_id = std::move(request.draft_id),
                                .started = std::chrono::steady_clock::now(),
                                .number = number,
                                .surface = request.surface};
    return {};
  }
  json::Value detail = request.event(CaptureState::error);
  detail["message"] = control.error();
  reach.pages().to(request.surface, "orvel:voice", std::move(detail));
  // Listening may have been stopped to make way for this dictation, so it is offered the
  // microphone again. Its own failure is only a notice; the dictation's is the one returned.
  if (auto r = resume_listening(reach); !r) reach.pages().notice(r.error());
  return pass(std::move(control));
}

Result<void> VoiceSessions::resume_listening(Reach& reach) {
  // These cases return success, because having nothing to start is no error. `transcripts_` at 64
  // holds listening back; an acknowledgement that brings it to 63 lets the next call through.
  if (!listening_request_ || voice_error_ || captures_.busy() || transcripts_.size() >= max_retained) return {};
  const auto& [list_id, voice] = *listening_request_;
  // Built before the session starts, so an unusable trigger fails without opening the microphone.
  auto trigger = VoiceTrigger::create(voice.trigger);
  if (!trigger) return pass(std::move(trigger));
  CaptureNumber number = ++captures_.counter;
  capture::ListeningEvent lost{capture::ListeningEvent::Ended{std::string(messages::listening_unexpected)}};
  auto control = capture::start_listening(
      lane_for<capture::ListeningEvent, Listening>(self_, capture::kListeningEvents, number, std::move(lost)),
      std::chrono::milliseconds(voice.pause_ms), voice.voice_threshold, voice.trigger);
  if (!control) return pass(std::move(control));
  auto session_id = workspace::new_id();
  if (!session_id) return pass(std::move(session_id));  // dropping the control cancels
  captures_.current = Capture{.listening = ListeningConfig{voice, std::move(*trigger)},
                              .control = std::move(*control),
                              .session_id = std::move(*session_id),
                              .list_id = list_id,
                              .draft_id = std::nullopt,
                              .started = std::chrono::steady_clock::now(),
                              .number = number,
                              .surface = Surface::main};
  reach.pages().to_ready("orvel:voice", captures_.current->event(CaptureState::starting));
  return {};
}

// ---- Session events ----

void VoiceSessions::dictation(Dictation&& message, Reach& reach) {
  auto& slot = captures_.current;
  if (!slot || !slot->dictation() || slot->number != message.number) return;  // stale
  const Pages& pages = reach.pages();
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, capture::event::Started> || std::is_same_v<T, capture::event::Processing>) {
          if (!slot->active) return;
          if constexpr (std::is_same_v<T, capture::event::Started>) {
            // Started moves the state only from `starting`. If the page has already asked to
            // finish, the state is `processing` and a late Started leaves it so.
            if (slot->state == CaptureState::starting) slot->state = CaptureState::recording;
          } else {
            slot->state = CaptureState::processing;
          }
          pages.to(slot->surface, "orvel:voice", slot->event(slot->state));
          return;
        } else if constexpr (std::is_same_v<T, capture::event::Level>) {
          // Only while recording: a level after a stop would undo the page's "processing".
          if (!slot->active || slot->stop_requested || slot->state != CaptureState::recording) return;
          // The level rides on an ordinary recording event and is not stored, so replay() shows a
          // later page the state without it.
          json::Value detail = slot->event(CaptureState::recording);
          detail["level"] = e.level;
          pages.to(slot->surface, "orvel:voice", std::move(detail));
        } else {
          // Moved out first, because both retain() and advance_capture() look at `current`: the
          // one would see a dictation that is over, the other would refuse to start anything.
          Capture done = *std::exchange(slot, std::nullopt);
          if constexpr (std::is_same_v<T, capture::event::Transcript>) {
            // A cancelled dictation and one without words end alike, with "stopped" and no
            // transcript to acknowledge.
            if (!done.active || blank(e.text))
              pages.to(done.surface, "orvel:voice", done.event(CaptureState::stopped));
            else
              retain(Transcript{"dictation", done.session_id, done.list_id, done.draft_id, std::move(e.text),
                                done.surface},
                     reach);
          } else if (!done.active) {
            pages.to(done.surface, "orvel:voice", done.event(CaptureState::stopped));
          } else {
            voice_error(done, e.message, pages);
          }
          if (auto r = advance_capture(reach); !r) reach.pages().notice(r.error());
        }
      },
      message.event);
}

void VoiceSessions::listening(Listening&& message, Reach& reach) {
  std::optional<Capture>* slot = nullptr;
  // A message can belong to the running session or to the one winding down. If neither number
  // matches, the session is already gone and its message is dropped.
  if (captures_.current && !captures_.current->dictation() && captures_.current->number == message.number)
    slot = &captures_.current;
  else if (captures_.stopping && captures_.stopping->number == message.number)
    slot = &captures_.stopping;
  if (slot == nullptr) return;
  Capture& c = **slot;
  Pages& pages = reach.pages();
  using E = capture::ListeningEvent;
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::Listening> || std::is_same_v<T, E::Capturing> ||
                      std::is_same_v<T, E::Processing>) {
          // After a plain stop the capture is still active, so `stop_requested` has to be tested
          // too; otherwise a late event would replace `paused`.
          if (!c.active || c.stop_requested) return;
          c.state = std::is_same_v<T, E::Listening>   ? CaptureState::recording
                    : std::is_same_v<T, E::Capturing> ? CaptureState::capturing
                                                      : CaptureState::processing;
          pages.to_ready("orvel:voice", c.event(c.state));
        } else if constexpr (std::is_same_v<T, E::Stopping>) {
          // The microphone is free for a waiting dictation while the last
          // transcripts are still on their way.
          if (slot != &captures_.current || captures_.stopping) return;
          // listening_status() now finds no listening capture in `current` and reports "paused" if
          // listening is still wanted. `c` refers to the emptied slot from here on and must not be
          // read.
          captures_.stopping = std::exchange(captures_.current, std::nullopt);
          listening_status(pages);
          if (auto r = advance_capture(reach); !r) pages.notice(r.error());
        } else if constexpr (std::is_same_v<T, E::Transcript>) {
          // `stop_requested` is deliberately left out of the test: speech that was under way when
          // listening paused still counts, also from the `stopping` slot.
          if (!c.active) return;
          // Time since the capture began, which the trigger takes along with the text. A phrase
          // stamped no later than the start gives 0; one 2.25 seconds after it gives 2250.
          std::uint64_t ms = 0;
          if (e.at > c.started) {
            auto span = std::chrono::duration_cast<std::chrono::milliseconds>(e.at - c.started).count();
            ms = span < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(span);
          }
          auto entry = c.listening->trigger.accept(e.text, ms);
          if (!entry) {
            // A plain stop, so the session can wind down and report Ended. With `stop_requested`
            // set, an Ended without a message raises no second error over the one recorded here.
            c.stop(false);
            stop_on_voice_error(entry.error());
            pages.notice(entry.error());
            listening_status(pages);
          } else if (*entry) {
            auto session_id = workspace::new_id();
            if (!session_id) return pages.notice(session_id.error());
            retain(Transcript{"listening", std::move(*session_id), c.list_id, std::nullopt, std::move(**entry),
                              Surface::main},
                   reach);
          }
        } else {
          Capture done = *std::exchange(*slot, std::nullopt);
          // Silent endings are those after a cancel, and those after a requested stop that bring
          // no message. The lane's `lost` event does carry a message, so a session lost while
          // stopping is still reported.
          if (done.active && (e.message || !done.stop_requested)) {
            const std::string sentence = e.message ? *e.message : std::string(messages::listening_stopped);
            stop_on_voice_error(sentence);
            voice_error(done, sentence, pages);
          }
          listening_status(pages);
          // Comes after stop_on_voice_error(), which has cleared the request by now; called
          // earlier, it could start listening again straight after a failure. A waiting dictation
          // still gets its turn.
          if (auto r = advance_capture(reach); !r) pages.notice(r.error());
        }
      },
      message.event.value);
}

void VoiceSessions::voice_error(const Capture& capture, std::string_view sentence, const Pages& pages) const {
  json::Value detail = capture.event(CaptureState::error);
  detail["message"] = std::string(sentence);
  pages.to(capture.surface, "orvel:voice", std::move(detail));
}

// ---- Page requests ----

namespace {

// A page's speech session id, stored lower case and hyphenated.
Result<std::string> session(const json::Value& command) {
  const json::Value& session = member(command, "session_id");
  // A missing id, one that is not a string and one that does not parse all get the same refusal.
  // Later comparisons use the parsed form, so a page may write the same id in another letter case.
  auto id = session.is_string() ? sharing::parse_uuid(session.get_ref<const std::string&>()) : std::nullopt;
  if (!id) return fail(messages::session_invalid);
  return *id;
}

Result<std::string> draft_id(const json::Value& command) {
  const json::Value& draft = member(command, "draft_id");
  if (!draft.is_string()) return fail(messages::draft_invalid);
  const std::string& text = draft.get_ref<const std::string&>();
  // One to 80 characters from letters, digits, hyphen and underscore. "note-1" passes; "note 1"
  // fails on the space, and 81 letters fail on length.
  bool ok = !text.empty() && text.size() <= 80 && std::ranges::all_of(text, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!ok) return fail(messages::draft_invalid);
  return text;
}

}  // namespace

Result<json::Value> VoiceSessions::entry_request(const RequestSource& source,
                                                                     const json::Value& command) const {
  if (source.surface != Surface::main) return fail(messages::entry_main_only);
  const json::Value& list = member(command, "list_id");
  // The page has to repeat what was kept: id, text and list together. A transcript kept for list A
  // does not match a command naming list B, and one without a list matches only a command that
  // names none.
  auto matches = [&](const Transcript& t) {
    if (t.kind != "listening" || member(command, "request_id") != t.session_id || member(command, "text") != t.transcript)
      return false;
    return list.is_string() ? t.list_id == list.get<std::string>() : !t.list_id;
  };
  auto it = std::ranges::find_if(transcripts_, matches);
  if (it == transcripts_.end()) return fail(messages::entry_not_retained);
  // Built from the kept transcript; only the cursor comes from the page. The transcript's own id
  // serves as the request id, so asking twice sends the same id. Nothing is removed here; that is
  // left to ack_transcript().
  return json::Value{{"op", "entry"},
                     {"text", it->transcript},
                     {"list_id", it->list_id ? json::Value(*it->list_id) : json::Value()},
                     {"request_id", it->session_id},
                     {"cursor", member(command, "cursor")}};
}

void VoiceSessions::protect_lists(json::Value& protect) const {
  auto add = [&](const std::optional<std::string>& list) {
    // `protect` may already hold ids from the caller, so each one is looked up before it is added
    // and a list used by several transcripts appears once.
    if (list && std::ranges::find(protect, json::Value(*list)) == protect.end()) protect.push_back(*list);
  };
  // Both slots count, since a session winding down can still deliver speech for its list. A
  // cancelled capture will keep nothing, so its list needs no protection.
  for (const auto* slot : {&captures_.current, &captures_.stopping})
    if (*slot && (*slot)->active) add((*slot)->list_id);
  if (captures_.queued) add(captures_.queued->list_id);
  for (const auto& t : transcripts_) add(t.list_id);
}

Result<json::Value> VoiceSessions::dictate(const RequestSource& source, const json::Value& command,
                                                               Reach& reach) {
  // A window takes one dictation transcript at a time: it must acknowledge the last before it may
  // start another. Waiting listening entries, or a transcript of another window, do not stand in
  // the way.
  if (std::ranges::any_of(transcripts_,
                          [&](const Transcript& t) { return t.kind == "dictation" && t.surface == source.surface; }))
    return fail(messages::transcript_pending);
  auto session_id = session(command);
  if (!session_id) return pass(std::move(session_id));
  auto draft = draft_id(command);
  if (!draft) return pass(std::move(draft));
  const json::Value& list = member(command, "list_id");
  std::string list_id;
  // A list named by the page wins; null or no list at all falls back to the snapshot's entry list.
  // Any other type, such as a number, is refused and not treated as absent.
  if (list.is_string()) {
    list_id = list.get<std::string>();
  } else if (!list.is_null()) {
    return fail(messages::dictation_list_invalid);
  } else if (const auto& fallback = reach.cache().entry_list()) {
    list_id = *fallback;
  }
  if (!reach.cache().has_list(list_id)) return fail(messages::dictation_list_missing);
  DictationRequest request{std::move(*session_id), std::move(*draft), std::move(list_id), source.surface};
  // Made before the request is moved into the queue, and sent only after queueing succeeded, so a
  // refused request never shows as "starting".
  json::Value starting = request.event(CaptureState::starting);
  if (auto queued = captures_.queue_dictation(std::move(request)); !queued) return pass(std::move(queued));
  listening_status(reach.pages());
  reach.pages().to(source.surface, "orvel:voice", std::move(starting));
  // Succeeds without starting anything while listening still holds `current`; the answer is
  // "starting" all the same, and listening() starts the dictation later. On failure the window has
  // already had its "error" event.
  if (auto r = advance_capture(reach); !r) return pass(std::move(r));
  return json::Value{{"state", state_word(CaptureState::starting)}};
}

Result<json::Value> VoiceSessions::end_dictation(const RequestSource& source,
                                                                     const json::Value& command, bool cancel,
                                                                     Reach& reach) {
  auto session_id = session(command);
  if (!session_id) return pass(std::move(session_id));
  // Checked before cancel_pending(), which compares only the id and would remove another window's
  // request.
  if (captures_.queued && captures_.queued->session_id == *session_id && captures_.queued->surface != source.surface)
    return fail(messages::dictation_other_window);
  // A request that has not started has no speech to finish, so finishing and cancelling both just
  // drop it. The call below then lets listening back in if the slot is free.
  if (auto request = captures_.cancel_pending(*session_id)) {
    reach.pages().to(source.surface, "orvel:voice", request->event(CaptureState::stopped));
    if (auto r = advance_capture(reach); !r) return pass(std::move(r));
    return json::Value{{"state", state_word(CaptureState::stopped)}};
  }
  auto& c = captures_.current;
  if (!c || !c->dictation() || c->session_id != *session_id || c->surface != source.surface)
    return fail(messages::dictation_not_active);
  c->stop(cancel);
  // Set before the event is built. `processing` also holds back late Started and Level events; the
  // capture itself leaves the slot only with its final event.
  c->state = cancel ? CaptureState::stopped : CaptureState::processing;
  reach.pages().to(source.surface, "orvel:voice", c->event(c->state));
  return json::Value{{"state", state_word(c->state)}};
}

Result<json::Value> VoiceSessions::ack_transcript(const RequestSource& source,
                                                                      const json::Value& command, Reach& reach) {
  auto session_id = session(command);
  if (!session_id) return pass(std::move(session_id));
  auto it = std::ranges::find_if(transcripts_, [&](const Transcript& t) {
    return t.session_id == *session_id && t.surface == source.surface;
  });
  if (it != transcripts_.end()) {
    // Taken before the erase, which invalidates `it`. If saving fails the transcript returns to
    // the same place: the one at index 2 goes back between its old neighbours, so replay() keeps
    // its order.
    auto index = it - transcripts_.begin();
    Transcript kept = std::move(*it);
    transcripts_.erase(it);
    if (auto saved = reach.save(); !saved) {
      transcripts_.insert(transcripts_.begin() + index, std::move(kept));
      return pass(std::move(saved));
    }
  }
  // Runs also when no transcript matched, so repeating an acknowledgement does no harm. Going from
  // 64 kept to 63 is what lets paused listening start again; a failure there is only a notice, as
  // the removal is already saved.
  if (auto r = advance_capture(reach); !r) reach.pages().notice(r.error());
  return json::Value{{"acknowledged", true}};
}

// A page that becomes ready asks with "resume": like a restart, it tries
// again after an error, but only into the list the person chose and only
// while that list exists; it never lifts the person's listening block.
Result<json::Value> VoiceSessions::switch_listening(const json::Value& command, bool start,
                                                                        Reach& reach) {
  Result<VoiceSettings> voice = reach.cache().voice();
  if (!voice) return pass(std::move(voice));
  // A lambda, so that the answer is worked out at each return, after the change has taken effect,
  // and not from the state on entry.
  auto listening_now = [&] { return json::Value{{"listening", listening_request_.has_value() && !voice_error_}}; };
  if (start && member(command, "resume") == true) {
    if (!listening_blocked_ && listening_list_ && reach.cache().has_list(*listening_list_)) {
      voice_error_.reset();
      derive_listening(reach);
    }
    return listening_now();
  }
  if (start) {
    const json::Value& list = member(command, "list_id");
    if (!list.is_string() || !reach.cache().has_list(list.get_ref<const std::string&>()))
      return fail(messages::listening_list_missing);
    // Both values are kept, because they are changed and saved together: a failed save must
    // restore the block along with the old list.
    auto before = std::pair(listening_list_, listening_blocked_);
    listening_list_ = list.get<std::string>();
    listening_blocked_ = false;
    if (auto saved = reach.save(); !saved) {
      std::tie(listening_list_, listening_blocked_) = before;
      return pass(std::move(saved));
    }
  }
  voice->enabled = start;
  auto answer = reach.run(json::Value{{"op", "preferences"}, {"voice", voice->to_json()}});
  if (!answer) return answer;
  // Cleared here because derive_listening() forgives an error only when the voice settings differ
  // from those it last saw. Starting again with the same settings would otherwise stay stopped. It
  // comes after run(), so a refused change leaves the error standing.
  voice_error_.reset();
  reach.accept_snapshot(std::move(*answer));
  reach.forget_reminders();
  return listening_now();
}

// ---- Listening ----

std::optional<std::string> VoiceSessions::listening_list() const {
  if (!listening_request_ || voice_error_) return std::nullopt;
  return listening_request_->first;
}

void VoiceSessions::stop_on_voice_error(std::string_view sentence) {
  // Clearing the request and setting the error both matter: either alone keeps resume_listening()
  // from starting, but the sentence is also what listening_detail() shows with "stopped".
  listening_request_.reset();
  voice_error_ = std::string(sentence);
}

json::Value VoiceSessions::listening_detail() const {
  if (!listening_request_) {
    json::Value stopped = {{"kind", "listening"}, {"state", state_word(CaptureState::stopped)}, {"listening", false}};
    if (voice_error_) stopped["message"] = *voice_error_;
    return stopped;
  }
  const auto& current = captures_.current;
  // Reports the capture's own state only while it really listens. A dictation in the slot, a
  // capture asked to stop or an empty slot all fall through to "paused": wanted, but not running
  // now.
  if (current && !current->dictation() && !current->stop_requested) return current->event(current->state);
  return {{"kind", "listening"},
          {"state", state_word(CaptureState::paused)},
          {"listening", true},
          {"listId", listening_request_->first}};
}

void VoiceSessions::listening_status(const Pages& pages) const { pages.to_ready("orvel:voice", listening_detail()); }

void VoiceSessions::retain(Transcript transcript, Reach& reach) {
  if (transcript.list_id && !reach.cache().has_list(*transcript.list_id)) return;
  Pages& pages = reach.pages();
  // A copy, since the transcript is still needed for its event below. It is added before saving
  // and stays even if saving fails, so the window can still acknowledge it.
  transcripts_.push_back(transcript);
  auto pause = [&](Capture& capture) {
    capture.stop(false);
    capture.state = CaptureState::paused;
  };
  if (auto saved = reach.save(); !saved) {
    const std::string sentence = std::string(messages::transcript_unsaved) + saved.error();
    stop_on_voice_error(sentence);
    if (captures_.current && !captures_.current->dictation()) pause(*captures_.current);
    listening_status(pages);
    pages.notice(sentence);
  }
  pages.to(transcript.surface, "orvel:voice", transcript_detail(transcript));
  // Counts both kinds of transcript, but only listening is paused by it. With `stop_requested`
  // already set, by the failed save above for instance, the pause is not announced again.
  if (transcripts_.size() >= max_retained && captures_.current && !captures_.current->dictation() &&
      !captures_.current->stop_requested) {
    pause(*captures_.current);
    listening_status(pages);
    pages.notice(messages::listening_paused);
  }
}

// Returns whether the stored members changed, so the caller knows there is something to save.
// Transcripts without a list stay, as no list's loss concerns them.
bool VoiceSessions::prune(const SnapshotCache& cache) {
  std::size_t before = transcripts_.size();
  std::erase_if(transcripts_, [&](const Transcript& t) { return t.list_id && !cache.has_list(*t.list_id); });
  bool changed = transcripts_.size() != before;
  if (!listening_blocked_ && listening_list_ && !cache.has_list(*listening_list_)) {
    // Losing the chosen list blocks listening instead of letting it move to another list unasked.
    // derive_listening() respects the block, and a start that names a list lifts it.
    listening_blocked_ = true;
    listening_request_.reset();
    changed = true;
  }
  return changed;
}

// A list that disappeared takes its waiting and running speech with it.
void VoiceSessions::drop_lost_lists(Reach& reach) {
  const SnapshotCache& cache = reach.cache();
  auto gone = [&](const std::optional<std::string>& list) { return list && !cache.has_list(*list); };
  if (captures_.queued && gone(captures_.queued->list_id)) {
    DictationRequest request = *std::exchange(captures_.queued, std::nullopt);
    reach.pages().to(request.surface, "orvel:voice", request.event(CaptureState::stopped));
  }
  for (auto* slot : {&captures_.current, &captures_.stopping}) {
    // A capture already cancelled remains in its slot until its final event; skipping it avoids a
    // repeated "stopped" on each snapshot meanwhile.
    if (!*slot || !(*slot)->active || !gone((*slot)->list_id)) continue;
    (*slot)->stop(true);
    reach.pages().to((*slot)->surface, "orvel:voice", (*slot)->event(CaptureState::stopped));
  }
}

// Whether listening should run, and with what, after a new snapshot.
void VoiceSessions::derive_listening(Reach& reach) {
  Pages& pages = reach.pages();
  const SnapshotCache& cache = reach.cache();
  Result<VoiceSettings> voice = cache.voice();
  if (voice)
    if (auto valid = voice->validate(); !valid) voice = pass(std::move(valid));
  if (!voice) {
    stop_on_voice_error(voice.error());
    pages.notice(voice.error());
  } else {
    // Also true the first time, when nothing is stored yet. After that an error survives snapshots
    // whose voice settings are the same.
    if (!stored_voice_ || *stored_voice_ != *voice) {
      stored_voice_ = *voice;
      voice_error_.reset();
    }
    const auto& entry_list = cache.entry_list();
    // Listening follows the snapshot's entry list, and the new choice is saved before it is used.
    // While blocked or disabled, the old choice is left alone.
    if (voice->enabled && !listening_blocked_ && entry_list && listening_list_ != *entry_list) {
      listening_list_ = *entry_list;
      if (auto saved = reach.save(); !saved) {
        stop_on_voice_error(saved.error());
        pages.notice(saved.error());
        // Replaces the settings with the failure, so the condition below fails and the request is
        // cleared.
        voice = pass(std::move(saved));
      }
    }
  }
  if (voice && voice->enabled && !listening_blocked_ && !voice_error_ && listening_list_ &&
      cache.has_list(*listening_list_)) {
    VoiceSettings running = *voice;
    running.enabled = true;
    listening_request_.emplace(*listening_list_, std::move(running));
  } else {
    listening_request_.reset();
  }
  if (auto& c = captures_.current; c && !c->dictation() && !c->stop_requested) {
    const auto& was = c->listening->settings;
    // Judged by what the session was started with. If pause_ms goes from 800 to 1200 the capture
    // is paused here; the other voice settings can change without interrupting it.
    bool same = listening_request_ && c->list_id == listening_request_->first &&
                was.trigger == listening_request_->second.trigger &&
                was.pause_ms == listening_request_->second.pause_ms &&
                was.voice_threshold == listening_request_->second.voice_threshold;
    if (!same) {
      c->stop(false);
      c->state = CaptureState::paused;
    }
  }
  // A capture just paused still fills `current`, so this usually starts nothing then; the
  // listening() handler calls again once the slot is empty, and the new request takes effect.
  if (auto r = advance_capture(reach); !r) {
    stop_on_voice_error(r.error());
    pages.notice(r.error());
  } else {
    listening_status(pages);
  }
}

void VoiceSessions::replay(Surface surface, const Pages& pages) const {
  // Brings a window up to date without changing anything. Transcripts are sent again each time
  // until they are acknowledged, so a page may see the same session id more than once.
  for (const auto& t : transcripts_)
    if (t.surface == surface) pages.dispatch(surface, "orvel:voice", transcript_detail(t));
  if (const auto& c = captures_.current; c && c->dictation() && c->surface == surface)
    pages.dispatch(surface, "orvel:voice", c->event(c->state));
  // A queued dictation shows as "starting", just as dictate() first announced it; the window
  // cannot tell from this that the microphone is still taken.
  if (const auto& q = captures_.queued; q && q->surface == surface)
    pages.dispatch(surface, "orvel:voice", q->event(CaptureState::starting));
  pages.dispatch(surface, "orvel:voice", listening_detail());
}

}  // namespace orvel::worker
