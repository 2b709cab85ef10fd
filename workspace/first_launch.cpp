// The first workspace: one sample list in the interface language with four
// sample tasks that teach the basic gestures.
#include <array>
#include <cctype>

#include "tasks/drafts.h"
#include "workspace/messages.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::workspace {
namespace {

// Maps a locale tag to a sample by its part before the first separator: `nb_NO.UTF-8` gives `nb`.
// A part that is not two characters long, or a code with no sample, falls back to the first entry.
const messages::Sample& sample_for(std::string_view tag) {
  while (!tag.empty() && std::isspace(static_cast<unsigned char>(tag.front()))) tag.remove_prefix(1);
  while (!tag.empty() && std::isspace(static_cast<unsigned char>(tag.back()))) tag.remove_suffix(1);
  std::string_view primary = tag.substr(0, tag.find_first_of("-.@_"));
  if (primary.size() == 2) {
    std::string code{static_cast<char>(std::tolower(static_cast<unsigned char>(primary[0]))),
                     static_cast<char>(std::tolower(static_cast<unsigned char>(primary[1])))};
    // Both codes stand for Norwegian, and the table holds only `nb`.
    if (code == "no") code = "nb";
    for (const auto& sample : messages::kSamples)
      if (sample.code == code) return sample;
  }
  return messages::kSamples[0];
}

}  // namespace

// The zone is checked before it is stored, so no workspace is made with an unknown one.
Result<Workspace> Workspace::with_initial_list(std::string_view zone,
                                                                   std::string_view list_name) {
  if (auto known = workspace::timezone(zone); !known) return pass(std::move(known));
  Workspace w;
  w.timezone = std::string(zone);
  // Usage statistics stay off until the person turns them on. A saved
  // workspace without the entry reads as it always did: its owner's choice.
  w.account.localStatisticsDisabled = true;
  if (auto ok = w.create_list(list_name, kDefaultColour); !ok) return pass(std::move(ok));
  return w;
}

// Any failure returns before the workspace is handed out, so a caller gets all four tasks or an
// error.
Result<Workspace> Workspace::first_launch_localised(std::string_view zone, std::int64_t now,
                                                                        std::string_view language) {
  if (auto ok = millis(now); !ok) return pass(std::move(ok));
  const messages::Sample& sample = sample_for(language);
  auto w = with_initial_list(zone, sample.list_name);
  if (!w) return w;
  auto due = local_input(now, zone);
  if (!due) return pass(std::move(due));

  List& list = w->lists.front();
  std::string checklist = std::string(sample.steps[0]) + "\n" + std::string(sample.steps[1]) + "\n" +
                          std::string(sample.steps[2]);
  // Lines up with `titles` by index: the details belong to the second task and the checklist to
  // the third, while the first and last stay empty.
  const std::array<std::string_view, 4> descriptions{"", sample.details, checklist, ""};
  for (std::size_t i = 0; i < 4; ++i) {
    SharedDraft draft;
    // The index makes the ids predictable and distinct within the list, from `-0` to `-3` after
    // the list's id.
    draft.id = list.id + "-" + std::to_string(i);
    draft.listId = list.id;
    draft.title = std::string(sample.titles[i]);
    draft.description = std::string(descriptions[i]);
    draft.due = *due;
    draft.repeat = Repeat::none;
    draft.alarm = AlarmMode::on;
    draft.manualDue = draft.manualDescription = draft.manualRepeat = draft.manualAlarm = true;
    Draft fields{draft.title, draft.description, now, std::string(zone), Repeat::none, AlarmMode::on};
    if (auto done = document::publish_draft(**list.document(), draft, fields, now); !done) {
      return pass(std::move(done));
    }
  }
  // Counted once for the whole batch, after the last task is in.
  w->revision += 1;
  return w;
}

}  // namespace orvel::workspace
