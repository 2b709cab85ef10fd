/*
 * Turns the worker's settings into one JSON record and back, and keeps that record in a file whose
 * path follows from the workspace's. The table `fields` pairs each top-level key with its reader
 * and its writer: reading picks an entry by index, and encoding walks the table in order. Nested
 * records have readers of their own, driven by name lists whose order matches the switch cases.
 * Loading and saving share one size limit and replace detailed errors with sentences meant for the
 * user. No state is kept between calls.
 */
#include "worker/desktop_settings.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records/object_reader.h"
#include "base/fail.h"
#include "base/state.h"
#include "desktop/instance.h"
#include "worker/messages.h"

namespace orvel::worker {
namespace {

using json::Context;
using json::FieldResult;
using json::Shape;
using json::Value;

constexpr std::string_view extension = "desktop.json";

// The position of a name here is the case number in read_receipt, so the two must change together:
// "list_id" is at 1 and is read by case 1.
constexpr std::array<std::string_view, 3> receipt_fields = {"id", "list_id", "reminder"};
constexpr Shape receipt_shape{"struct NotificationReceipt", receipt_fields, 3};

// These names must match the keys that write_transcript writes, and their positions the cases in
// read_transcript and the indices it requires.
constexpr std::array<std::string_view, 6> transcript_fields = {"kind",       "sessionId", "listId",
                                                               "draftId",    "transcript", "surface"};
constexpr Shape transcript_shape{"struct Transcript", transcript_fields, 0};

// The order must match the cases in read_updates; the "updates" writer in the table below spells
// the same four keys.
constexpr std::array<std::string_view, 4> update_fields = {"automatic_checks", "automatic_downloads",
                                                           "last_attempt", "highest_verified"};
constexpr Shape update_shape{"struct Preferences", update_fields, 0};

Result<NotificationReceipt> read_receipt(const Context& ctx, const Value& v) {
  NotificationReceipt r;
  std::vector<bool> present;
  auto ok = json::read_fields(ctx, v, receipt_shape, present, [&](std::size_t i, const Value& f) -> FieldResult {
    switch (i) {
      case 0: return json::assign(r.id, json::read_string(f));
      case 1: return json::assign(r.list_id, json::read_string(f));
      default: return json::nested(Reminder::from_json(f), r.reminder);
    }
  });
  if (!ok) return pass(std::move(ok));
  // All three fields are required. This runs only after the fields that are there have been read,
  // so a malformed field is reported ahead of a missing one.
  if (auto m = json::require(ctx, v, receipt_shape, present, {0, 1, 2}); !m) return pass(std::move(m));
  return r;
}

Result<Transcript> read_transcript(const Context& ctx, const Value& v) {
  Transcript t;
  std::vector<bool> present;
  auto ok = json::read_fields(ctx, v, transcript_shape, present, [&](std::size_t i, const Value& f) -> FieldResult {
    switch (i) {
      case 0: return json::assign(t.kind, json::read_string(f));
      case 1: return json::assign(t.session_id, json::read_string(f));
      case 2: return json::assign(t.list_id, json::read_optional<std::string>(f, json::read_string));
      case 3: return json::assign(t.draft_id, json::read_optional<std::string>(f, json::read_string));
      case 4: return json::assign(t.transcript, json::read_string(f));
      default: return json::assign(t.surface, desktop::read_surface(f));
    }
  });
  if (!ok) return pass(std::move(ok));
  // Only 0, 1 and 4 are required: kind, sessionId and transcript. An absent listId, draftId or
  // surface keeps the default of Transcript.
  if (auto m = json::require(ctx, v, transcript_shape, present, {0, 1, 4}); !m) return pass(std::move(m));
  return t;
}

// Fails in two ways: a value that is no string gives the string reader's error, and a string that
// does not parse gives one asking for a semantic version.
Result<updates::Version> read_version(const Value& v) {
  auto text = json::read_string(v);
  if (!text) return pass(std::move(text));
  auto version = updates::Version::parse(*text);
  if (!version) return std::unexpected(json::invalid_value(v, "a semantic version"));
  return version;
}

// Nothing is required here, so a preference missing from the file keeps the default of
// UpdatePreferences.
Result<UpdatePreferences> read_updates(const Context& ctx, const Value& v) {
  UpdatePreferences u;
  std::vector<bool> present;
  auto ok = json::read_fields(ctx, v, update_shape, present, [&](std::size_t i, const Value& f) -> FieldResult {
    switch (i) {
      case 0: return json::assign(u.automatic_checks, json::read_bool(f));
      case 1: return json::assign(u.automatic_downloads, json::read_bool(f));
      case 2: return json::assign(u.last_attempt, json::read_optional<std::int64_t>(f, json::read_i64));
      default: return json::assign(u.highest_verified, json::read_optional<updates::Version>(f, read_version));
    }
  });
  if (!ok) return pass(std::move(ok));
  return u;
}

// Reads every item with the given reader and stops at the first that fails, so the caller gets the
// whole list or an error, never a part. An empty array gives an empty list.
template <typename T, typename Read>
Result<std::vector<T>> read_list(const Context& ctx, const Value& v, Read read) {
  if (!v.is_array()) return fail(ctx.at_value(json::invalid_type(v, "a sequence"), v));
  std::vector<T> out;
  for (const Value& item : v) {
    auto r = read(ctx, item);
    if (!r) return pass(std::move(r));
    out.push_back(std::move(*r));
  }
  return out;
}

Result<desktop::AppearanceChoice> read_appearance(const Value& v) {
  // These names serve only the error text; read_choice decides what is accepted. A new choice has
  // to be added here as well, or the error would leave it out.
  static constexpr std::array<std::string_view, 3> names = {"system", "light", "dark"};
  if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
  if (auto choice = desktop::read_choice(v.get_ref<const std::string&>())) return *choice;
  return fail(json::invalid_value(v, json::expected_names(names)));
}

// Writes null for no text, so the key stays in the record.
void write_optional_string(json::Writer& w, const std::optional<std::string>& text) {
  if (text) w.string(*text);
  else w.null();
}

// The file's schema: every top-level key once, in its written order, with
// how it is read and written. The array form follows the same order.
struct Field {
  std::string_view key;
  // Plain function pointers suffice because the lambdas in the table capture nothing, which also
  // lets the table be constexpr. The reader stores its result straight into s.
  FieldResult (*read)(const Context& ctx, const Value& value, Settings& s);
  void (*write)(json::Writer& w, const Settings& s);
};

// To add a setting, add one entry with its key, reader and writer; the key list and the shape
// below are derived from the table. The key strings are the file format, so renaming one makes the
// value saved under the old name unreachable.
constexpr Field fields[] = {
    {"notifications_enabled",
     [](const Context&, const Value& f, Settings& s) -> FieldResult {
       return json::assign(s.notifications_enabled, json::read_bool(f));
     },
     [](json::Writer& w, const Settings& s) { w.boolean(s.notifications_enabled); }},
    {"notification_outstanding",
     [](const Context& ctx, const Value& f, Settings& s) -> FieldResult {
       return json::nested(read_list<NotificationReceipt>(ctx, f, read_receipt), s.notification_outstanding);
     },
     [](json::Writer& w, const Settings& s) {
       w.begin_array();
       // The keys are written in the order of receipt_fields.
       for (const auto& r : s.notification_outstanding) {
         w.begin_object();
         w.key("id").string(r.id);
         w.key("list_id").string(r.list_id);
         // The reminder supplies its own JSON, which goes in raw; writing it as a string would
         // quote it, and Reminder::from_json would not get an object back.
         w.key("reminder").raw(r.reminder.to_json());
         w.end_object();
       }
       w.end_array();
     }},
    {"notification_last_presented_at",
     [](const Context&, const Value& f, Settings& s) -> FieldResult {
       return json::assign(s.notification_last_presented_at, json::read_optional<std::int64_t>(f, json::read_i64));
     },
     [](json::Writer& w, const Settings& s) { w.optional_integer(s.notification_last_presented_at); }},
    {"listening_list",
     [](const Context&, const Value& f, Settings& s) -> FieldResult {
       return json::assign(s.listening_list, json::read_optional<std::string>(f, json::read_string));
     },
     [](json::Writer& w, const Settings& s) { write_optional_string(w, s.listening_list); }},
    {"listening_blocked",
     [](const Context&, const Value& f, Settings& s) -> FieldResult {
       return json::assign(s.listening_blocked, json::read_bool(f));
     },
     [](json::Writer& w, const Settings& s) { w.boolean(s.listening_blocked); }},
    {"transcripts",
     [](const Context& ctx, const Value& f, Settings& s) -> FieldResult {
       return json::nested(read_list<Transcript>(ctx, f, read_transcript), s.transcripts);
     },
     [](json::Writer& w, const Settings& s) {
       w.begin_array();
       // Uses the shared transcript writer, whose output read_transcript must be able to take
       // back.
       for (const auto& t : s.transcripts) write_transcript(w, t);
       w.end_array();
     }},
    {"updates",
     [](const Context& ctx, const Value& f, Settings& s) -> FieldResult {
       return json::nested(read_updates(ctx, f), s.updates);
     },
     [](json::Writer& w, const Settings& s) {
       w.begin_object();
       w.key("automatic_checks").boolean(s.updates.automatic_checks);
       w.key("automatic_downloads").boolean(s.updates.automatic_downloads);
       w.key("last_attempt").optional_integer(s.updates.last_attempt);
       // The version is saved as its text, which read_version parses again; with none verified yet
       // the key holds null.
       w.key("highest_verified");
       if (s.updates.highest_verified) w.string(s.updates.highest_verified->text());
       else w.null();
       w.end_object();
     }},
    {"keep_running",
     [](const Context&, const Value& f, Settings& s) -> FieldResult {
       return json::assign(s.keep_running, json::read_bool(f));
     },
     [](json::Writer& w, const Settings& s) { w.boolean(s.keep_running); }},
    {"start_at_login",
     [](const Context&, const Value& f, Settings& s) -> FieldResult {
       // This is the user's choice alone. What the desktop is asked for comes from
       // starts_at_login(), which BackgroundRunning::follow consults.
       return json::assign(s.start_at_login, json::read_bool(f));
     },
     [](json::Writer& w, const Settings& s) { w.boolean(s.start_at_login); }},
    {"background_told",
     [](const Context&, const Value& f, Settings& s) -> FieldResult {
       // Set by BackgroundRunning::closed and saved before its notice is posted, so the notice
       // does not return after a restart.
       return json::assign(s.background_told, json::read_bool(f));
     },
     [](json::Writer& w, const Settings& s) { w.boolean(s.background_told); }},
    {"appearance",
     [](const Context&, const Value& f, Settings& s) -> FieldResult {
       return json::assign(s.appearance, read_appearance(f));
     },
     [](json::Writer& w, const Settings& s) { w.string(desktop::choice_name(s.appearance)); }},
};

// Built from the table at compile time, so index i means the same entry in both. read_record
// relies on this when it calls fields[i].
constexpr auto settings_fields = [] {
  std::array<std::string_view, std::size(fields)> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = fields[i].key;
  return keys;
}();
constexpr Shape settings_shape{"struct Settings", settings_fields, 0};

// No key is required: whatever the file leaves out keeps the default of Settings, so an empty
// object reads as the default settings. One bad value fails the whole record.
Result<Settings> read_record(const Context& ctx, const Value& v) {
  Settings s;
  std::vector<bool> present;
  auto ok = json::read_fields(ctx, v, settings_shape, present,
                              [&](std::size_t i, const Value& f) { return fields[i].read(ctx, f, s); });
  if (!ok) return pass(std::move(ok));
  return s;
}

}  // namespace

// The path derives from the workspace's path, so the settings go with that workspace.
std::filesystem::path settings_path(const std::filesystem::path& workspace) {
  return instance::sibling(workspace, extension);
}

// Touches no file and passes on the detailed JSON error, which read_settings then replaces.
Result<Settings> parse_settings(std::string_view text) {
  return json::read_text(text, read_record);
}

// The two optional ids differ: a missing list is written as "listId": null, while a missing draft
// leaves "draftId" out. Both read back as none, since read_transcript requires neither.
void write_transcript(json::Writer& w, const Transcript& t) {
  w.begin_object();
  w.key("kind").string(t.kind);
  w.key("sessionId").string(t.session_id);
  w.key("listId");
  write_optional_string(w, t.list_id);
  if (t.draft_id) w.key("draftId").string(*t.draft_id);
  w.key("transcript").string(t.transcript);
  w.key("surface").string(desktop::surface_name(t.surface));
  w.end_object();
}

// Writes every key, also those at their defaults, in table order, so equal settings give equal
// text.
std::string encode_settings(const Settings& s) {
  json::Writer w;
  w.begin_object();
  for (const Field& f : fields) {
    w.key(f.key);
    f.write(w, s);
  }
  w.end_object();
  // take is called on the writer as an rvalue, as the writer is finished and its text can be
  // handed over.
  return std::move(w).take();
}

// Gives the settings or one sentence for the user, and never changes the file, so a damaged one
// stays as it was.
Result<Settings> read_settings(const std::filesystem::path& file) {
  auto text = state::read_regular(file.string(), max_settings_bytes);
  if (!text) {
    switch (text.error().fault) {
      // A missing file is the normal state before the first save, so it counts as the defaults and
      // not as a failure.
      case state::ReadFault::missing: return Settings{};
      case state::ReadFault::not_regular: return fail(messages::settings_not_regular);
      case state::ReadFault::too_large: return fail(messages::settings_large);
      case state::ReadFault::unavailable: return fail(messages::settings_unavailable);
      // Leaves the switch for the general message below. With no default case, compilers can warn
      // when a new kind of fault is not handled here.
      case state::ReadFault::unreadable: break;
    }
    return fail(messages::settings_unreadable);
  }
  auto parsed = parse_settings(*text);
  // The position and cause of the parse error are dropped here; call parse_settings on the text to
  // see them.
  if (!parsed) return fail(messages::settings_invalid);
  return parsed;
}

Result<void> save_settings(const std::filesystem::path& file, const Settings& settings) {
  std::string text = encode_settings(settings);
  // Checked before writing, so an oversized record leaves the saved file untouched. The limit is
  // the one read_settings applies, so a file written here is not refused as too large at the next
  // start. The size of the encoded text counts, receipts included, though the message speaks of
  // transcripts.
  if (text.size() > max_settings_bytes) return fail(messages::transcripts_full);
  return state::write_private(file.string(), text, messages::settings_file_kind);
}

}  // namespace orvel::worker
