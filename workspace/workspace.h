// The workspace held in memory: its lists with their documents, settings,
// custom task order, archive, receipts, entry preferences and undo and redo
// history; how it is loaded from and saved to the workspace file, how a
// first workspace is made, and the task order and reconciliation rules the
// loader needs.
//
// Load is a pure function of the file's bytes: the first failing check
// decides the one sentence returned and nothing is written. Save only
// produces bytes; the caller stores them with `state::write_private`.
#ifndef ORVEL_WORKSPACE_WORKSPACE_H_
#define ORVEL_WORKSPACE_WORKSPACE_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/calendar.h"
#include "list/list_document.h"
#include "records/messages.h"
#include "records/records.h"
#include "records/schedule.h"
#include "records/voice.h"
#include "account/sharing.h"
#include "account/state.h"
#include "workspace/messages.h"
#include "workspace/records.h"
#include "base/fail.h"

namespace orvel::document {
struct TaskTransfer;
}

namespace orvel::workspace {

inline constexpr std::size_t kMaxFileBytes = 33554432;
inline constexpr std::size_t kMaxLists = document::kMaxLists;
inline constexpr std::size_t kMaxHistory = 30;
inline constexpr std::size_t kMaxTranscripts = 256;
inline constexpr std::size_t kMaxGrants = 256;
inline constexpr std::size_t kMaxDocumentText = 2796204;
inline constexpr std::size_t kMaxTasksPerList = 4096;
inline constexpr std::size_t kMaxArchive = 131072;
inline constexpr std::size_t kMaxOrder = 131072;
inline constexpr std::size_t kMaxRecentLists = 32;
inline constexpr std::uint64_t kMaxRevision = 9007199254740992ULL;  // 2^53, exclusive
inline constexpr std::int64_t kEndMillis = 7258118400000;           // exclusive
inline constexpr std::string_view kReplacementName = "My list";
inline constexpr std::string_view kDefaultColour = "#0f936a";

// Sentences of the file.
using messages::kTooLarge;
using messages::kUnreadable;
using messages::kNotUpgraded;
using messages::kWrongVersion;
using messages::kNotSerialised;
using messages::kStorageLimit;
using orvel::messages::kDateRange;
using messages::kUnknownZone;

// One list of the workspace. A list loaded from the file keeps the file's
// text of its document and decodes it when first read, so that a request
// pays only for the lists it reads and a save writes an unread list as it
// was read.
struct List {
  std::string id;
  bool visible = true;
  Environment environment = Environment::production;
  std::vector<Reminder> native_grants;

  // A list of the file whose document (Base64, version 5) is decoded when
  // first read; the file-level checks of `saved` are the caller's.
  static List from_file(SavedList saved);
  // The same with `document` in place of saved.document: a part of the
  // file's text `file`, shared instead of copied, which the parser left
  // there as a text that needs no escaping (json::ParseOptions::views).
  static List from_file(SavedList saved, std::shared_ptr<const std::string> file, std::string_view document);

  // The document, decoded on first use; a document that cannot be opened
  // gives its sentence, the same on every call.
  Result<document::Document*> document();
  Result<const document::Document*> document() const;
  bool decoded() const { return !undecoded_; }
  // Whether its current tasks were read since it was decoded.
  bool tasks_read() const { return current_ != nullptr; }
  // Whether the document may hold `text` in a key, value or change
  // message; an unread list answers from its kept text without decoding
  // it, and only false is certain. A kept text that does not name the
  // list's id may hold anything. `also` is sought in the same reading and
  // its answer kept for the next may_hold of it, so that a request that
  // asks two texts of every list reads each list once.
  bool may_hold(std::string_view text, std::string_view also = {}) const;
  // `step(document)`, or the sentence of a document that cannot be opened;
  // `step` answers a Result<T>.
  template <typename Step>
  auto on_document(Step&& step) -> std::invoke_result_t<Step&, document::Document&> {
    auto doc = document();
    if (!doc) return std::invoke_result_t<Step&, document::Document&>(std::unexpect, std::move(doc.error()));
    return step(**doc);
  }
  template <typename Step>
  auto on_document(Step&& step) const -> std::invoke_result_t<Step&, const document::Document&> {
    auto doc = document();
    if (!doc) return std::invoke_result_t<Step&, const document::Document&>(std::unexpect, std::move(doc.error()));
    return step(**doc);
  }

  // The file form; the document is encoded again only when its heads moved
  // since the last call.
  SavedList saved() const;
  // The file form, the cached text borrowed by the writer.
  void write(json::Writer& out) const;
  std::size_t encoded_text_size() const;

  // The open shared drafts and their conflicts, sorted by id, since every
  // answer to the page carries them; kept between calls and read again only
  // for the series a change wrote to.
  struct Drafts {
    crdt::Heads heads;
    std::vector<SharedDraft> open;
    // Kept as read: only a shown list's conflicts are asked for.
    Result<std::vector<DraftConflict>> conflicts;
  };
  Result<std::shared_ptr<const Drafts>> drafts() const;

  // The list's identity, name and colour as its document holds them, since
  // every answer to the page carries every list's; kept between calls and
  // read again once the document has moved on.
  Result<std::optional<ListMetadata>> metadata() const;

  // Every task of the document, later occurrences included, since every
  // task change compares its lists before and after: the current tasks
  // themselves (no copy of them) and the occurrences that wait for an
  // earlier one, which are kept between calls and read again only for the
  // series a change wrote to.
  struct TaskHistory {
    crdt::Heads heads;
    std::shared_ptr<const std::vector<Task>> current;  // as tasks()
    std::shared_ptr<const std::vector<Task>> waiting;
    template <typename Visit>
    void for_each(Visit&& visit) const {
      for (const Task& task : *current) visit(task);
      for (const Task& task : *waiting) visit(task);
    }
  };
  Result<std::shared_ptr<const TaskHistory>> task_history() const;

  // The current tasks as document::tasks reads them, since the snapshot,
  // the reminder plan and the grant checks each read every task of every
  // list; kept between calls and read again only for the series a change
  // wrote to.
  Result<std::shared_ptr<const std::vector<Task>>> tasks() const;

  // The tasks that came in by a move and those moved out, as
  // document::task_transfers reads them, since every reconciliation reads
  // them of every list; kept between calls and read again only once the
  // document has moved on.
  Result<std::shared_ptr<const std::vector<document::TaskTransfer>>> task_transfers() const;

  // Takes over the document and what was read of it from `earlier`, this
  // list as the process held it before the file was replaced, when the
  // file still holds that document byte for byte; true when it did.
  bool reuse_decoded(List& earlier);

  // Drops the reminder grants a change of the document made stale, given
  // the tasks as they were before it: a grant stays only while its task
  // exists, existed before, is not completed and kept its due time, repeat
  // rule, time zone and alarm.
  Result<void> invalidate_grants(std::span<const Task> before);

  // What the planner reads of the list: the tasks that take part in
  // planning and their remindable part with nothing held back. Kept like
  // tasks() and made again only when those were, so a round over unchanged
  // lists extracts nothing.
  struct Planning {
    std::shared_ptr<const std::vector<Task>> holder;  // the tasks pointed into
    std::size_t task_count = 0;  // all current tasks
    // The tasks schedule::valid_task holds for, by id, equal ids in list order.
    std::vector<const Task*> by_id;
    // Whether two of those share an id; if not, a planned task is the
    // first valid one of its id.
    bool ids_repeat = false;
    schedule::Remindable remindable;  // over those, in list order

    // The first valid task of that id, as the planner saw it.
    const Task* first_valid(std::string_view task_id) const;
  };
  Result<std::shared_ptr<const Planning>> planning() const;

 private:
  struct Encoded {
    crdt::Heads heads;
    std::shared_ptr<const std::string> holder;  // of text: its own, or the file's
    std::string_view text;  // Base64, or whatever the file held
    bool plain = true;  // json::plain(text), so a save need not look again
  };
  const Encoded& encoded() const;
  // An unread list keeping `document`, held by `holder`.
  static List kept(SavedList saved, std::shared_ptr<const std::string> holder, std::string_view document, bool plain);

  mutable document::Document document_;
  // Set while document_ is still the file's text in encoded_; the sentence
  // once decoding failed.
  mutable bool undecoded_ = false;
  mutable std::shared_ptr<const std::string> failure_;
  // While undecoded: the last `also` of may_hold and its answer.
  mutable std::optional<std::pair<std::string, bool>> sought_;
  // Both immutable once made, so copies of a list may share them.
  mutable std::shared_ptr<const Encoded> encoded_;
  mutable std::shared_ptr<const Drafts> drafts_;
  struct Metadata {
    crdt::Heads heads;
    Result<std::optional<ListMetadata>> read;
  };
  mutable std::shared_ptr<const Metadata> metadata_;
  // Tasks as a reader gave them at the heads.
  struct Kept {
    crdt::Heads heads;
    std::shared_ptr<const std::vector<Task>> tasks;
  };
  mutable std::shared_ptr<const Kept> current_;
  mutable std::shared_ptr<const Kept> waiting_;  // the occurrences that wait
  // The tasks `all` reads of the document, from `kept` (read at its heads,
  // if any) with only the series written to since then read again by
  // `series`: what such a reader gives a task depends on its own series
  // alone.
  using TasksReader = Result<std::vector<Task>> (*)(const document::Document&);
  using SeriesReader = Result<std::vector<Task>> (*)(const document::Document&, std::string_view);
  static Result<std::shared_ptr<const Kept>> kept_tasks(const document::Document& doc,
                                                        const std::shared_ptr<const Kept>& kept, TasksReader all,
                                                        SeriesReader series);
  mutable std::shared_ptr<const Planning> planning_;
  struct Transfers {
    crdt::Heads heads;
    std::shared_ptr<const std::vector<document::TaskTransfer>> transfers;
  };
  mutable std::shared_ptr<const Transfers> transfers_;
};

// The checks of a saved list that need no decoding: its id, grants and size.
Result<void> check_saved_list(const SavedList& saved);
// The same with `document` as its document's text.
Result<void> check_saved_list(const SavedList& saved, std::string_view document);
// Decodes a saved list's document under the rules of file `version`.
Result<document::Document> load_document(const SavedList& saved, std::uint8_t version);
Result<List> into_list(SavedList saved, std::uint8_t version);

struct Workspace : Settings {
  std::vector<List> lists;
  // Asks the caller to save although the revision did not move; never
  // written to the file.
  bool needs_save = false;
  // A file with neither custom order nor archive leaves the lists undecoded
  // and its reconciliation, which reads every list, for the first request
  // that reads or reorders tasks (`settle_task_state`). Until then the
  // order and archive stay as the file holds them, which the next load
  // reconciles alike.
  bool reconcile_pending = false;

  // ---- The file ----

  static Result<Workspace> load(std::span<const std::uint8_t> bytes);
  static Result<Workspace> load(std::string_view text);
  // As load, with the lists keeping their documents' text as parts of
  // `text`, which they then hold, instead of copies: a file's documents
  // are most of it.
  static Result<Workspace> load_file(std::string text);
  // After another process replaced the file: each list whose document it
  // left unchanged keeps what `earlier` had decoded, so a change to one
  // list costs that list.
  void reuse_decoded(Workspace& earlier);
  Result<std::string> save() const;
  // The same text in pieces that borrow each list's kept document text, so
  // a save to disk copies the documents once, into the file; read them
  // before the workspace changes.
  Result<json::Writer> save_pieces() const;

  // ---- First launch ----

  static Result<Workspace> with_initial_list(std::string_view timezone,
                                                                 std::string_view list_name);
  static Result<Workspace> first_launch_localised(std::string_view timezone,
                                                                      std::int64_t now,
                                                                      std::string_view language);

  // ---- Lists ----

  Result<void> create_list(std::string_view name, std::string_view colour);
  // A current list, or the list of a list-deletion entry (or its
  // replacement) in undo or redo.
  bool knows_list(std::string_view list_id) const;
  List* list(std::string_view list_id);
  const List* list(std::string_view list_id) const;

  // Reads every list.
  Result<SnapshotCursor> snapshot_cursor() const;

  // Reads ahead what a full answer reads of each list not yet decoded or
  // whose tasks were never read (its document, tasks, planning input,
  // drafts and transfers), those lists side by side on up to one thread
  // each, since each list's reads are its own. It only fills what each
  // list keeps of its reads: every later read answers as it would have, a
  // list that cannot be opened with its own sentence, so the first such
  // list in list order still decides.
  void read_ahead() const;

  // ---- Account ----

  // The list's binding to an account, if it has one.
  account::ListAccount* binding(std::string_view list_id);
  const account::ListAccount* binding(std::string_view list_id) const;
  // A connected device gives a list without binding a pending, owned one.
  void bind_local_list(std::string_view list_id);
  // Whether the list is synchronised with the connected account.
  bool list_active(std::string_view list_id) const;
  // {"owned", "status"} for the page.
  json::Value list_sharing(std::string_view list_id) const;
  // {"enabled", "known", "pending"} for the page.
  json::Value statistics_preference() const;
  // Switches the account server, only while disconnected; the caller moves
  // the revision.
  Result<void> change_account_environment(Environment next);

  // ---- Task order ----

  Result<void> validate_task_order(std::span<const Target> order, bool strict,
                                                       bool moved_out) const;
  Result<void> share_task_order(const std::set<std::string>& list_ids);
  Result<void> update_task_order(std::vector<TaskChange>& changes, bool backward);
  void restore_task_ranks(std::vector<std::pair<std::uint64_t, Target>> ranks);

  // ---- Reconciliation ----

  Result<void> reconcile_task_state();
  // Decodes every list and runs the reconciliation the load left pending;
  // the sentence of the first list that cannot be opened.
  Result<void> settle_task_state();
  // The same for a request that reads only the lists it changes: with
  // neither order nor archive all a list brings in is its stored order, so
  // an unread list whose kept text holds none stays unread. `also` is what
  // the request will ask of every list next (List::may_hold).
  Result<void> settle_task_state_sparingly(std::string_view also = {});
  Result<void> move_local_task_state(std::span<const Target> targets,
                                                         std::string_view destination, bool backward);
  void prune_archived_tasks();

 private:
  static Result<Workspace> load(std::string_view text, const std::shared_ptr<const std::string>& file);
  // Reconciles the order and the archive with the lists; `sparing` and
  // `also` as settle_task_state_sparingly.
  Result<void> reconcile(bool sparing, std::string_view also = {});
};

Result<void> validate_archived_tasks(std::span<const ArchivedTask> archive);

// Seconds to milliseconds and back, within 1970 to 2199.
Result<std::int64_t> millis(std::int64_t seconds);
Result<std::int64_t> seconds(std::uint64_t millis);
Result<calendar::Zone> timezone(std::string_view name);
// "%Y-%m-%dT%H:%M" of an instant in a zone.
Result<std::string> local_input(std::int64_t instant, std::string_view zone);

// 1 to 80 characters of A-Z, a-z, 0-9, "-" and "_".
bool valid_task_id(std::string_view id);

}  // namespace orvel::workspace

#endif  // ORVEL_WORKSPACE_WORKSPACE_H_
