#include "workspace/migrate.h"

#include <string_view>

namespace orvel::workspace::import_legacy_saved {
namespace {

constexpr std::string_view kMixedAlarm =
    "Mixed alarm and escalation fields in task history need recovery before upgrading.";
constexpr std::string_view kInvalidAlarm = "The saved reminder choice is invalid.";
constexpr std::string_view kInvalidPlan = "The saved reminder plan is invalid.";

std::unexpected<std::string> error(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

}  // namespace

std::expected<void, std::string> migrate(json::Value& value, std::uint8_t version) {
  if (value.is_array()) {
    for (auto& element : value)
      if (auto ok = migrate(element, version); !ok) return ok;
    return {};
  }
  if (!value.is_object()) return {};
  auto& members = value.get_ref<json::Value::object_t&>();
  if (auto escalate = members.find("escalate"); escalate != members.end()) {
    if (version != 2 || members.contains("alarm") || !escalate->second.is_boolean()) return error(kMixedAlarm);
    members.erase(escalate);
    members["alarm"] = "on";  // both old flag values meant an alarm
  } else if (auto alarm = members.find("alarm"); alarm != members.end()) {
    const json::Value& v = alarm->second;
    if (!v.is_string()) return error(kInvalidAlarm);
    const auto& text = v.get_ref<const std::string&>();
    if (text == "strong" || text == "regular") alarm->second = "on";
    else if (text != "on" && text != "off") return error(kInvalidAlarm);
  }
  members.erase("deadline_at");
  members.erase("anchor_deadline");
  if (auto grants = members.find("native_grants"); grants != members.end()) {
    if (!grants->second.is_array()) return error(kInvalidPlan);
    grants->second = json::Value::array();
  }
  for (auto& [key, member] : members)
    if (auto ok = migrate(member, version); !ok) return ok;
  return {};
}

}  // namespace orvel::workspace::import_legacy_saved
