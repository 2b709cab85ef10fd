/*
 * Saves, discards and publishes the drafts a person is editing, and turns a shared draft into the
 * fields of a task. Saving an edit compares three versions, the one the sender started from, the
 * one stored now and the one proposed, and merges them field by field before the list's document
 * is written. Publishing first builds the task fields with task_draft, then changes the document
 * and hands the earlier task index to remember. The run functions touch the workspace's selection
 * and receipts only after the document step has succeeded.
 */
#include <algorithm>
#include <sstream>

#include "base/fail.h"
#include "engine/messages.h"
#include "entry/parse.h"
#include "records/messages.h"
#include "records/unicode.h"
#include "tasks/drafts.h"
#include "engine/engine.h"
#include "engine/ops.h"

namespace orvel::workspace {
namespace {

using ops::Ending;
using ops::Outcome;


// A date alone means 9:00 that day.
inline constexpr std::int64_t kDateOnlyTime = 32400;
// The length of YYYY-MM-DD. The length alone decides which of the two formats is tried.
inline constexpr std::size_t kDateOnlyBytes = 10;

// The due text the page edits, read as an instant in `zone`.
Result<std::int64_t> read_due(std::string_view text, std::string_view zone_name) {
  date::local_seconds reading;
  std::istringstream in{std::string(text)};
  if (text.size() == kDateOnlyBytes) {
    date::local_days day;
    in >> date::parse("%Y-%m-%d", day);
    // The peek refuses text left over after a date that did parse.
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) return fail(engine::messages::kInvalidDay);
    // The hours are added to the local reading, before the zone is applied, so this means nine on
    // the wall clock there.
    reading = day + std::chrono::seconds(kDateOnlyTime);
  } else {
    date::local_time<std::chrono::minutes> minute;
    in >> date::parse("%Y-%m-%dT%H:%M", minute);
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) return fail(engine::messages::kInvalidLocal);
    reading = minute;
  }
  auto zone = timezone(zone_name);
  if (!zone) return pass(std::move(zone));
  auto instant = calendar::local_time(reading, *zone, false);
  // A reading the clock change makes unusable gets its own sentence; other failures are reported
  // as out of range.
  if (!instant) return fail(instant.error() == orvel::messages::kClocksChange ? engine::messages::kClocksChange : kDateRange);
  // Both ends are allowed: 0 and kLastSecond pass.
  if (*instant < 0 || *instant > kLastSecond) return fail(kDateRange);
  return *instant;
}

// A three-way merge of one field: o is where the edit began, c is what is stored now, and p is the
// proposal, which receives the result. With o "Milk" and c "Oat milk", a p still at "Milk" becomes
// "Oat milk", while a p of "Bread" is a conflict.
template <typename T>
Result<void> merge_field(std::string_view label, const T& o, const T& c, T& p) {
  if (p == o) {
    p = c;
    return {};
  }
  // The stored value did not move, or moved to the same value as the proposal, so p stands.
  if (c == o || c == p) return {};
  return std::unexpected("The draft's " + std::string(label) + " changed elsewhere. Your unsaved entry is still available.");
}

// The ten fields of a draft edit, in merge order.
Result<void> merge_draft(const SharedDraft& o, const SharedDraft& c, SharedDraft& p) {
  // After the first failure the remaining fields are skipped, so the message names the first
  // conflict in this order. By then earlier fields of p may already hold merged values, so p must
  // not be saved when this fails.
  Result<void> ok;
  auto field = [&](std::string_view label, const auto& from_o, const auto& from_c, auto& into) {
    if (ok) ok = merge_draft_field(label, from_o, from_c, into);
  };
  field("title", o.title, c.title, p.title);
  field("notes", o.description, c.description, p.description);
  field("transcript", o.transcript, c.transcript, p.transcript);
  field("reminder", o.due, c.due, p.due);
  field("recurrence", o.repeat, c.repeat, p.repeat);
  field("alarm", o.alarm, c.alarm, p.alarm);
  field("reminder mode", o.manualDue, c.manualDue, p.manualDue);
  field("notes mode", o.manualDescription, c.manualDescription, p.manualDescription);
  field("recurrence mode", o.manualRepeat, c.manualRepeat, p.manualRepeat);
  field("alarm mode", o.manualAlarm, c.manualAlarm, p.manualAlarm);
  return ok;
}

// The list's kept drafts, read again only for what changed since the last
// save, since a person typing saves every few hundred milliseconds.
Result<std::shared_ptr<const List::Drafts>> open_drafts(Workspace& w, std::string_view list_id) {
  List* list = w.list(list_id);
  if (!list) return fail(kListGone);
  return list->drafts();
}

// The pointer leads into the given vector, so the shared drafts it came from must be held for as
// long as it is used.
const SharedDraft* find_draft(const std::vector<SharedDraft>& drafts, std::string_view id) {
  auto it = std::find_if(drafts.begin(), drafts.end(), [&](const SharedDraft& d) { return d.id == id; });
  return it == drafts.end() ? nullptr : &*it;
}

// The saving paths of "save_draft"; answers whether anything was saved.
Result<void> save(Workspace& w, Command::SaveDraft& c) {
  SharedDraft& draft = c.draft;
  // Resolving conflicts writes to the list of the original and skips the merge below; the expected
  // alternatives go to the document along with the resolution.
  if (c.resolve_conflicts) {
    if (!c.original) return fail(engine::messages::kReviewOriginal);
    if (!c.expected_conflicts) return fail(engine::messages::kReviewAlternatives);
    List* list = w.list(c.original->listId);
    if (!list) return fail(kListGone);
    return list->on_document([&](document::Document& d) {
      return document::resolve_draft_conflicts(d, *c.original, draft, *c.expected_conflicts);
    });
  }
  if (c.expected_conflicts) return fail(engine::messages::kReviewExplicitly);
  if (c.original) {
    const SharedDraft& original = *c.original;
    auto drafts = open_drafts(w, original.listId);
    if (!drafts) return pass(std::move(drafts));
    const SharedDraft* current = find_draft((*drafts)->open, original.id);
    if (!current) return fail(engine::messages::kDraftElsewhere);
    const bool moving = draft.listId != original.listId;
    // An edit must keep its id within a list and take a new one when it moves. Same id and same
    // list gives true == false and passes; same id in another list gives true == true and is
    // refused, as is a new id in the same list.
    if ((draft.id == original.id) == moving) return fail(engine::messages::kDraftIds);
    // The merge writes into the command's own draft, so the save at the end stores the merged
    // fields.
    if (auto ok = merge_draft(original, *current, draft); !ok) return ok;
    if (moving) {
      auto there = open_drafts(w, draft.listId);
      if (!there) return pass(std::move(there));
      // The destination is checked before the source draft is discarded, so a refusal here leaves
      // the source as it was.
      if (find_draft((*there)->open, draft.id)) return fail(engine::messages::kDestinationHasDraft);
      // The list is known to exist because open_drafts found it above. The stored version is
      // discarded rather than the sender's original, which may be older.
      auto discarded = w.list(original.listId)->on_document(
          [&](document::Document& d) { return document::discard_draft(d, *current); });
      if (!discarded) return discarded;
    }
  } else {
    auto drafts = open_drafts(w, draft.listId);
    if (!drafts) return pass(std::move(drafts));
    // Without an original this is a new draft. Sending an identical one again is accepted, but a
    // different draft under a used id is refused rather than overwritten.
    if (const SharedDraft* same_id = find_draft((*drafts)->open, draft.id); same_id && *same_id != draft) {
      return fail(engine::messages::kDraftExists);
    }
  }
  List* list = w.list(draft.listId);
  if (!list) return fail(kListGone);
  return list->on_document([&](document::Document& d) { return document::save_draft(d, draft); });
}

}  // namespace

Result<void> merge_draft_field(std::string_view label, const std::string& o,
                                                   const std::string& c, std::string& p) {
  return merge_field(label, o, c, p);
}
Result<void> merge_draft_field(std::string_view label, Repeat o, Repeat c, Repeat& p) {
  return merge_field(label, o, c, p);
}
Result<void> merge_draft_field(std::string_view label, AlarmMode o, AlarmMode c, AlarmMode& p) {
  return merge_field(label, o, c, p);
}
// A bool field cannot conflict: if c and p both differ from o, they are equal.
Result<void> merge_draft_field(std::string_view label, bool o, bool c, bool& p) {
  return merge_field(label, o, c, p);
}

// Builds task fields in one of two ways. With an existing task the title is taken as written;
// without one, its first line is parsed for a due time and the like, and the manual flags decide
// which of the draft's own fields override the parser.
Result<Draft> task_draft(std::string_view zone, const SharedDraft& shared,
                                             const Draft* existing, std::int64_t now) {
  if (!shared.transcript.empty()) return fail(engine::messages::kDictationPending);
  const std::string_view title = unicode::trim(shared.title);
  Draft draft;
  if (existing) {
    draft = Draft{.title = std::string(title), .description = shared.description, .due_at = existing->due_at,
                  .timezone = existing->timezone, .repeat = shared.repeat, .alarm = shared.alarm};
    auto shown = local_input(existing->due_at, zone);
    if (!shown) return pass(std::move(shown));
    // The due is compared as the text the page shows. Untouched text keeps the stored instant,
    // since the formats read_due accepts carry no seconds and reading it again could shift the
    // time.
    if (*shown != shared.due) {
      auto due = read_due(shared.due, zone);
      if (!due) return pass(std::move(due));
      draft.due_at = *due;
    }
  } else {
    // Only the first line is parsed: of "Buy milk\nand oats" the parser sees "Buy milk", and "and
    // oats" is put back after it unread. With no newline, cut is npos and the whole title is
    // parsed.
    const std::size_t cut = title.find('\n');
    const std::string_view first = title.substr(0, cut);
    // A repeat read out of the words that left the title is not flagged,
    // so it must survive a due that is.
    auto parsed = parse::parse_entry_with_defaults(first, now, zone, shared.alarm, shared.repeat);
    if (!parsed) return pass(std::move(parsed));
    draft = std::move(*parsed);
    if (cut != std::string_view::npos && cut + 1 < title.size()) {
      draft.title += '\n';
      draft.title += title.substr(cut + 1);
    }
    if (shared.manualDescription) draft.description = shared.description;
    if (shared.manualRepeat) draft.repeat = shared.repeat;
    if (shared.manualAlarm) draft.alarm = shared.alarm;
    if (shared.manualDue) {
      auto due = read_due(shared.due, zone);
      if (!due) return pass(std::move(due));
      draft.due_at = *due;
    }
  }
  if (auto ok = draft.validate(); !ok) return pass(std::move(ok));
  return draft;
}

namespace ops {

Outcome run(Workspace& w, Command::SaveDraft& c, std::int64_t, json::Value&) {
  if (c.transcript_session) {
    // The receipts are checked before anything is saved, which makes a repeated save of one
    // transcript harmless: the same session for the same draft changes nothing, and for another
    // draft it is refused.
    if (auto ok = sharing::validate_list_id(*c.transcript_session); !ok) return pass(ok);
    auto receipt = std::find_if(w.accepted_transcripts.begin(), w.accepted_transcripts.end(),
                                [&](const TranscriptReceipt& r) { return r.session_id == *c.transcript_session; });
    if (receipt != w.accepted_transcripts.end()) {
      if (receipt->list_id == c.draft.listId && receipt->draft_id == c.draft.id) return Ending::unchanged;
      return fail(engine::messages::kTranscriptTaken);
    }
  }
  // A failed save returns here, before the selection, the active list or the receipts change.
  if (auto ok = save(w, c); !ok) return pass(std::move(ok));
  w.selected_draft = std::pair{c.draft.listId, c.draft.id};
  w.active_list_id = c.draft.listId;
  if (c.transcript_session) {
    w.accepted_transcripts.push_back(TranscriptReceipt{*c.transcript_session, c.draft.listId, c.draft.id});
    // Receipts are appended, so the first is the oldest. Once dropped, its session is no longer
    // recognised as a repeat.
    if (w.accepted_transcripts.size() > kMaxTranscripts) w.accepted_transcripts.erase(w.accepted_transcripts.begin());
  }
  return Ending::common;
}

Outcome run(Workspace& w, Command::DiscardDraft& c, std::int64_t, json::Value&) {
  const SharedDraft& original = c.original;
  if (!original.transcript.empty()) return fail(engine::messages::kDictationPendingDiscard);
  List* list = w.list(original.listId);
  if (!list) return fail(kListGone);
  auto discarded = list->on_document([&](document::Document& d) { return document::discard_draft(d, original); });
  if (!discarded) return pass(discarded);
  // Discarding some other draft leaves the selection alone.
  if (w.selected_draft == std::pair{original.listId, original.id}) w.selected_draft.reset();
  return Ending::common;
}

Outcome run(Workspace& w, Command::PublishDraft& c, std::int64_t now, json::Value&) {
  const SharedDraft& draft = c.draft;
  // The null existing task selects the path that parses the title. This comes first, so a draft
  // that cannot become a task fails before the document is touched.
  auto fields = task_draft(w.timezone, draft, nullptr, now);
  if (!fields) return pass(std::move(fields));
  // Must be read before on_document below, since remember is given the tasks as they stood before
  // publishing.
  auto before = task_index(w.lists, ListIdSet{draft.listId});
  if (!before) return pass(std::move(before));
  List* list = w.list(draft.listId);
  if (!list) return fail(kListGone);
  auto task = list->on_document([&](document::Document& d) { return document::publish_draft(d, draft, *fields, now); });
  if (!task) return pass(std::move(task));
  // An empty result means that no task was published, so the selection stays and nothing is
  // remembered.
  if (!*task) return Ending::unchanged;
  // The repeat is passed on only if it was set by hand; one the parser read from the title is left
  // out.
  remember_entry(w, draft.listId, (*task)->draft.alarm,
                 draft.manualRepeat ? std::optional((*task)->draft.repeat) : std::nullopt);
  w.selected_draft.reset();
  if (auto ok = remember(w, std::move(*before), ListIdSet{draft.listId}); !ok) return pass(ok);
  return Ending::common;
}

}  // namespace ops
}  // namespace orvel::workspace
