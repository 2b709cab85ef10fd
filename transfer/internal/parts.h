// What the readers and writers of the three formats share; not part of the
// library's contract.
#ifndef ORVEL_TRANSFER_INTERNAL_PARTS_H_
#define ORVEL_TRANSFER_INTERNAL_PARTS_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "transfer/transfer.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::transfer {

// ASCII case, and blanks and tabs trimmed off both ends (and a CR at the end).
std::string lower(std::string_view text);
std::string upper(std::string_view text);
std::string trim(std::string_view text);

// The sentence with its "{}" replaced by `number`, written with commas.
std::string fill(std::string_view sentence, std::size_t number);

// Counts what could not be carried over, one count per sentence.
class Notes {
 public:
  void add(std::string_view sentence) { ++counts_[sentence]; }
  // The filled sentences, in one fixed order.
  std::vector<std::string> sentences() const;

 private:
  std::map<std::string_view, std::size_t> counts_;
};

// The bytes checked line by line: valid UTF-8 (else the line's sentence)
// and, once lines folded with a leading blank are joined, no line longer
// than `max_line` bytes.
Result<void> check_lines(std::string_view bytes, std::size_t max_line, bool unfold);

// The tags a title or description carries, each without its "#", in the
// order they first appear, repeats dropped (compared in lower case).
std::vector<std::string> tags_in(std::string_view text);

// A tag from another app: kept when it is one word a "#" can carry.
bool carries_as_tag(std::string_view tag);

// A title and description cut to what a task keeps, at a character
// boundary; true when anything was cut.
bool fit_text(std::string& title, std::string& description);

// The tags that neither text carries yet, appended to the description as
// "#tag" words on a line of their own.
void add_tags(Draft& draft, const std::vector<std::string>& tags, Notes& notes);

// One list of the workspace as it goes out.
struct Outgoing {
  const workspace::List* list = nullptr;
  std::string name;
  std::vector<Task> tasks;
};
Result<std::vector<Outgoing>> outgoing(const workspace::Workspace& workspace,
                                                           std::optional<std::string_view> list_id);

TaskStatus status_of(const Task& task);

// The zone name a file names, when the tz database knows it; `fallback`
// and a note otherwise.
std::string known_zone(std::string_view name, std::string_view fallback, Notes& notes);

// "%Y-%m-%dT%H:%M:%S" of an instant in a zone, and back (a skipped reading
// moves forward); none when out of range.
std::string local_text(std::int64_t instant, std::string_view zone);
std::optional<std::int64_t> instant_of(int year, int month, int day, int hour, int minute, int second,
                                       std::string_view zone);

// An iCalendar repeat rule ("FREQ=WEEKLY;BYDAY=MO", "RRULE:" before it
// allowed) as Orvel's repeat: none for no rule; a rule with more than the
// frequency keeps its frequency and is noted, one Orvel cannot repeat is
// left out and noted.
Repeat repeat_of_rule(std::string_view rule, Notes& notes);

Result<Incoming> read_icalendar(std::string_view bytes, std::int64_t now, std::string_view zone);
Result<Incoming> read_csv(std::string_view bytes, std::int64_t now, std::string_view zone);
Result<Incoming> read_backup(std::string_view bytes);

Result<std::string> write_icalendar(const std::vector<Outgoing>& lists);
std::string write_csv(const std::vector<Outgoing>& lists);
Result<std::string> write_backup(const std::vector<Outgoing>& lists);

}  // namespace orvel::transfer

#endif  // ORVEL_TRANSFER_INTERNAL_PARTS_H_
