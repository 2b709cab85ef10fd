/*
 * Loads a saved workspace from its JSON text, checks it, serves its lists and writes it back. A
 * load parses the record, gates its limits, migrates older versions, then checks lists, receipts
 * and history before it hands out a Workspace. Lists of a current file usually stay as Base64 text
 * until document() is first called. What a list derives from its document (text, metadata, drafts,
 * tasks, transfers) is kept with the document's heads and read again when those differ. Saving
 * reuses a list's text as long as its heads are unchanged.
 */
#include "workspace/workspace.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <map>
#include <set>

#include "base/fail.h"
#include "base/id.h"
#include "base/side_by_side.h"
#include "crdt/document_chunk.h"
#include "tasks/drafts.h"
#include "tasks/task_ops.h"
#include "workspace/messages.h"
#include "workspace/internal/migrate.h"

namespace orvel::workspace {
namespace {

// An exclusive bound: millis() refuses this value itself, so the largest second it accepts still
// gives a result below kEndMillis.
constexpr std::int64_t kMaxSeconds = kEndMillis / 1000;
// Ranks count from zero, so the highest one is one less than the number of entries an order may
// have.
constexpr std::uint64_t kMaxRank = kMaxOrder - 1;

std::string cannot_open(std::string_view id, std::string_view why) {
  return "Cannot open saved list " + std::string(id) + ": " + std::string(why) +
         " Keep this device's data for recovery.";
}

// Lists read lazily are decoded under this version. The record gate in load() and the version
// written by save_pieces() use a literal 5, so a new version has to change all of them together.
constexpr std::uint8_t kCurrentVersion = 5;

// A list's document from its Base64 text under the rules of file
// `version`, with the identity checks that need the decoded document.
Result<document::Document> decode_document(std::string_view id, std::string_view base64,
                                                               std::uint8_t version,
                                                               const std::optional<std::string>& colour) {
  auto bytes = base64_decode(base64);
  if (!bytes) return fail(messages::kNotBase64);
  // Versions 2 and 3 each have their own reader; versions 4 and 5 share the plain load.
  auto doc = version == 2   ? document::Document::import_workspace_v2(*bytes)
             : version == 3 ? document::Document::load_saved(*bytes)
                            : document::Document::load(*bytes);
  if (!doc) return std::unexpected(cannot_open(id, doc.error()));
  // A version 2 record keeps the colour beside the document, so it must be present and is written
  // into the document here. From version 3 on the document holds it, and a colour beside it is
  // refused because the two could disagree.
  if (version == 2) {
    if (!colour) return fail(messages::kColourMissing);
    if (auto ok = doc->set_list_colour(*colour); !ok) return pass(std::move(ok));
  } else if (colour) {
    return fail(messages::kColourInDocument);
  }
  // The document names its own list. Comparing that id with the record's keeps one list's text
  // from being opened under another list's id.
  auto meta = doc->list_metadata();
  if (!meta) return pass(std::move(meta));
  if (!*meta) return fail(messages::kNoListIdentity);
  if ((*meta)->id != id) return fail(messages::kOtherListIdentity);
  if (auto ok = document::validate_list_name((*meta)->name); !ok) return pass(std::move(ok));
  return std::move(*doc);
}

// Whether a valid Base64 text encodes one uncompressed document chunk, told
// from the decoded head of it alone.
bool one_plain_chunk(std::string_view base64) {
  // Four characters hold three bytes, less one for each padding sign: 8 characters ending in "=="
  // give 8 / 4 * 3 - 2 = 4 bytes. The whole size is needed because only the head is decoded.
  const std::size_t size = base64.size() / 4 * 3 - (base64.ends_with("==") ? 2 : base64.ends_with('=') ? 1 : 0);
  // 65536 is a multiple of four and doubling keeps it so, which means each cut falls between
  // Base64 groups and the head decodes by itself. The head grows until plain_document can give an
  // answer.
  for (std::size_t chars = 65536;; chars *= 2) {
    const bool whole = chars >= base64.size();
    auto head = base64_decode(whole ? base64 : base64.substr(0, chars));
    if (!head) return false;
    if (const std::optional<bool> plain = crdt::plain_document(*head, size)) return *plain;
    // The whole text was read without an answer, so there is nothing more to decode. False sends
    // the caller to the full decoding.
    if (whole) return false;
  }
}

// What crdt::may_hold_texts answers of the document a kept text encodes, or
// none when the text is no Base64 (it may then hold anything). One
// uncompressed document chunk, as this system writes a list, is searched in
// its Base64 text, without decoding it.
std::optional<std::vector<bool>> kept_text_may_hold(std::string_view base64, std::span<const std::string_view> texts) {
  if (one_plain_chunk(base64)) {
    // There are two layers of "none" here. The outer one means that the text could not be searched
    // as Base64; an inner one means that this text's answer is undecided, and a single undecided
    // answer sends them all to the decoded search below.
    const auto found = base64_holds(base64, texts);
    if (!found) return std::nullopt;
    if (std::all_of(found->begin(), found->end(), [](const auto& f) { return f.has_value(); })) {
      std::vector<bool> held;
      for (const auto& f : *found) held.push_back(*f);
      return held;
    }
  }
  // Reached for documents in another form and for undecided searches. It costs a full decoding of
  // the text, but not the building of a document.
  auto bytes = base64_decode(base64);
  if (!bytes) return std::nullopt;
  return crdt::may_hold_texts(*bytes, texts);
}

}  // namespace

// Accepts 1 to 80 ASCII letters, digits, hyphens and underscores. The ranges are spelled out so
// that the answer does not depend on the locale, as isalnum would.
bool valid_task_id(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// ---- Small functions ----

Result<std::int64_t> millis(std::int64_t seconds) {
  // The range is checked before the multiplication, so the product cannot overflow.
  if (seconds < 0 || seconds >= kMaxSeconds) return fail(kDateRange);
  return seconds * 1000;
}

// Rounds down to the whole second: 1999 gives 1. The argument is unsigned, so there is no negative
// case to refuse, and the range check makes the cast to a signed value lossless.
Result<std::int64_t> seconds(std::uint64_t millis) {
  if (millis >= static_cast<std::uint64_t>(kEndMillis)) return fail(kDateRange);
  return static_cast<std::int64_t>(millis / 1000);
}

Result<calendar::Zone> timezone(std::string_view name) {
  auto zone = calendar::timezone(name);
  if (!zone) return fail(kUnknownZone);
  return *zone;
}

// Gives local time to the minute, so the seconds of the instant are dropped. Both calendar bounds
// are themselves accepted, and they are checked before the zone conversion is asked for.
Result<std::string> local_input(std::int64_t instant, std::string_view zone_name) {
  auto zone = timezone(zone_name);
  if (!zone) return pass(std::move(zone));
  if (instant < calendar::min_instant || instant > calendar::max_instant) return fail(messages::kInvalidDate);
  return date::format("%Y-%m-%dT%H:%M", zone->to_local(instant));
}

// Checks the archive as a whole and stops at the first bad entry. An empty archive passes. The
// sets hold views into the entries, so the span must stay unchanged while this runs.
Result<void> validate_archived_tasks(std::span<const ArchivedTask> archive) {
  if (archive.size() > kMaxArchive) return fail(messages::kArchiveTooLarge);
  std::set<std::pair<std::string_view, std::string_view>> seen;
  std::map<std::string_view, std::size_t> per_list;
  for (const auto& entry : archive) {
    if (auto ok = sharing::validate_list_id(entry.list_id); !ok) return ok;
    // The pair of list and task must be unique; the same task id under two different lists is
    // accepted.
    if (!valid_task_id(entry.task_id) || !seen.emplace(entry.list_id, entry.task_id).second) {
      return fail(messages::kArchiveIdentity);
    }
    // The count includes this entry, so a list with exactly kMaxTasksPerList archived tasks still
    // passes and the next one fails.
    if (++per_list[entry.list_id] > kMaxTasksPerList) return fail(messages::kArchiveListLimit);
    if (entry.completed_at) {
      // Below 0 too: an archive time before 1970 is as unusable as after 2199.
      if (*entry.completed_at < 0 || *entry.completed_at >= kEndMillis) return fail(kDateRange);
      // Completion times must be whole seconds: 2000 passes and 1500 is refused.
      if (*entry.completed_at % 1000 != 0) return fail(messages::kArchiveTime);
    }
  }
  return {};
}

// ---- Saved lists ----

const List::Encoded& List::encoded() const {
  // An undecoded list answers with the text it was given, so saving it needs no decoding. The
  // returned reference lasts only until a changed document makes a later call replace the
  // encoding.
  if (undecoded_) return *encoded_;
  crdt::Heads heads = document_.crdt().heads();
  // The heads tell whether the document has changed since the text was made. Equal heads mean that
  // the text still stands, so only changed lists are encoded again.
  if (!encoded_ || encoded_->heads != heads) {
    const crdt::SavedBytes bytes = document_.save();
    auto text = std::make_shared<const std::string>(base64_encode(bytes));
    // The view points into the shared string, which stays where it is when the pointer to it is
    // moved into the new Encoded. The last field is true because Base64 holds no character that
    // JSON must escape.
    const std::string_view view = *text;
    encoded_ = std::make_shared<const Encoded>(Encoded{std::move(heads), std::move(text), view, true});
  }
  return *encoded_;
}

// The size the text takes in the JSON file, quotes included: a plain text of 400 characters takes
// 402. Other text has to be quoted for real, since escapes make it longer.
std::size_t List::encoded_text_size() const {
  const Encoded& e = encoded();
  return e.plain ? e.text.size() + 2 : json::quote(e.text).size();
}

// Copies the document text into a record that stands alone. write() below avoids that copy by
// handing over the text separately, with an empty document in the record.
SavedList List::saved() const {
  return SavedList{id, std::string(encoded().text), std::nullopt, visible, environment, std::nullopt, native_grants};
}

void List::write(json::Writer& out) const {
  const Encoded& e = encoded();
  SavedList{id, {}, std::nullopt, visible, environment, std::nullopt, native_grants}.write_document(out, e.text, e.plain);
}

List List::from_file(SavedList saved) {
  // The text leaves the record before the record is moved on. The view is taken from the shared
  // string, which the list then keeps alive.
  auto text = std::make_shared<const std::string>(std::move(saved.document));
  const std::string_view document = *text;
  return kept(std::move(saved), std::move(text), document, json::plain(document));
}

List List::from_file(SavedList saved, std::shared_ptr<const std::string> file, std::string_view document) {
  // The caller passes a view into `file`, and the list shares ownership of the file so that the
  // view stays valid. The text must need no escaping, because it is later written back as it
  // stands.
  assert(json::plain(document));
  return kept(std::move(saved), std::move(file), document, true);
}

// Builds a list that has its text but no document yet. The heads stay empty because they are known
// only after decoding; until then undecoded_ keeps encoded() from comparing them.
List List::kept(SavedList saved, std::shared_ptr<const std::string> holder, std::string_view document, bool plain) {
  List list;
  list.id = std::move(saved.id);
  list.visible = saved.visible;
  list.environment = saved.environment;
  list.native_grants = std::move(saved.native_grants);
  list.encoded_ = std::make_shared<const Encoded>(Encoded{{}, std::move(holder), document, plain});
  list.undecoded_ = true;
  return list;
}

// Decodes on the first call and answers from memory afterwards. Although const, it writes the
// list's kept members and takes no lock, so two threads must not make that first call on the same
// list.
Result<const document::Document*> List::document() const {
  if (failure_) return std::unexpected(*failure_);
  if (undecoded_) {
    auto doc = decode_document(id, encoded_->text, kCurrentVersion, std::nullopt);
    if (!doc) {
      // The failure is kept, so later calls give the same message without decoding the text again.
      failure_ = std::make_shared<const std::string>(std::move(doc.error()));
      return std::unexpected(*failure_);
    }
    // The document is put in place before its heads are read for the new Encoded. undecoded_ is
    // cleared last, once the document and its text agree.
    document_ = std::move(*doc);
    // The file's text stays the saved form until the document changes.
    encoded_ = std::make_shared<const Encoded>(
        Encoded{document_.crdt().heads(), encoded_->holder, encoded_->text, encoded_->plain});
    undecoded_ = false;
  }
  return &document_;
}

// Tells whether it is worth decoding the list to look for `text`. False means that the text is not
// there; true only means that the reader must look. A decoded list answers true because its
// document can be searched directly.
bool List::may_hold(std::string_view text, std::string_view also) const {
  if (!undecoded_) return true;
  // An earlier call may have looked for this text as its `also`. The kept answer holds because the
  // text of an undecoded list does not change.
  if (sought_ && sought_->first == text) return sought_->second;
  // A text that does not even name the list cannot be its document (another
  // list's, say): it may hold anything, so that the reader decodes it and
  // reports it as the load would. All are sought in one reading.
  const std::string_view texts[] = {id, text, also};
  // The answers come in the order of `texts`: the list's id, `text`, then `also`. An empty `also`
  // is left out of the search, so the third answer exists only when it was asked for.
  const auto held = kept_text_may_hold(encoded_->text, std::span(texts, also.empty() ? 2 : 3));
  if (!held) return true;
  // Both answers follow one rule. If the id is found and the sought text is not, the answer is
  // false; if the id itself is missing, it is true whatever else was found.
  if (!also.empty()) sought_.emplace(std::string(also), !(*held)[0] || (*held)[2]);
  return !(*held)[0] || (*held)[1];
}

bool List::reuse_decoded(List& earlier) {
  // Nothing is taken over unless this list is still undecoded and the earlier one was decoded
  // without failure under the same id. When this returns false both lists are unchanged.
  if (!undecoded_ || earlier.undecoded_ || earlier.failure_ || earlier.id != id || !earlier.encoded_) return false;
  // The earlier text must still be its document's: changed since, it is not.
  if (earlier.encoded_->heads != earlier.document_.crdt().heads() || earlier.encoded_->text != encoded_->text)
    return false;
  // The document is moved rather than copied. The members kept from it move along below; they are
  // tied to its heads or its tasks, which the move does not alter, so they need no new reading.
  document_ = std::move(earlier.document_);
  // The same text, kept from this file, so that the earlier file's is let go.
  encoded_ = std::make_shared<const Encoded>(Encoded{earlier.encoded_->heads, encoded_->holder, encoded_->text, encoded_->plain});
  // The earlier list is spent from here on: with no text and no document it must not be saved or
  // searched. The empty failure set below makes its document() answer with an error instead of
  // reading the missing text.
  earlier.encoded_.reset();
  drafts_ = std::move(earlier.drafts_);
  metadata_ = std::move(earlier.metadata_);
  current_ = std::move(earlier.current_);
  waiting_ = std::move(earlier.waiting_);
  planning_ = std::move(earlier.planning_);
  transfers_ = std::move(earlier.transfers_);
  undecoded_ = false;
  earlier.undecoded_ = true;  // its document is gone; it is not read again
  earlier.failure_ = std::make_shared<const std::string>();
  return true;
}

// Called on a newly loaded workspace with the one it replaces, to spare decoding lists whose text
// is the same. List ids are unique after a load, so the search ends at the first match.
void Workspace::reuse_decoded(Workspace& earlier) {
  for (List& list : lists)
    for (List& old : earlier.lists)
      if (old.id == list.id) {
        list.reuse_decoded(old);
        break;
      }
}

// Fills what the lists keep before it is asked for. Errors are dropped here, because whoever reads
// the list later meets them again.
void Workspace::read_ahead() const {
  std::vector<const List*> unread;
  for (const List& l : lists)
    if (!l.decoded() || !l.tasks_read()) unread.push_back(&l);
  // With one list or none there is nothing to run side by side, and the ordinary read does the
  // work when it is needed.
  if (unread.size() < 2) return;
  // Each list's reads touch that list alone.
  side_by_side(unread.size(), [&](std::size_t i) {
    // Work is split by list because the reads write the list's own members. planning() reads the
    // tasks on its way, so they need no call of their own.
    const List& l = *unread[i];
    if (!l.document()) return;
    (void)l.planning();
    (void)l.drafts();
    (void)l.task_transfers();
  });
}

Result<document::Document*> List::document() {
  // Goes through the const overload, so decoding and failures are handled in one place. A change
  // made through the returned pointer needs no further notice: it moves the heads, and the kept
  // readings are compared with those.
  auto doc = std::as_const(*this).document();
  if (!doc) return pass(std::move(doc));
  return &document_;
}

namespace {

// `kept` (sorted by id) with the entries of the `touched` series read again
// by `read`, which takes the series object and answers an optional entry.
template <typename Entry, typename Read>
Result<std::vector<Entry>> reread(const document::Document& doc, const std::vector<Entry>& kept,
                                                      const std::set<std::string>& touched, Read&& read) {
  // With kept entries a, b and c and touched series b and d, a and c are copied and b and d are
  // read again. If b has no entry any more and d has gained one, the result is a, c, d.
  std::vector<Entry> out;
  for (const auto& entry : kept)
    if (!touched.contains(entry.id)) out.push_back(entry);
  for (const auto& id : touched) {
    auto object = document::root_object(doc.crdt(), id);
    if (!object) return pass(std::move(object));
    // A touched series whose object is gone adds nothing, which is how a removed entry leaves the
    // result.
    if (!*object) continue;
    auto fresh = read(document::SeriesObject{id, **object});
    if (!fresh) return pass(std::move(fresh));
    if (*fresh) out.push_back(std::move(**fresh));
  }
  // The entries read again were added at the end, so the order by id is restored for the next
  // call, which expects it of `kept`.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  return out;
}

}  // namespace

Result<std::optional<ListMetadata>> List::metadata() const {
  auto read_doc = document();
  if (!read_doc) return pass(std::move(read_doc));
  crdt::Heads heads = (*read_doc)->crdt().heads();
  // The result is kept even when the read failed, so a list with unreadable metadata is not read
  // again until its document changes.
  if (!metadata_ || metadata_->heads != heads)
    metadata_ = std::make_shared<const Metadata>(Metadata{std::move(heads), (*read_doc)->list_metadata()});
  return metadata_->read;
}

Result<std::shared_ptr<const List::Drafts>> List::drafts() const {
  auto read_doc = document();
  if (!read_doc) return pass(std::move(read_doc));
  const document::Document& list_doc = **read_doc;
  crdt::Heads heads = list_doc.crdt().heads();
  if (drafts_ && drafts_->heads == heads) return drafts_;
  // Read again in part only when the conflicts were read before and the
  // list's identity still reads, which a bad name or colour would stop.
  std::optional<std::set<std::string>> touched;
  auto meta = metadata();
  if (drafts_ && drafts_->conflicts && meta) touched = list_doc.series_touched_since(drafts_->heads);
  if (touched) {
    // Only the touched series are read here; the other drafts and conflicts are copied from the
    // earlier reading. If series_touched_since gives no answer, the full reading below is used
    // instead.
    const crdt::Document& doc = list_doc.crdt();
    auto open = reread(list_doc, drafts_->open, *touched,
                       [&](const document::SeriesObject& series) { return document::series_draft(doc, series); });
    if (!open) return pass(std::move(open));
    // Conflicts are read with the list's id, so a document that names no list gets an empty set of
    // them.
    Result<std::vector<DraftConflict>> conflicts = std::vector<DraftConflict>{};
    if (*meta) {
      conflicts = reread(list_doc, *drafts_->conflicts, *touched, [&](const document::SeriesObject& series) {
        return document::series_draft_conflict(doc, series, (*meta)->id);
      });
    }
    // The conflicts are kept as a result of their own, so a failure among them does not hide the
    // open drafts. The next reading after a change then takes the full path.
    drafts_ = std::make_shared<const Drafts>(Drafts{std::move(heads), std::move(*open), std::move(conflicts)});
    return drafts_;
  }
  auto open = document::drafts(list_doc);
  if (!open) return pass(std::move(open));
  drafts_ = std::make_shared<const Drafts>(
      Drafts{std::move(heads), std::move(*open), document::draft_conflicts(list_doc)});
  return drafts_;
}

// Serves both the current and the waiting tasks; the caller passes the two readers, one for the
// whole document and one for a single series. The caller's kept value is not altered, so a failure
// leaves the earlier reading in place.
Result<std::shared_ptr<const List::Kept>> List::kept_tasks(const document::Document& doc,
                                                          const std::shared_ptr<const Kept>& kept, TasksReader all,
                                                          SeriesReader series) {
  crdt::Heads heads = doc.crdt().heads();
  if (kept && kept->heads == heads) return kept;
  std::optional<std::set<std::string>> touched;
  if (kept) touched = doc.series_touched_since(kept->heads);
  Result<std::vector<Task>> read = std::vector<Task>{};
  // Tasks of the touched series are read afresh, and those of the other series are carried over.
  // Without an earlier reading, or without an answer about what was touched, the whole document is
  // read.
  if (touched) {
    std::vector<Task> fresh;
    for (const auto& id : *touched) {
      auto more = series(doc, id);
      if (!more) return pass(std::move(more));
      std::move(more->begin(), more->end(), std::back_inserter(fresh));
    }
    // The earlier tasks can stand only if the touched series give no task now and gave none
    // before. The second half matters: a series whose tasks were all removed has nothing fresh,
    // yet its old tasks must go.
    bool kept_all = fresh.empty();
    for (const Task& task : *kept->tasks) {
      if (!kept_all) break;
      auto split = document::split_id(task.id);
      if (!split) return pass(std::move(split));
      kept_all = !touched->contains(split->first);
    }
    // A change that wrote no task (a draft, the list's name) keeps the
    // tasks themselves, so what is kept of them is kept too.
    if (kept_all) return std::make_shared<const Kept>(Kept{std::move(heads), kept->tasks});
    // A task belongs to the series named by the first part of its split id. Kept tasks of touched
    // series are left out here, since their fresh versions are added next and would otherwise
    // stand twice.
    read->reserve(kept->tasks->size() + fresh.size());
    for (const Task& task : *kept->tasks) {
      auto split = document::split_id(task.id);
      if (!split) return pass(std::move(split));
      if (!touched->contains(split->first)) read->push_back(task);
    }
    std::move(fresh.begin(), fresh.end(), std::back_inserter(*read));
    // Carried and fresh tasks were joined one after the other, so the listing order has to be made
    // again.
    std::sort(read->begin(), read->end(), document::listed_before);
  } else {
    read = all(doc);
  }
  if (!read) return pass(std::move(read));
  return std::make_shared<const Kept>(Kept{std::move(heads), std::make_shared<const std::vector<Task>>(std::move(*read))});
}

Result<std::shared_ptr<const List::TaskHistory>> List::task_history() const {
  // tasks() comes first because it decodes the document and reports a failure, which makes the
  // unchecked document() below sound.
  auto current = tasks();
  if (!current) return pass(std::move(current));
  // Only the waiting occurrences are kept apart: the rest are the current
  // tasks, shared with tasks().
  auto waiting = kept_tasks(**document(), waiting_, document::waiting_tasks, document::series_waiting_tasks);
  if (!waiting) return pass(std::move(waiting));
  waiting_ = std::move(*waiting);
  // Nothing changes the document between the two readings, so the heads of the waiting part hold
  // for the current tasks too.
  return std::make_shared<const TaskHistory>(TaskHistory{waiting_->heads, std::move(*current), waiting_->tasks});
}

Result<std::shared_ptr<const std::vector<Task>>> List::tasks() const {
  auto read_doc = document();
  if (!read_doc) return pass(std::move(read_doc));
  // If a change touched no task, the same vector comes back under new heads. planning() relies on
  // that when it compares pointers.
  auto current = kept_tasks(**read_doc, current_, document::tasks, document::series_tasks);
  if (!current) return pass(std::move(current));
  current_ = std::move(*current);
  return current_->tasks;
}

Result<std::shared_ptr<const std::vector<document::TaskTransfer>>> List::task_transfers() const {
  auto read_doc = document();
  if (!read_doc) return pass(std::move(read_doc));
  // Any change of heads leads to a full reading; unlike drafts and tasks, transfers are not read
  // again by series.
  crdt::Heads heads = (*read_doc)->crdt().heads();
  if (transfers_ && transfers_->heads == heads) return transfers_->transfers;
  auto read = document::task_transfers(**read_doc);
  if (!read) return pass(std::move(read));
  transfers_ = std::make_shared<const Transfers>(
      Transfers{std::move(heads), std::make_shared<const std::vector<document::TaskTransfer>>(std::move(*read))});
  return transfers_->transfers;
}

// Binary search, which needs by_id sorted by id. lower_bound stops at the first of equal ids, and
// the stable sort in planning() makes that the first one in the task list. Gives null when no
// valid task has the id.
const Task* List::Planning::first_valid(std::string_view task_id) const {
  auto found = std::ranges::lower_bound(by_id, task_id, {}, [](const Task* t) -> std::string_view { return t->id; });
  return found != by_id.end() && (*found)->id == task_id ? *found : nullptr;
}

Result<std::shared_ptr<const List::Planning>> List::planning() const {
  auto read = tasks();
  if (!read) return pass(std::move(read));
  // Compares the task vector itself rather than the heads, so a change to a draft or to the list's
  // name does not rebuild the planning.
  if (planning_ && planning_->holder == *read) return planning_;
  auto made = std::make_shared<Planning>();
  // by_id holds bare pointers into this vector, and sharing it here keeps them valid after the
  // list moves on to newer tasks.
  made->holder = *read;
  // Counts the whole vector, while by_id takes only tasks that pass valid_task, so the two sizes
  // can differ.
  made->task_count = (*read)->size();
  for (const Task& task : **read)
    if (schedule::valid_task(task)) made->by_id.push_back(&task);
  made->remindable = schedule::Remindable(**read);
  std::ranges::stable_sort(made->by_id, {}, [](const Task* t) -> std::string_view { return t->id; });
  // After sorting, equal ids are neighbours, so one look at adjacent pairs finds a repeat.
  made->ids_repeat = std::ranges::adjacent_find(made->by_id, {}, [](const Task* t) -> std::string_view { return t->id; }) !=
                     made->by_id.end();
  planning_ = std::move(made);
  return planning_;
}

Result<void> check_saved_list(const SavedList& saved) { return check_saved_list(saved, saved.document); }

// Takes the text separately because a document left in the file's text is not in `saved`. These
// limits need no decoding, so a lazy load can apply them at once and an oversized text is refused
// before it is decoded.
Result<void> check_saved_list(const SavedList& saved, std::string_view document) {
  if (auto ok = sharing::validate_list_id(saved.id); !ok) return ok;
  if (saved.native_grants.size() > kMaxGrants) return fail(messages::kGrantsTooMany);
  if (document.size() > kMaxDocumentText) return fail(messages::kDocumentTooLarge);
  return {};
}

Result<document::Document> load_document(const SavedList& saved, std::uint8_t version) {
  if (auto ok = check_saved_list(saved); !ok) return pass(std::move(ok));
  return decode_document(saved.id, saved.document, version, saved.colour);
}

Result<List> into_list(SavedList saved, std::uint8_t version) {
  // The document is decoded while the record is still whole; the moves below empty it.
  auto doc = load_document(saved, version);
  if (!doc) return pass(std::move(doc));
  List list;
  list.id = std::move(saved.id);
  **list.document() = std::move(*doc);
  list.visible = saved.visible;
  list.environment = saved.environment;
  list.native_grants = std::move(saved.native_grants);
  return list;
}

// ---- Lists ----

List* Workspace::list(std::string_view list_id) {
  for (auto& l : lists)
    if (l.id == list_id) return &l;
  return nullptr;
}

const List* Workspace::list(std::string_view list_id) const {
  // The search only reads, and the result becomes const again on return, so the cast lets both
  // overloads share one loop.
  return const_cast<Workspace*>(this)->list(list_id);
}

// Counts lists that exist only in history: one that was removed, or the replacement that stood in
// for it. Task changes in older entries may still name such lists, and check_history accepts them
// for that reason.
bool Workspace::knows_list(std::string_view list_id) const {
  if (list(list_id)) return true;
  for (const auto* history : {&undo, &redo}) {
    for (const auto& entry : *history) {
      const auto* l = std::get_if<History::List>(&entry.shape);
      if (!l) continue;
      if (l->entry->list_id == list_id) return true;
      if (l->entry->replacement && l->entry->replacement->id == list_id) return true;
    }
  }
  return false;
}

// Every step that can fail comes before the first change to the workspace, so a refused name,
// colour or id leaves the account, the active list and the lists as they were.
Result<void> Workspace::create_list(std::string_view name, std::string_view colour) {
  if (auto ok = document::validate_list_name(name); !ok) return ok;
  if (auto ok = document::validate_list_colour(colour); !ok) return ok;
  if (lists.size() >= kMaxLists) return fail(messages::kListLimit);
  auto id = new_id();
  if (!id) return pass(std::move(id));
  List fresh;
  fresh.id = *id;
  // Only the view is narrowed, no text is copied. The cast to unsigned char matters because
  // isspace is undefined for negative values, which bytes beyond ASCII can be.
  auto trimmed = name;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
  document::Document& doc = **fresh.document();
  if (auto ok = doc.initialise_list(fresh.id, trimmed); !ok) return ok;
  if (auto ok = doc.set_list_colour(colour); !ok) return ok;
  // A connected device binds the new list to its account, once.
  if (account.identity && !account.links.contains(fresh.id)) {
    account::ListAccount binding;
    binding.accountId = account.identity->accountId;
    binding.environment = account.identity->environment;
    binding.membership = account::Membership::pending;
    binding.owned = true;
    binding.active = false;
    binding.registrationAttempted = false;
    account.links.emplace(fresh.id, std::move(binding));
  }
  fresh.visible = true;
  fresh.environment = environment;
  // The id is copied here and into the account's links before the list is moved from.
  active_list_id = fresh.id;
  // The new list goes to the front. The insertion moves the other lists, so pointers from list()
  // taken earlier are no longer valid.
  lists.insert(lists.begin(), std::move(fresh));
  return {};
}

// Needs the heads of every list, so it decodes those still waiting, and one list that cannot be
// opened fails the whole cursor. Account and device are left unset when there is no identity.
Result<SnapshotCursor> Workspace::snapshot_cursor() const {
  SnapshotCursor cursor;
  cursor.revision = revision;
  cursor.environment = environment;
  if (account.identity) {
    cursor.account = account.identity->accountId;
    cursor.device = account.identity->deviceId;
  }
  for (const auto& l : lists) {
    auto doc = l.document();
    if (!doc) return pass(std::move(doc));
    cursor.heads[l.id] = (*doc)->heads();
  }
  return cursor;
}

// ---- Load ----

namespace {

Result<void> check_removed(const ListHistory& entry, const RemovedList& removed) {
  // The position is the list's index among at most kMaxLists lists, so the last one allowed is
  // kMaxLists - 1. The cheap limits are checked before the document is decoded.
  if (removed.list.id != entry.list_id || removed.position > kMaxLists - 1 ||
      removed.accepted_transcripts.size() > kMaxTranscripts || removed.custom_ranks.size() > kMaxTasksPerList ||
      removed.archived_tasks.size() > kMaxTasksPerList) {
    return fail(messages::kRemovedLimits);
  }
  // Version 4 selects the plain load, the same reader as for version 5. load() has already brought
  // the history of older files into that encoding.
  auto doc = load_document(removed.list, 4);
  if (!doc) return pass(std::move(doc));
  auto history = document::task_history(*doc);
  if (!history) return pass(std::move(history));
  std::set<std::string_view> ids;
  for (const auto& task : *history) ids.insert(task.id);
  std::set<std::uint64_t> positions;
  std::set<std::string_view> ranked;
  // Each rank must name a task found in the removed document, and neither a task nor a position
  // may repeat. Ranks 0 and 3 for two tasks pass, since gaps are allowed; rank 3 for both is
  // refused.
  for (const auto& [position, task_id] : removed.custom_ranks) {
    if (position > kMaxRank || !ids.contains(task_id) || !ranked.insert(task_id).second ||
        !positions.insert(position).second) {
      return fail(messages::kRemovedPositions);
    }
  }
  if (auto ok = validate_archived_tasks(removed.archived_tasks); !ok) return ok;
  for (const auto& archived : removed.archived_tasks) {
    if (archived.list_id != entry.list_id) return fail(messages::kRemovedArchive);
  }
  // A selected draft must still be among the open drafts of the removed document, or there would
  // be nothing to select when the list returns.
  if (removed.selected_draft) {
    auto drafts = document::drafts(*doc);
    if (!drafts) return pass(std::move(drafts));
    bool found = std::any_of(drafts->begin(), drafts->end(),
                             [&](const SharedDraft& d) { return d.id == *removed.selected_draft; });
    if (!found) return fail(messages::kRemovedDraft);
  }
  std::set<std::string_view> sessions;
  // Receipts must belong to the removed list and name each session once. Whether the draft still
  // exists is not asked; only the form of its id is checked.
  for (const auto& receipt : removed.accepted_transcripts) {
    if (auto ok = sharing::validate_list_id(receipt.session_id); !ok) return ok;
    if (receipt.list_id != entry.list_id || !sessions.insert(receipt.session_id).second ||
        !valid_task_id(receipt.draft_id)) {
      return fail(messages::kRemovedReceipts);
    }
  }
  return {};
}

Result<void> check_replacement(const ListHistory& entry, const SavedList& replacement) {
  auto doc = load_document(replacement, 4);
  if (!doc) return pass(std::move(doc));
  auto meta = doc->list_metadata();
  if (!meta) return pass(std::move(meta));
  if (!*meta) return fail(messages::kReplacementNoIdentity);
  auto tasks = document::tasks(*doc);
  if (!tasks) return pass(std::move(tasks));
  auto drafts = document::drafts(*doc);
  if (!drafts) return pass(std::move(drafts));
  // A replacement must be exactly what a new empty list looks like: another id, visible, no
  // capability, grants, tasks or drafts, and the default name and colour. One that has been used
  // is refused.
  bool pristine = replacement.id != entry.list_id && replacement.visible && !replacement.capability &&
                  replacement.native_grants.empty() && tasks->empty() && drafts->empty() &&
                  (*meta)->name == kReplacementName && (*meta)->colour == kDefaultColour;
  if (!pristine) return fail(messages::kReplacementNotPristine);
  return {};
}

// knows_list also searches the history, so the workspace must already hold its undo and redo
// entries when this is called.
bool changes_known(const Workspace& w, std::span<const TaskChange> changes) {
  if (changes.size() > kMaxOrder) return false;
  for (const auto& change : changes) {
    if (!w.knows_list(change.list_id)) return false;
    if (change.custom_rank && *change.custom_rank > kMaxRank) return false;
  }
  return true;
}

Result<void> check_history(const Workspace& w, const History& entry, bool in_undo) {
  if (const auto* tasks = std::get_if<History::Tasks>(&entry.shape)) {
    if (!changes_known(w, tasks->changes)) return fail(messages::kTaskHistoryInvalid);
  } else if (const auto* move = std::get_if<History::Move>(&entry.shape)) {
    if (!changes_known(w, move->changes)) return fail(messages::kTaskHistoryInvalid);
    if (auto ok = w.validate_task_order(move->targets, false, false); !ok) return ok;
    // Each moved task accounts for two changes, so 3 targets need exactly 6. No target may already
    // lie in the destination list.
    bool valid = !move->targets.empty() && move->targets.size() <= kMaxTasksPerList &&
                 move->changes.size() == 2 * move->targets.size() && w.knows_list(move->destination_list_id) &&
                 std::none_of(move->targets.begin(), move->targets.end(),
                              [&](const Target& t) { return t.list_id == move->destination_list_id; });
    if (!valid) return fail(messages::kMoveHistoryInvalid);
  } else if (const auto* order = std::get_if<History::Order>(&entry.shape)) {
    if (auto ok = w.validate_task_order(order->custom_task_order, false, false); !ok) return ok;
  } else if (const auto* archive = std::get_if<History::Archive>(&entry.shape)) {
    if (auto ok = validate_archived_tasks(archive->archived_tasks); !ok) return ok;
  } else {
    // The last shape left is a list entry; a new History shape needs its own branch above, since
    // std::get throws on any other.
    const ListHistory& list = *std::get<History::List>(entry.shape).entry;
    if (auto ok = sharing::validate_list_id(list.list_id); !ok) return ok;
    // An entry to undo must carry the removed list, and one to redo must not. The same check
    // therefore gives opposite answers for the two stacks.
    if (in_undo != list.removed.has_value()) return fail(messages::kListHistoryInvalid);
    if (list.removed) {
      if (auto ok = check_removed(list, *list.removed); !ok) return ok;
    }
    if (list.replacement) {
      if (auto ok = check_replacement(list, *list.replacement); !ok) return ok;
    }
  }
  return {};
}

// Brings a list kept in history into the current document encoding.
Result<void> reencode(SavedList& saved, std::uint8_t version) {
  // The record's own version picks the reader. Colour and capability are cleared afterwards: the
  // document holds the colour now, and a colour left beside it would be refused by the next
  // decoding.
  auto doc = load_document(saved, version);
  if (!doc) return pass(std::move(doc));
  saved.document = base64_encode(doc->save());
  saved.colour.reset();
  saved.capability.reset();
  return {};
}

// The lists' documents are most of the file, and the record's reader
// copies the texts it reads: they are taken out of the tree before it
// (each leaving an empty text, which reads alike) and given to the lists it
// read after it. A document the parse left in the file's text (`views`)
// stays there, shared by its list; every other view is copied back into
// the tree, for the history's lists.
struct Documents {
  // Both vectors have one element for each list in the tree, in file order, so the index of a
  // saved list finds its text.
  std::vector<std::string> texts;
  std::vector<std::string_view> views;  // empty where the text is in `texts`
};

Documents take_documents(json::Value& tree, std::vector<std::pair<json::Value*, std::string_view>>& views) {
  Documents documents;
  auto lists = tree.is_object() ? tree.find("lists") : tree.end();
  if (lists != tree.end() && lists->is_array()) {
    for (auto& list : *lists) {
      auto document = list.is_object() ? list.find("document") : list.end();
      // Both places are added before any test can skip the list, so a list without a document does
      // not shift the ones after it.
      std::string& taken = documents.texts.emplace_back();
      std::string_view& viewed = documents.views.emplace_back();
      if (document == list.end()) continue;
      // A view is matched by the address of its tree node, so the tree must not be changed between
      // the parse and this search.
      auto view = std::find_if(views.begin(), views.end(), [&](const auto& v) { return v.first == &*document; });
      if (view != views.end()) {
        viewed = view->second;
        // Marks the view as taken, so the loop at the end does not copy it back into the tree.
        view->first = nullptr;
      } else if (document->is_string()) {
        taken.swap(document->get_ref<std::string&>());
      }
    }
  }
  for (auto& [node, view] : views)
    if (node) *node = std::string(view);
  return documents;
}

// The record of the file and its version, from one parse of the text when
// it holds no repeated key, as every file this system writes. Only an older
// file may repeat keys (the last one counts), so only a text the strict
// parse refuses is probed for its version and, if older, parsed again.
// With `view`, a current file's long documents are left in `text`.
Result<Saved> read_record(std::string_view text, Documents& documents, bool view) {
  // These views point into `text`, and their node pointers into the tree of the first parse. Both
  // must be dropped before the tree is replaced, as the second parse below does.
  std::vector<std::pair<json::Value*, std::string_view>> views;
  json::ParseOptions options;
  if (view) options.views = &views;
  auto tree = json::parse(text, options);
  std::uint8_t version = 0;
  // A parsed tree tells its own version. When the strict parse failed there is no tree, and the
  // version is probed from the text further down.
  if (tree) {
    auto read = version_of(*tree);
    if (!read) return fail(kUnreadable);
    version = *read;
  }
  if (!tree || (version != kCurrentVersion && !views.empty())) {
    if (!tree) {
      auto probed = probe_version(text);
      // Only versions 2 and 3 get the lenient parse that keeps the last of repeated keys. A text
      // of a later version that the strict parse refuses is unreadable.
      if (!probed || (*probed != 2 && *probed != 3)) return fail(kUnreadable);
      version = *probed;
      options.keep_last_duplicate = true;
    }
    // An older file is read, and migrated, as a whole tree.
    views.clear();
    options.views = nullptr;
    tree = json::parse(text, options);
    if (!tree) return fail(kUnreadable);
  }
  // Returns before take_documents, so `documents` stays empty and the texts remain in the record.
  // load() checks the index against its size for this reason.
  if (version == 2 || version == 3) {
    if (auto ok = import_legacy_saved::migrate(*tree, version); !ok) return pass(std::move(ok));
    auto saved = Saved::from_json(*tree);
    if (!saved) return fail(kNotUpgraded);
    return saved;
  }
  // This must come before the record is read from the tree, as it empties the long texts that
  // would otherwise be copied.
  documents = take_documents(*tree, views);
  auto saved = Saved::from_json(*tree);
  if (!saved) return fail(kUnreadable);
  return saved;
}

}  // namespace

Result<Workspace> Workspace::load(std::span<const std::uint8_t> bytes) {
  return load(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The null file means that nobody would keep the text alive, so no views into it are made and each
// document is taken out of the tree.
Result<Workspace> Workspace::load(std::string_view text) { return load(text, nullptr); }

Result<Workspace> Workspace::load_file(std::string text) {
  // The text is moved into shared ownership before it is parsed, so the views made by the parse
  // point into memory that the lists keep alive.
  auto file = std::make_shared<const std::string>(std::move(text));
  return load(*file, file);
}

Result<Workspace> Workspace::load(std::string_view text, const std::shared_ptr<const std::string>& file) {
  // 1–3: size, version, record.
  if (text.size() > kMaxFileBytes) return fail(kTooLarge);
  // Filled by read_record for files that need no migration, and emptied list by list further down.
  Documents documents;
  auto read = read_record(text, documents, file != nullptr);
  if (!read) return pass(std::move(read));
  Saved& saved = *read;

  // 4: the record gate.
  if (saved.version < 2 || saved.version > 5 || saved.lists.empty() || saved.lists.size() > kMaxLists ||
      saved.revision >= kMaxRevision || saved.week_start > 6 || saved.undo.size() > kMaxHistory ||
      saved.redo.size() > kMaxHistory || saved.accepted_transcripts.size() > kMaxTranscripts) {
    return fail(kWrongVersion);
  }

  // 5: lists kept in history take the current encoding.
  if (saved.version < 5) {
    // Entries keep whole lists of their own, which the list loop below does not reach. Once these
    // are rewritten, check_history can read them all with one version.
    for (auto* history : {&saved.undo, &saved.redo}) {
      for (auto& entry : *history) {
        auto* l = std::get_if<History::List>(&entry.shape);
        if (!l) continue;
        if (l->entry->removed) {
          if (auto ok = reencode(l->entry->removed->list, saved.version); !ok) return pass(ok);
        }
        if (l->entry->replacement) {
          if (auto ok = reencode(*l->entry->replacement, saved.version); !ok) return pass(ok);
        }
      }
    }
  }

  // 6–8: account, zone, voice.
  if (auto ok = saved.account.validate(saved.environment); !ok) return pass(std::move(ok));
  // The zone is only looked up to prove that its name is known. The call is qualified because the
  // class has a member called timezone.
  if (auto zone = workspace::timezone(saved.timezone); !zone) return pass(std::move(zone));
  if (auto ok = saved.voice.validate(); !ok) return pass(std::move(ok));

  // 9: recent entry lists.
  const auto& recent = saved.entry_preferences.recent_list_ids;
  if (recent.size() > kMaxRecentLists) return fail(messages::kRecentTooMany);
  {
    // Recent ids must be well formed and distinct, but they need not name a list of this file.
    std::set<std::string_view> seen;
    for (const auto& id : recent) {
      if (auto ok = sharing::validate_list_id(id); !ok) return pass(std::move(ok));
      if (!seen.insert(id).second) return fail(messages::kRecentDuplicate);
    }
  }

  // 10: lists. A current file's lists are decoded when first read, unless
  // its custom order or archive names tasks, whose checks and
  // reconciliation read every list now.
  const bool lazy =
      saved.version == kCurrentVersion && saved.custom_task_order.empty() && saved.archived_tasks.empty();
  // From here the lists are built one by one; on any error the half-built workspace is dropped and
  // only the message is returned.
  Workspace w;
  std::set<std::string> ids;
  for (std::size_t i = 0; i < saved.lists.size(); ++i) {
    SavedList& saved_list = saved.lists[i];
    if (ids.contains(saved_list.id)) return fail(messages::kDuplicateList);
    ids.insert(saved_list.id);
    // Gives the list the text taken out before the record was read. A document that is not empty
    // was left in the record and stays.
    if (i < documents.texts.size() && saved_list.document.empty()) saved_list.document.swap(documents.texts[i]);
    // Lists of older files are decoded at once, since only the current version can wait as text.
    if (saved.version < kCurrentVersion) {
      auto l = into_list(std::move(saved_list), saved.version);
      if (!l) return pass(std::move(l));
      w.lists.push_back(std::move(*l));
      continue;
    }
    const std::string_view view = i < documents.views.size() ? documents.views[i] : std::string_view();
    // The list keeps a share of the file and a view of its part of it. The limits are checked
    // against the view because the record's own document is empty here.
    if (!view.empty()) {
      if (auto ok = check_saved_list(saved_list, view); !ok) return pass(std::move(ok));
      // Checked now because the later decoding is given no colour and could not notice one.
      if (saved_list.colour) return fail(messages::kColourInDocument);
      w.lists.push_back(List::from_file(std::move(saved_list), file, view));
      continue;
    }
    if (auto ok = check_saved_list(saved_list); !ok) return pass(std::move(ok));
    if (saved_list.colour) return fail(messages::kColourInDocument);
    w.lists.push_back(List::from_file(std::move(saved_list)));
  }
  if (!lazy) {
    // Decoded side by side, then asked in list order, so the first list
    // that cannot be opened decides.
    side_by_side(w.lists.size(), [&](std::size_t i) { (void)w.lists[i].document(); });
    for (const auto& l : w.lists)
      if (auto doc = l.document(); !doc) return pass(std::move(doc));
  }

  // 11: the active list.
  if (!ids.contains(saved.active_list_id)) return fail(messages::kActiveMissing);

  // 12: transcript receipts.
  {
    // The views in this set point into `saved`, so the block ends before its settings are moved
    // into the workspace.
    std::set<std::string_view> sessions;
    for (const auto& receipt : saved.accepted_transcripts) {
      if (auto ok = sharing::validate_list_id(receipt.session_id); !ok) return pass(std::move(ok));
      if (!sessions.insert(receipt.session_id).second || !ids.contains(receipt.list_id) ||
          !valid_task_id(receipt.draft_id)) {
        return fail(messages::kReceiptsInvalid);
      }
    }
  }

  // 13: the workspace.
  static_cast<Settings&>(w) = std::move(static_cast<Settings&>(saved));
  // An older file has been migrated in memory only, so it is marked to be written again in the
  // current form.
  w.needs_save = saved.version < 5;

  // 14: custom order and archive.
  if (auto ok = w.validate_task_order(w.custom_task_order, true, true); !ok) return pass(ok);
  if (auto ok = validate_archived_tasks(w.archived_tasks); !ok) return pass(ok);

  // 15: history.
  for (const auto& entry : w.undo)
    if (auto ok = check_history(w, entry, true); !ok) return pass(ok);
  for (const auto& entry : w.redo)
    if (auto ok = check_history(w, entry, false); !ok) return pass(ok);

  // 16–18: prune, import each list's order, reconcile. With neither order
  // nor archive there is nothing to prune or import, and what the
  // reconciliation can bring in (the lists' stored orders) waits for the
  // first request that needs it.
  if (lazy) {
    // Leaves a mark for the later request to act on; until then no list has been decoded on behalf
    // of the order.
    w.reconcile_pending = true;
    return w;
  }
  w.prune_archived_tasks();
  for (auto& l : w.lists) {
    // Picks this list's share of the common order and keeps its sequence: from A/x, B/y, A/z list
    // A gets x, z. Lists without an entry get an empty share.
    std::vector<std::string> part;
    for (const auto& target : w.custom_task_order)
      if (target.list_id == l.id) part.push_back(target.task_id);
    document::Document& doc = **l.document();
    // The heads show whether the import wrote anything. Equal heads mean that the document already
    // had this order and needs no saving on its account.
    auto before = doc.crdt().heads();
    if (auto ok = doc.import_task_order(std::move(part)); !ok) return pass(ok);
    if (doc.crdt().heads() != before) w.needs_save = true;
  }
  if (auto ok = w.reconcile_task_state(); !ok) return pass(ok);
  return w;
}

// ---- Save ----

Result<std::string> Workspace::save() const {
  // Joins the pieces into one string. A caller that can write pieces one by one can use
  // save_pieces() directly.
  auto pieces = save_pieces();
  if (!pieces) return pass(std::move(pieces));
  return std::move(*pieces).take();
}

// Writes the whole record in the current version, whatever version it was loaded from. Lists that
// are still undecoded are written from their kept text, so a save does not force them open.
Result<json::Writer> Workspace::save_pieces() const {
  json::Writer out;
  // Room for a small file from the start, to spare the first rounds of growth.
  out.reserve(65536);
  out.begin_object()
      .key("version").unsigned_integer(5)
      .key("revision").unsigned_integer(revision)
      .key("environment").string(sharing::environment_name(environment))
      .key("account");
  account::write_account_state(out, account);
  out.key("timezone").string(timezone).key("voice").raw(voice.to_json_text());
  out.key("active_list_id").string(active_list_id)
      .key("week_start").unsigned_integer(week_start)
      .key("single_key_shortcuts").boolean(single_key_shortcuts)
      .key("shake_undo").boolean(shake_undo)
      .key("completion_sounds").boolean(completion_sounds)
      .key("task_sort").string(name(task_sort))
      .key("custom_task_order").begin_array();
  for (const auto& t : custom_task_order) t.write(out);
  out.end_array().key("archived_tasks").begin_array();
  for (const auto& a : archived_tasks) a.write(out);
  out.end_array().key("accepted_transcripts").begin_array();
  for (const auto& r : accepted_transcripts) r.write(out);
  out.end_array().key("entry_preferences");
  entry_preferences.write(out);
  out.key("selected_draft");
  // The selected draft is a pair, written as an array of its two texts; null stands for no
  // selection.
  if (selected_draft) out.begin_array().string(selected_draft->first).string(selected_draft->second).end_array();
  else out.null();
  out.key("lists").begin_array();
  // An unchanged list writes the text it already has, and a changed one is encoded here and keeps
  // the new text for the next save.
  for (const auto& l : lists) l.write(out);
  out.end_array().key("undo").begin_array();
  for (const auto& h : undo) h.write(out);
  out.end_array().key("redo").begin_array();
  for (const auto& h : redo) h.write(out);
  out.end_array().end_object();
  // The same limit that load() applies, so a file that could not be read back is not handed out.
  // The size is known only once everything is written.
  if (out.size() > kMaxFileBytes) return fail(kStorageLimit);
  return out;
}

}  // namespace orvel::workspace
