// The page's requests the worker answers itself, and the workspace and
// account operations it passes on to the runtime.
#include "worker/worker.h"

#include <glib.h>

#include <algorithm>

#include "base/id.h"
#include "desktop/bridge.h"
#include "desktop/locale.h"
#include "base/fail.h"
#include "worker/fields.h"
#include "worker/messages.h"
#include "base/state.h"

namespace orvel::worker {

namespace {
using Answer = Result<json::Value>;

// A page's speech session id, stored lower case and hyphenated.
Result<std::string> session(const json::Value& command) {
  const json::Value& session = member(command, "session_id");
  auto id = session.is_string() ? sharing::parse_uuid(session.get_ref<const std::string&>()) : std::nullopt;
  if (!id) return fail(messages::session_invalid);
  return *id;
}

Result<std::string> draft_id(const json::Value& command) {
  const json::Value& draft = member(command, "draft_id");
  if (!draft.is_string()) return fail(messages::draft_invalid);
  const std::string& text = draft.get_ref<const std::string&>();
  bool ok = !text.empty() && text.size() <= 80 && std::ranges::all_of(text, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!ok) return fail(messages::draft_invalid);
  return text;
}
}  // namespace

Result<std::filesystem::path> save_download(std::string_view stem, std::string_view extension,
                                                                std::string_view text) {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path folder = downloads ? downloads : g_get_home_dir();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // A new name each time: an earlier export is never overwritten.
  for (int n = 1; n < 1000; ++n) {
    std::string name = std::string(stem) + (n > 1 ? " (" + std::to_string(n) + ")" : "") + "." + std::string(extension);
    std::filesystem::path file = folder / name;
    if (std::filesystem::exists(std::filesystem::symlink_status(file))) continue;
    if (!state::write_private(file.string(), text)) break;
    return file;
  }
  return fail(messages::export_unsaved);
}

// ---- Page operations ----

Result<json::Value> Worker::command(const RequestSource& source, const json::Value& command) {
  struct Call {
    const RequestSource& source;
    const json::Value& command;
    const std::string& op() const { return member(command, "op").get_ref<const std::string&>(); }
  };
  using Handler = Answer (*)(Worker&, const Call&);
  // Ops not in the table go to the runtime when they are workspace or account ops.
  static constexpr auto pass_on = [](Worker& w, const Call& c) -> Answer {
    if (!boundary::workspace_op(c.op())) return fail(messages::unsupported);
    return w.forward(c.command);
  };
  static constexpr auto update = [](Worker& w, const Call& c) { return w.updates(c.op(), c.command); };
  static constexpr std::pair<std::string_view, Handler> ops[] = {
      {"host_info", [](Worker& w, const Call&) { return w.host_info(); }},
      {"host_ready", [](Worker& w, const Call& c) { return w.host_ready(c.source); }},
      {"snapshot", [](Worker& w, const Call& c) { return w.page_snapshot(c.command); }},
      {"scan", [](Worker&, const Call&) -> Answer { return fail(messages::no_scan); }},
      {"motion", [](Worker&, const Call&) -> Answer { return json::Value{{"enabled", false}, {"supported", false}}; }},
      {"open_url", [](Worker& w, const Call& c) { return w.open_url(c.command); }},
      {"transfer_export", [](Worker& w, const Call& c) { return w.save_export(c.command); }},
      {"notifications", [](Worker& w, const Call& c) { return w.switch_notifications(c.command); }},
      // Without a cursor object, "sync" is the runtime's own.
      {"sync",
       [](Worker& w, const Call& c) {
         const json::Value& cursor = member(c.command, "cursor");
         return cursor.is_object() ? w.sync(cursor) : pass_on(w, c);
       }},
      {"entry", [](Worker& w, const Call& c) { return w.publish_entry(c.source, c.command); }},
      {"dictate", [](Worker& w, const Call& c) { return w.dictate(c.source, c.command); }},
      {"stop_dictation", [](Worker& w, const Call& c) { return w.end_dictation(c.source, c.command, false); }},
      {"cancel_dictation", [](Worker& w, const Call& c) { return w.end_dictation(c.source, c.command, true); }},
      {"ack_transcript", [](Worker& w, const Call& c) { return w.ack_transcript(c.source, c.command); }},
      {"ack_activation", [](Worker& w, const Call& c) { return w.ack_activation(c.source, c.command); }},
      {"start_listening", [](Worker& w, const Call& c) { return w.switch_listening(c.command, true); }},
      {"stop_listening", [](Worker& w, const Call& c) { return w.switch_listening(c.command, false); }},
      {"updates_get", update},
      {"updates_check", update},
      {"updates_download", update},
      {"updates_configure", update},
      {"updates_restart", update},
  };

  if (!member(command, "op").is_string()) return fail(messages::invalid_command);
  Call call{source, command};
  auto row = std::ranges::find(ops, std::string_view(call.op()), &std::pair<std::string_view, Handler>::first);
  return row == std::end(ops) ? pass_on(*this, call) : row->second(*this, call);
}

Result<json::Value> Worker::host_info() const {
  return json::Value{{"platform", "linux"},
                     {"locale", std::string(locale::current().tag)},
                     {"capabilities",
                      {{"dictation", true},
                       {"alwaysListening", true},
                       {"scan", false},
                       {"share", true},
                       {"notifications", true},
                       {"shakeUndo", false},
                       {"desktopUpdates", true}}},
                     {"updates", updater_->snapshot()}};
}

Result<json::Value> Worker::forward(json::Value command) {
  const json::Value& op = command["op"];
  if (op == "undo" || op == "redo" || op == "undo_list_deletion") {
    // Lists that still hold spoken text must survive an undo.
    json::Value& protect = command["protected_list_ids"];
    if (protect.is_null()) protect = json::Value::array();
    if (protect.is_array()) {
      auto add = [&](const std::optional<std::string>& list) {
        if (list && std::ranges::find(protect, json::Value(*list)) == protect.end()) protect.push_back(*list);
      };
      for (const auto* slot : {&captures_.current, &captures_.stopping})
        if (*slot && (*slot)->active) add((*slot)->list_id);
      if (captures_.queued) add(captures_.queued->list_id);
      for (const auto& t : settings_.transcripts) add(t.list_id);
    }
  }
  auto answer = run(command);
  if (!answer) return answer;
  if (auto r = accept_command_snapshot(*answer); !r) return pass(std::move(r));
  return answer;
}

Result<json::Value> Worker::save_export(const json::Value& command) {
  auto answer = run(command);
  if (!answer) return answer;
  const json::Value& text = member(*answer, "text");
  const json::Value& extension = member(*answer, "extension");
  if (!text.is_string() || !extension.is_string()) return fail(messages::export_unsaved);
  auto file = save_download("Orvel lists", extension.get_ref<const std::string&>(), text.get_ref<const std::string&>());
  if (!file) return pass(std::move(file));
  return json::Value{{"file", file->string()}, {"lists", member(*answer, "lists")}, {"tasks", member(*answer, "tasks")}};
}

Result<json::Value> Worker::host_ready(const RequestSource& source) {
  for (auto& [id, p] : presentations_) {
    if (!p.entry || p.surface != source.surface) continue;
    settled(p);
    if (p.delivered && *p.delivered != source.page) p.delivered.reset();
  }
  ready_.insert(source.surface);
  replay(source.surface);
  if (ready(Surface::main))
    if (auto r = activations(); !r) return pass(std::move(r));
  return json::Value{{"ready", true}};
}

Result<json::Value> Worker::open_url(const json::Value& command) {
  const json::Value& url = member(command, "url");
  if (!url.is_string()) return fail(messages::link_missing);
  auto checked = boundary::external_url(url.get_ref<const std::string&>());
  if (!checked) return pass(std::move(checked));
  if (auto r = host_.open_url(checked->href()); !r) return fail(messages::browser_failed);
  return json::Value{{"opened", true}};
}

Result<json::Value> Worker::switch_notifications(const json::Value& command) {
  const json::Value& enabled = member(command, "enabled");
  if (!enabled.is_null() && !enabled.is_boolean()) return fail(messages::invalid_command);
  if (enabled.is_boolean() && enabled.get<bool>() != settings_.notifications_enabled) {
    bool on = enabled.get<bool>();
    if (on) {
      const auto& texts = locale::current();
      notifications::Notification confirmation{std::string(notifications::kApplicationName),
                                                std::string(texts.reminders_enabled_summary),
                                                std::string(texts.reminders_enabled_body), {}, 0};
      if (auto shown = host_.post_notification(confirmation); !shown) return pass(std::move(shown));
    }
    settings_.notifications_enabled = on;
    if (auto saved = save(); !saved) {
      settings_.notifications_enabled = !on;
      return pass(std::move(saved));
    }
  }
  return json::Value{{"enabled", settings_.notifications_enabled}, {"permission", "system"}};
}

Result<json::Value> Worker::sync(const json::Value& cursor) {
  auto state = run(json::Value{{"op", "sync"}});
  if (!state) return state;
  if (auto r = accept_native(std::move(*state)); !r) return pass(std::move(r));
  return run(json::Value{{"op", "snapshot"}, {"cursor", cursor}});
}

Result<json::Value> Worker::publish_entry(const RequestSource& source, const json::Value& command) {
  if (source.surface != Surface::main) return fail(messages::entry_main_only);
  const json::Value& list = member(command, "list_id");
  auto matches = [&](const Transcript& t) {
    if (t.kind != "listening" || member(command, "request_id") != t.session_id || member(command, "text") != t.transcript)
      return false;
    return list.is_string() ? t.list_id == list.get<std::string>() : !t.list_id;
  };
  auto it = std::ranges::find_if(settings_.transcripts, matches);
  if (it == settings_.transcripts.end()) return fail(messages::entry_not_retained);
  json::Value cursor = member(command, "cursor");
  auto answer = run(json::Value{{"op", "entry"},
                                {"text", it->transcript},
                                {"list_id", it->list_id ? json::Value(*it->list_id) : json::Value()},
                                {"request_id", it->session_id},
                                {"cursor", cursor}});
  if (!answer) return answer;
  if (auto r = accept_command_snapshot(*answer); !r) return pass(std::move(r));
  return answer;
}

Result<json::Value> Worker::dictate(const RequestSource& source, const json::Value& command) {
  if (std::ranges::any_of(settings_.transcripts,
                          [&](const Transcript& t) { return t.kind == "dictation" && t.surface == source.surface; }))
    return fail(messages::transcript_pending);
  auto session_id = session(command);
  if (!session_id) return pass(std::move(session_id));
  auto draft = draft_id(command);
  if (!draft) return pass(std::move(draft));
  const json::Value& list = member(command, "list_id");
  std::string list_id;
  if (list.is_string()) {
    list_id = list.get<std::string>();
  } else if (!list.is_null()) {
    return fail(messages::dictation_list_invalid);
  } else {
    const json::Value& fallback = member(member(snapshot_, "entryDefaults"), "listId");
    if (fallback.is_string()) list_id = fallback.get<std::string>();
  }
  if (!list_exists(snapshot_, list_id)) return fail(messages::dictation_list_missing);
  DictationRequest request{std::move(*session_id), std::move(*draft), std::move(list_id), source.surface};
  json::Value starting = request.event("starting");
  if (auto queued = captures_.queue_dictation(std::move(request)); !queued) return pass(std::move(queued));
  listening_status();
  event_to(source.surface, std::move(starting));
  if (auto r = advance_capture(); !r) return pass(std::move(r));
  return json::Value{{"state", "starting"}};
}

Result<json::Value> Worker::end_dictation(const RequestSource& source, const json::Value& command,
                                                              bool cancel) {
  auto session_id = session(command);
  if (!session_id) return pass(std::move(session_id));
  if (captures_.queued && captures_.queued->session_id == *session_id && captures_.queued->surface != source.surface)
    return fail(messages::dictation_other_window);
  if (auto request = captures_.cancel_pending(*session_id)) {
    event_to(source.surface, request->event("stopped"));
    if (auto r = advance_capture(); !r) return pass(std::move(r));
    return json::Value{{"state", "stopped"}};
  }
  auto& c = captures_.current;
  if (!c || !c->dictation() || c->session_id != *session_id || c->surface != source.surface)
    return fail(messages::dictation_not_active);
  c->stop(cancel);
  c->state = cancel ? "stopped" : "processing";
  event_to(source.surface, c->event(c->state));
  return json::Value{{"state", c->state}};
}

Result<json::Value> Worker::ack_transcript(const RequestSource& source, const json::Value& command) {
  auto session_id = session(command);
  if (!session_id) return pass(std::move(session_id));
  auto it = std::ranges::find_if(settings_.transcripts, [&](const Transcript& t) {
    return t.session_id == *session_id && t.surface == source.surface;
  });
  if (it != settings_.transcripts.end()) {
    auto index = it - settings_.transcripts.begin();
    Transcript kept = std::move(*it);
    settings_.transcripts.erase(it);
    if (auto saved = save(); !saved) {
      settings_.transcripts.insert(settings_.transcripts.begin() + index, std::move(kept));
      return pass(std::move(saved));
    }
  }
  if (auto r = advance_capture(); !r) notice(r.error());
  return json::Value{{"acknowledged", true}};
}

// A page that becomes ready asks with "resume": like a restart, it tries
// again after an error, but only into the list the person chose and only
// while that list exists; it never lifts the person's listening block.
Result<json::Value> Worker::switch_listening(const json::Value& command, bool start) {
  auto voice = voice_settings();
  if (!voice) return pass(std::move(voice));
  auto listening_now = [&] { return json::Value{{"listening", listening_request_.has_value() && !voice_error_}}; };
  if (start && member(command, "resume") == true) {
    const auto& list = settings_.listening_list;
    if (!settings_.listening_blocked && list && list_exists(snapshot_, *list)) {
      voice_error_.reset();
      derive_listening();
    }
    return listening_now();
  }
  if (start) {
    const json::Value& list = member(command, "list_id");
    if (!list.is_string() || !list_exists(snapshot_, list.get_ref<const std::string&>()))
      return fail(messages::listening_list_missing);
    auto before = std::pair(settings_.listening_list, settings_.listening_blocked);
    settings_.listening_list = list.get<std::string>();
    settings_.listening_blocked = false;
    if (auto saved = save(); !saved) {
      std::tie(settings_.listening_list, settings_.listening_blocked) = before;
      return pass(std::move(saved));
    }
  }
  voice->enabled = start;
  auto answer = run(json::Value{{"op", "preferences"}, {"voice", voice->to_json()}});
  if (!answer) return answer;
  voice_error_.reset();
  accept_snapshot(std::move(*answer));
  forget_native_reminders();
  return listening_now();
}

Result<json::Value> Worker::updates(std::string_view op, const json::Value& command) {
  auto parsed = updates::Command::parse(command);
  if (!parsed) return pass(std::move(parsed));
  if (op == "updates_restart" && (listening_request_ || captures_.busy())) return fail(messages::speech_busy);
  auto answer = updater_->serve(*parsed, settings_.updates, saver());
  if (op == "updates_check" || op == "updates_download" || op == "updates_configure") update_status();
  return answer;
}

}  // namespace orvel::worker
