// Activation delivery: queued activations are presented in their window,
// and each is removed once the page has taken it.
#include "worker/presentations.h"

#include <iostream>

#include "base/id.h"
#include "desktop/instance.h"
#include "base/fail.h"
#include "worker/fields.h"
#include "worker/messages.h"
#include "worker/snapshot_cache.h"

namespace orvel::worker {

namespace {

using desktop::UiEvent;

// Deletes a queue file; one already gone counts as deleted.
Result<void> remove_activation(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  // On failure the file stays queued. Callers return before they drop their record of it, or keep
  // that record, so the removal can be tried again.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(messages::removal_failed);
  return {};
}

// The page event and window of each presented activation kind.
struct Presented {
  // A view, not a copy: presentation_of fills it with string literals, which last as long as the
  // program. A built string here would dangle.
  std::string_view event;
  json::Value detail;
  Surface surface;
};

// The activation's type picks the event, its detail and the window. The id is used for an entry
// alone: the page receives it as "activationId", and acknowledge() looks an entry up by the same
// id.
Presented presentation_of(const boundary::Activation& activation, const std::string& id) {
  using namespace boundary;
  return std::visit(
      [&](const auto& a) -> Presented {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, QuickAdd>) {
          return {"orvel:quick-add", json::Value::object(), Surface::quick_add};
        } else if constexpr (std::is_same_v<T, Account>) {
          return {"orvel:account-request", json::Value::object(), Surface::panel};
        } else if constexpr (std::is_same_v<T, Authorise>) {
          return {"orvel:mcp-request", json::Value{{"code", a.code}}, Surface::panel};
        } else if constexpr (std::is_same_v<T, Entry>) {
          // An entry without a list still carries "listId", with null as its value.
          json::Value list = a.list_id ? json::Value(*a.list_id) : json::Value();
          return {"orvel:entry", json::Value{{"text", a.text}, {"listId", list}, {"activationId", id}},
                  Surface::quick_add};
        } else if constexpr (std::is_same_v<T, Join>) {
          return {"orvel:invite", json::Value{{"uri", a.uri}}, Surface::panel};
        } else if constexpr (std::is_same_v<T, OpenTask>) {
          return {"orvel:open-task", json::Value{{"listId", a.list_id}, {"taskId", a.task_id}}, Surface::main};
        } else {
          // Focus; an "add" is saved and a quit handed on, never presented.
          return {"orvel:focus", json::Value::object(), Surface::main};
        }
      },
      activation.value);
}

// ---- Activations ----

template <typename Pending>
bool settled(Pending& p) {
  // A future can be read once, so the result is kept in `delivered` and later calls answer from
  // there.
  if (p.delivered) return true;
  // Polls without blocking. valid() has to be tested first, since waiting on a future that was
  // already read is undefined.
  if (!p.receiver.valid() || p.receiver.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
  try {
    // get() uses up the receiver even when it throws. After a broken promise the record has
    // neither a page nor a valid receiver, which deliver() takes as not yet out.
    p.delivered = p.receiver.get();
  } catch (const std::future_error&) {
    // Closed without a page: presented again by the next drain.
  }
  return p.delivered.has_value();
}

}  // namespace

// One file that can't be removed doesn't stop the walk: its record stays for the next call, and
// the last such error is returned.
Result<void> Presentations::finish(const SnapshotCache& cache) {
  Result<void> last;
  for (auto it = pending_.begin(); it != pending_.end();) {
    // An entry is finished when the cache lists it as accepted, even if the page took it long
    // before; other kinds are finished once a page has taken them.
    bool finished = it->second.entry ? cache.accepted(it->first) : settled(it->second);
    if (finished) {
      // The file goes before the record. The other way round, a file that could not be deleted
      // would look new to deliver() and be presented again.
      if (auto r = remove_activation(it->second.file); !r) {
        last = r;
      } else {
        // erase() already gives the next element, so the increment below must be skipped.
        it = pending_.erase(it);
        continue;
      }
    }
    ++it;
  }
  return last;
}

Result<void> Presentations::present(const std::string& id, const std::filesystem::path& file,
                                                        const boundary::Activation& activation, const Pages& pages) {
  Presented shown = presentation_of(activation, id);
  std::promise<std::string> channel;
  // Taken before the promise is moved into the presentation, since a moved-from promise has no
  // future to give.
  std::future<std::string> receiver = channel.get_future();
  desktop::Presentation presentation{std::move(channel), std::move(shown.detail), shown.event};
  // A failed post leaves no new record, so the activation is still queued and a later drain offers
  // it again.
  if (!pages.post(UiEvent{UiEvent::Present{shown.surface, std::move(presentation)}}))
    return fail(messages::view_unavailable);
  // Overwrites a record under the same id, as when an earlier window closed without taking the
  // activation.
  pending_[id] = Pending{std::move(receiver), file, std::nullopt,
                               std::holds_alternative<boundary::Entry>(activation.value), shown.surface};
  return {};
}

// The shell runs the close handshake, so every page saves before the end.
static Result<void> hand_quit_to_shell(const std::filesystem::path& file, const Pages& pages) {
  // Removed before the quit is posted, so that a quit already handed on is not found in the queue
  // again.
  if (auto r = remove_activation(file); !r) return r;
  if (!pages.post(UiEvent{UiEvent::QuitRequested{}})) return fail(messages::view_unavailable);
  return {};
}

void Presentations::offer(Reach& reach) {
  if (!reach.pages().ready(Surface::main)) return;
  if (auto r = deliver(reach); !r) reach.pages().notice(r.error());
}

// finish() runs first so that files already dealt with are gone before the queue is read. Each
// ready file is then removed, left waiting, saved, handed on or presented. An error in the loop
// returns at once and leaves the later files queued for the next call.
Result<void> Presentations::deliver(Reach& reach) {
  if (auto r = finish(reach.cache()); !r) return r;
  auto pass = instance::pending(reach.workspace());
  if (!pass) return orvel::pass(std::move(pass));
  // A file that can never be delivered is set aside so the rest go on.
  for (const auto& refused : pass->refused)
    if (auto moved = instance::set_aside(reach.workspace(), refused, std::cerr); !moved)
      reach.pages().notice(moved.error());
  for (const auto& [file, queued] : pass->ready) {
    const auto& activation = queued.activation;
    bool entry = std::holds_alternative<boundary::Entry>(activation.value);
    // Saved already, so showing it again would invite a second save; only the file is left to
    // remove.
    if (entry && reach.cache().accepted(queued.id)) {
      if (auto r = remove_activation(file); !r) return r;
      continue;
    }
    if (auto it = pending_.find(queued.id); it != pending_.end()) {
      Pending& p = it->second;
      // Skipped while a page has it or is still being asked. It goes on to be presented again when
      // the receiver was used up with no page recorded, either by a closed window or by
      // page_ready().
      if (settled(p) || p.receiver.valid()) continue;
    }
    if (const auto* add = std::get_if<boundary::Add>(&activation.value)) {
      // The queue id serves as the request id, so a repeat after a failed removal carries the same
      // id as the first try.
      auto answer = reach.run(json::Value{{"op", "entry"}, {"text", add->text}, {"request_id", queued.id}});
      if (!answer) return orvel::pass(std::move(answer));
      // Only a notice: the runtime has already answered the entry, and returning here would keep
      // the file and run it again.
      if (auto r = reach.accept_answer(*answer); !r) reach.pages().notice(r.error());
      // accept_answer() spends the plan only when the cache took something newer, so it is spent
      // here in every case.
      reach.forget_reminders();
      if (auto r = remove_activation(file); !r) return r;
      continue;
    }
    if (std::holds_alternative<boundary::Quit>(activation.value)) {
      if (auto r = hand_quit_to_shell(file, reach.pages()); !r) return r;
      continue;
    }
    if (auto r = present(queued.id, file, activation, reach.pages()); !r) return r;
  }
  return {};
}

// Looks for the id among the presented activations first and then in the queue on disk. An id
// found in neither is still answered as acknowledged, so a page may repeat its request.
Result<json::Value> Presentations::acknowledge(const desktop::RequestSource& source,
                                                                   const json::Value& command, Reach& reach) {
  if (source.surface != Surface::quick_add) return fail(messages::ack_quick_add_only);
  const json::Value& given = member(command, "activation_id");
  auto id = given.is_string() ? sharing::parse_uuid(given.get_ref<const std::string&>()) : std::nullopt;
  if (!id) return fail(messages::activation_id_invalid);
  auto acknowledge = [&](const std::filesystem::path& file) -> Result<void> {
    // The page's word is not enough: until the cache lists the entry as accepted, its file stays
    // and the page gets entry_unsaved.
    if (!reach.cache().accepted(*id)) return fail(messages::entry_unsaved);
    return remove_activation(file);
  };
  if (auto it = pending_.find(*id); it != pending_.end()) {
    if (!it->second.entry) return fail(messages::not_an_entry);
    if (auto r = acknowledge(it->second.file); !r) return pass(std::move(r));
    pending_.erase(it);
  } else {
    // Nothing is recorded under this id in memory, but its file may still be queued, so the queue
    // itself is searched.
    auto pass = instance::pending(reach.workspace());
    if (!pass) return orvel::pass(std::move(pass));
    for (const auto& [file, queued] : pass->ready) {
      if (queued.id != *id) continue;
      if (!std::holds_alternative<boundary::Entry>(queued.activation.value)) return fail(messages::not_an_entry);
      if (auto r = acknowledge(file); !r) return orvel::pass(std::move(r));
    }
  }
  return json::Value{{"acknowledged", true}};
}

void Presentations::page_ready(const desktop::RequestSource& source) {
  for (auto& [id, p] : pending_) {
    if (!p.entry || p.surface != source.surface) continue;
    // Settled first, so that an answer already waiting in the receiver is counted before the pages
    // are compared.
    settled(p);
    // If page A took the entry and page B becomes ready in that window, the mark is cleared; its
    // receiver is already used up, so the next deliver() presents the entry to B. If A itself
    // reports ready again, the mark stays.
    if (p.delivered && *p.delivered != source.page) p.delivered.reset();
  }
}

}  // namespace orvel::worker
