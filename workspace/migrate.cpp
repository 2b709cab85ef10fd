#include "workspace/migrate.h"

#include <string_view>

#include "workspace/messages.h"

namespace orvel::workspace::import_legacy_saved {
namespace {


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
    if (version != 2 || members.contains("alarm") || !escalate->second.is_boolean()) return error(messages::kMixedAlarm);
    members.erase(escalate);
    members["alarm"] = "on";  // both old flag values meant an alarm
  } else if (auto alarm = members.find("alarm"); alarm != members.end()) {
    const json::Value& v = alarm->second;
    if (!v.is_string()) return error(messages::kInvalidAlarm);
    const auto& text = v.get_ref<const std::string&>();
    if (text == "strong" || text == "regular") alarm->second = "on";
    else if (text != "on" && text != "off") return error(messages::kInvalidAlarm);
  }
  members.erase("deadline_at");
  members.erase("anchor_deadline");
  if (auto grants = members.find("native_grants"); grants != members.end()) {
    if (!grants->second.is_array()) return error(messages::kInvalidPlan);
    grants->second = json::Value::array();
  }
  for (auto& [key, member] : members)
    if (auto ok = migrate(member, version); !ok) return ok;
  return {};
}

}  // namespace orvel::workspace::import_legacy_saved
