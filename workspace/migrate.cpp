/*
 * Walks a whole saved tree from the top down and rewrites each object it meets, whatever record it
 * belongs to, because keys are matched by name alone. The first refusal ends the walk.
 */
#include "workspace/internal/migrate.h"

#include <string_view>

#include "base/fail.h"
#include "workspace/messages.h"

namespace orvel::workspace::import_legacy_saved {
namespace {


}  // namespace

Result<void> migrate(json::Value& value, std::uint8_t version) {
  if (value.is_array()) {
    for (auto& element : value)
      if (auto ok = migrate(element, version); !ok) return ok;
    return {};
  }
  if (!value.is_object()) return {};
  auto& members = value.get_ref<json::Value::object_t&>();
  if (auto escalate = members.find("escalate"); escalate != members.end()) {
    // A flag next to an alarm leaves two answers for one choice, so neither is taken.
    if (version != 2 || members.contains("alarm") || !escalate->second.is_boolean()) return fail(messages::kMixedAlarm);
    members.erase(escalate);
    members["alarm"] = "on";  // both old flag values meant an alarm
  } else if (auto alarm = members.find("alarm"); alarm != members.end()) {
    const json::Value& v = alarm->second;
    if (!v.is_string()) return fail(messages::kInvalidAlarm);
    const auto& text = v.get_ref<const std::string&>();
    if (text == "strong" || text == "regular") alarm->second = "on";
    else if (text != "on" && text != "off") return fail(messages::kInvalidAlarm);
  }
  members.erase("deadline_at");
  members.erase("anchor_deadline");
  if (auto grants = members.find("native_grants"); grants != members.end()) {
    if (!grants->second.is_array()) return fail(messages::kInvalidPlan);
    grants->second = json::Value::array();
  }
  // The keys of this object are settled before the loop, as erasing or adding one while iterating
  // could invalidate the iterators; the recursive calls change only the members' contents.
  for (auto& [key, member] : members)
    if (auto ok = migrate(member, version); !ok) return ok;
  return {};
}

}  // namespace orvel::workspace::import_legacy_saved
