#include "runtime/native_command.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace orvel::runtime {
namespace {

using json::Value;
using Members = std::vector<std::pair<std::string_view, const Value*>>;

// The object's members other than "op", when every key is one of `keys`
// and the required ones are there.
std::optional<Members> fields(const Value& object, std::initializer_list<std::string_view> keys,
                              std::initializer_list<std::string_view> required) {
  Members out;
  for (const auto& [key, value] : object.items()) {
    if (key == "op") continue;
    auto known = std::ranges::find(keys, key);
    if (known == keys.end()) return std::nullopt;
    out.emplace_back(*known, &value);
  }
  for (std::string_view need : required)
    if (std::ranges::find(out, need, &Members::value_type::first) == out.end()) return std::nullopt;
  return out;
}

const Value* member(const Members& members, std::string_view key) {
  auto it = std::ranges::find(members, key, &Members::value_type::first);
  return it == members.end() ? nullptr : it->second;
}

std::optional<std::uint64_t> u64(const Value* value) {
  auto read = json::read_u64(*value);
  return read ? std::optional(*read) : std::nullopt;
}

std::optional<Reminder> reminder(const Value& value) {
  auto read = Reminder::from_json(value);
  return read ? std::optional(std::move(*read)) : std::nullopt;
}

std::optional<NotificationExclusion> exclusion(const Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto members = fields(value, {"list_id", "reminder"}, {"list_id", "reminder"});
  // "op" is a key like any other here.
  if (!members || value.contains("op")) return std::nullopt;
  const Value* list_id = member(*members, "list_id");
  auto r = reminder(*member(*members, "reminder"));
  if (!list_id->is_string() || !r) return std::nullopt;
  return NotificationExclusion{list_id->get<std::string>(), std::move(*r)};
}

std::optional<NotificationAction> action(const Value& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& name = value.get_ref<const std::string&>();
  if (name == "delivered") return NotificationAction::delivered;
  if (name == "dismiss") return NotificationAction::dismiss;
  if (name == "complete") return NotificationAction::complete;
  return std::nullopt;
}

std::optional<NativeCommand::Op> read(const std::string& op, const Value& object) {
  using C = NativeCommand;
  if (op == "runtime_start") return C::RuntimeStart{};
  if (op == "runtime_stop") return C::RuntimeStop{};
  if (op == "sync") return C::Sync{};
  if (op == "voice_reset") return C::VoiceReset{};
  if (op == "native_state") {
    auto m = fields(object, {"notification_exclusions"}, {});
    if (!m) return std::nullopt;
    C::NativeState state;
    if (const Value* list = member(*m, "notification_exclusions")) {
      if (!list->is_array()) return std::nullopt;
      for (const Value& item : *list) {
        auto e = exclusion(item);
        if (!e) return std::nullopt;
        state.exclusions.push_back(std::move(*e));
      }
    }
    return state;
  }
  if (op == "wait_change") {
    auto m = fields(object, {"after_revision", "timeout_ms"}, {"after_revision", "timeout_ms"});
    if (!m) return std::nullopt;
    auto after = u64(member(*m, "after_revision"));
    auto timeout = u64(member(*m, "timeout_ms"));
    if (!after || !timeout) return std::nullopt;
    return C::WaitChange{*after, *timeout};
  }
  if (op == "feedback") {
    auto m = fields(object, {"report"}, {"report"});
    if (!m) return std::nullopt;
    return C::Feedback{*member(*m, "report")};
  }
  if (op == "notification") {
    auto m = fields(object, {"list_id", "reminder", "action"}, {"list_id", "reminder", "action"});
    if (!m) return std::nullopt;
    const Value* list_id = member(*m, "list_id");
    auto r = reminder(*member(*m, "reminder"));
    auto a = action(*member(*m, "action"));
    if (!list_id->is_string() || !r || !a) return std::nullopt;
    return C::Notification{list_id->get<std::string>(), std::move(*r), *a};
  }
  if (op == "voice_transcript") {
    auto m = fields(object, {"text", "elapsed_ms", "timezone"}, {"text", "elapsed_ms"});
    if (!m) return std::nullopt;
    const Value* text = member(*m, "text");
    auto elapsed = u64(member(*m, "elapsed_ms"));
    const Value* zone = member(*m, "timezone");
    if (!text->is_string() || !elapsed || (zone && !zone->is_null() && !zone->is_string())) return std::nullopt;
    C::VoiceTranscript transcript{text->get<std::string>(), *elapsed, std::nullopt};
    if (zone && zone->is_string()) transcript.timezone = zone->get<std::string>();
    return transcript;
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
