// Writes the list documents that the legacy workspace fixtures embed, with
// the tasks their history entries hold, as one JSON object on stdout. The
// documents carry random actors, so the output is committed
// (tests/data/documents.json) and the fixture script builds on it.
#include <cstdio>

#include "tasks/drafts.h"
#include "tasks/task_ops.h"
#include "workspace/records.h"
#include "workspace/workspace.h"

namespace {

using namespace orvel;

// The drafts below are due at kNow + 3600, which is 10:00 UTC. London keeps UTC in January, so
// that instant agrees with the local text 2026-01-01T10:00 in the draft.
constexpr std::int64_t kNow = 1767258000;  // 2026-01-01T09:00:00Z

// A refused id, name or colour aborts the run. The JSON is printed only at the very end, so a
// failed run leaves no partial output.
document::Document make_list(std::string_view id, std::string_view name, std::string_view colour) {
  document::Document doc;
  if (!doc.initialise_list(id, name) || !doc.set_list_colour(colour)) std::abort();
  return doc;
}

// The answer is a result around an optional task, so both layers are checked before it is
// unwrapped. The task is returned by value and does not follow later changes to the document.
Task publish(document::Document& doc, std::string_view list_id, std::string_view id, std::string_view title) {
  SharedDraft draft;
  draft.id = std::string(id);
  draft.listId = std::string(list_id);
  draft.title = std::string(title);
  draft.due = "2026-01-01T10:00";
  draft.manualDue = true;
  Draft fields{draft.title, "", kNow + 3600, "Europe/London", Repeat::none, AlarmMode::on};
  auto task = document::publish_draft(doc, draft, fields, kNow);
  if (!task || !*task) std::abort();
  return **task;
}

}  // namespace

int main() {
  const std::string a = "1c9a7f0e-2b4d-4e8a-9c1f-3d5e7a9b0c2d";
  const std::string b = "6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
  const std::string c = "9e8d7c6b-5a49-4837-8261-504f3e2d1c0b";
  const std::string d = "2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d";

  auto groceries = make_list(a, "Groceries", "#aa3300");
  Task milk = publish(groceries, a, "milk", "Buy milk");
  // This copy is taken while the task is still open; completing it below gives a second copy, so
  // the output holds its state before and after.
  Task bread = publish(groceries, a, "bread", "Buy bread");
  auto done = document::set_status(groceries, "bread", TaskStatus::completed, kNow + 60);
  if (!done || !*done) std::abort();
  Task bread_done = **done;
  // The note stays an unpublished draft, so it is found only inside the groceries document and not
  // under "tasks".
  SharedDraft note;
  note.id = "note-1";
  note.listId = a;
  note.title = "Call the baker";
  if (!document::save_draft(groceries, note)) std::abort();

  auto work = make_list(b, "Work", "#3366ff");
  Task report = publish(work, b, "report", "Send the report");

  auto old = make_list(c, "Old", "#445566");
  Task gone = publish(old, c, "gone-1", "Old errand");

  // This list gets a name and colour but no task or draft.
  auto replacement = make_list(d, "My list", "#0f936a");

  json::Writer out;
  out.begin_object().key("lists").begin_object();
  for (auto [key, id, doc] : {std::tuple<const char*, const std::string&, document::Document*>{"groceries", a, &groceries},
                              {"work", b, &work},
                              {"old", c, &old},
                              {"replacement", d, &replacement}}) {
    out.key(key).begin_object().key("id").string(id).key("document").string(workspace::base64_encode(doc->save()));
    out.end_object();
  }
  out.end_object().key("tasks").begin_object();
  // Each task is already JSON text, so it is inserted raw; writing it as a string would quote it a
  // second time.
  out.key("milk").raw(milk.to_json());
  out.key("bread").raw(bread.to_json());
  out.key("bread_done").raw(bread_done.to_json());
  out.key("report").raw(report.to_json());
  out.key("gone").raw(gone.to_json());
  out.end_object().end_object();
  std::printf("%s\n", out.text().c_str());
  return 0;
}
