#include "runtime/native_command.h"

#include <algorithm>
#include <utility>

#include "records/object_reader.h"
#include "runtime/ops.h"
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
  // Reached by a value that is no string as well as by an unknown name such as "snooze".
  return std::unexpected(std::string());
}

Result<Value> any(const Value& value) { return value; }

// A cursor that cannot be read asks for the whole snapshot, as the page's
// commands treat theirs.
Result<std::optional<workspace::SnapshotCursor>> cursor(const Value& value) {
  // Holding no cursor is a success here, not a failure, so finish() does not refuse the request
  // over it.
  if (value.is_null()) return std::nullopt;
  auto read = workspace::SnapshotCursor::from_json(value);
  if (!read) return std::nullopt;
  return std::optional(std::move(*read));
}

using C = NativeCommand;

void read(json::ObjectReader& r, C::NativeState& state) {
  r.defaulted("notification_exclusions", state.exclusions, json::ArrayOf{"", exclusion});
  r.defaulted("cursor", state.cursor, cursor);
}
void read(json::ObjectReader& r, C::WaitChange& wait) {
  r.required("after_revision", wait.after_revision, kCount);
  // The range is not checked here: wait_change() refuses 0 and anything above 25,000.
  r.required("timeout_ms", wait.timeout_ms, kCount);
  r.defaulted("cursor", wait.cursor, cursor);
}
void read(json::ObjectReader& r, C::Feedback& feedback) { r.required("report", feedback.report, any); }
void read(json::ObjectReader& r, C::Notification& notification) {
  r.required("list_id", notification.list_id, kText);
  r.required("reminder", notification.reminder, Reminder::from_json);
  r.required("action", notification.action, action);
}
void read(json::ObjectReader& r, C::VoiceTranscript& transcript) {
  r.required("text", transcript.text, kText);
  r.required("elapsed_ms", transcript.elapsed_ms, kCount);
  r.optional("timezone", transcript.timezone, kText);
}

template <std::size_t I>
std::optional<C::Op> read_op(const Value& object) {
  using Op = std::variant_alternative_t<I, C::Op>;
  if constexpr (std::is_empty_v<Op>) {
    return C::Op(std::in_place_index<I>);  // every other key is ignored
  } else {
    Op op;
    json::ObjectReader r(object, kRules);
    // Marks "op" as read. kRules refuses keys that were not read, so without this every request
    // with fields would be refused.
    r.find("op");
    read(r, op);
    if (!r.finish()) return std::nullopt;
    return C::Op(std::in_place_index<I>, std::move(op));
  }
}

template <std::size_t... I>
std::optional<C::Op> read_op(std::size_t index, const Value& object, std::index_sequence<I...>) {
  using Reader = std::optional<C::Op> (*)(const Value&);
  // One reader per alternative, so an index known only at run time can reach a template that needs
  // it at compile time.
  static constexpr Reader kReaders[] = {&read_op<I>...};
  return kReaders[index](object);
}

// Compares the number of names, not their order: kNativeOps must list them as `Op` does, or a name
// would build another op's type.
static_assert(kNativeOps.size() == std::variant_size_v<C::Op>);

}  // namespace

std::optional<NativeCommand> NativeCommand::parse(std::string_view text) {
  // Repeated keys ("op" included) are refused by the strict reader.
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  // A default source is enough, as the parser has already refused repeated keys.
  return read(*value, account::JsonSource());
}

std::optional<NativeCommand> NativeCommand::read(const json::Value& value, const account::JsonSource& source) {
  if (source.any_repeated() || !value.is_object()) return std::nullopt;
  auto op = value.find("op");
  if (op == value.end() || !op->is_string()) return std::nullopt;
  auto row = std::ranges::find(kNativeOps, std::string_view(op->get_ref<const std::string&>()), &NativeOp::name);
  if (row == kNativeOps.end()) return std::nullopt;
  // The distance from the first row is the variant index: a match in the seventh row gives 6,
  // which is Notification.
  auto made = read_op(static_cast<std::size_t>(row - kNativeOps.begin()), value,
                      std::make_index_sequence<kNativeOps.size()>());
  if (!made) return std::nullopt;
  return NativeCommand{std::move(*made)};
}

}  // namespace orvel::runtime
