#include "runtime/native_command.h"

#include <utility>

#include "records/object_reader.h"
#include "base/fail.h"

namespace orvel::runtime {
namespace {

using json::Value;

// A failure is no native request at all, so no sentence is kept.
std::string none(const json::ObjectRules&, std::string_view, const json::Value&) { return {}; }
// The keys read are the object's keys; any other is refused.
constexpr json::ObjectRules kRules{"native request", {}, json::UnknownKeys::refuse, none, none, none};

constexpr json::String kText{};
constexpr json::Integer<std::uint64_t> kCount{};

template <typename T>
std::optional<T> finished(json::ObjectReader& r, T value) {
  if (!r.finish()) return std::nullopt;
  return value;
}

Result<NotificationExclusion> exclusion(const Value& value) {
  json::ObjectReader r(value, kRules);  // "op" is a key like any other here
  NotificationExclusion e;
  r.required("list_id", e.list_id, kText);
  r.required("reminder", e.reminder, Reminder::from_json);
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
  return e;
}

Result<NotificationAction> action(const Value& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (name == "delivered") return NotificationAction::delivered;
    if (name == "dismiss") return NotificationAction::dismiss;
    if (name == "complete") return NotificationAction::complete;
  }
  return std::unexpected(std::string());
}

Result<Value> any(const Value& value) { return value; }

std::optional<NativeCommand::Op> read(const std::string& op, const Value& object) {
  using C = NativeCommand;
  if (op == "runtime_start") return C::RuntimeStart{};
  if (op == "runtime_stop") return C::RuntimeStop{};
  if (op == "sync") return C::Sync{};
  if (op == "voice_reset") return C::VoiceReset{};
  json::ObjectReader r(object, kRules);
  r.find("op");
  if (op == "native_state") {
    C::NativeState state;
    r.defaulted("notification_exclusions", state.exclusions, json::ArrayOf{"", exclusion});
    return finished<C::Op>(r, std::move(state));
  }
  if (op == "wait_change") {
    C::WaitChange wait;
    r.required("after_revision", wait.after_revision, kCount);
    r.required("timeout_ms", wait.timeout_ms, kCount);
    return finished<C::Op>(r, wait);
  }
  if (op == "feedback") {
    C::Feedback feedback;
    r.required("report", feedback.report, any);
    return finished<C::Op>(r, std::move(feedback));
  }
  if (op == "notification") {
    C::Notification notification;
    r.required("list_id", notification.list_id, kText);
    r.required("reminder", notification.reminder, Reminder::from_json);
    r.required("action", notification.action, action);
    return finished<C::Op>(r, std::move(notification));
  }
  if (op == "voice_transcript") {
    C::VoiceTranscript transcript;
    r.required("text", transcript.text, kText);
    r.required("elapsed_ms", transcript.elapsed_ms, kCount);
    r.optional("timezone", transcript.timezone, kText);
    return finished<C::Op>(r, std::move(transcript));
  }
  return std::nullopt;
}

}  // namespace

std::optional<NativeCommand> NativeCommand::parse(std::string_view text) {
  // Repeated keys ("op" included) are refused by the strict reader.
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto op = value->find("op");
  if (op == value->end() || !op->is_string()) return std::nullopt;
  auto read_op = read(op->get<std::string>(), *value);
  if (!read_op) return std::nullopt;
  return NativeCommand{std::move(*read_op)};
}

}  // namespace orvel::runtime
