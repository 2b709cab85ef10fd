/*
 * Reads and writes JSON-RPC 2.0 messages. read checks one message body and sorts it into a
 * Request, Notification or Response, or gives a Refusal holding the id, if one could be read, and
 * the error to report. The caller passes that id and error to `error`, or a request's id and
 * outcome to `result`, to get the reply text. Nothing is kept between calls.
 */
#include "assistant/rpc.h"

#include <array>
#include <utility>

#include "assistant/messages.h"
#include "records/object_reader.h"

namespace orvel::assistant::rpc {
namespace {

constexpr std::array<std::string_view, 6> kKeys = {"jsonrpc", "id", "method", "params", "result", "error"};

std::string not_message(const json::ObjectRules&, std::string_view, const json::Value&) {
  return std::string(messages::kNotMessage);
}

constexpr json::ObjectRules kEnvelope = {
    .name = "message",
    .keys = kKeys,
    .unknown = json::UnknownKeys::skip,
    .not_object = not_message,
    .missing = not_message,
    .foreign = not_message,
};

std::unexpected<Refusal> refuse(std::optional<Id> id, int code, std::string_view message) {
  return std::unexpected(Refusal{std::move(id), Error{code, std::string(message)}});
}

// Integers within 64 bits and strings; null, fractions and everything else
// are not ids.
std::optional<Id> id_of(const json::Value& v) {
  // The signed maximum 9223372036854775807 is accepted and 9223372036854775808 is not, since it
  // would not survive the conversion to int64. A number written as 1.0 is not an integer to the
  // parser and gives no id.
  std::optional<Id> out;
  if (v.is_string()) {
    out.emplace(std::in_place_type<std::string>, v.get_ref<const std::string&>());
  } else if (v.is_number_integer() &&
             !(v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    out.emplace(std::in_place_type<std::int64_t>, v.get<std::int64_t>());
  }
  return out;
}

// The id goes back in the type it came in: 7 as a number, "7" as a string, so the peer can match
// it to its request.
void write_id(json::Writer& w, const Id& id) {
  if (const auto* n = std::get_if<std::int64_t>(&id)) w.integer(*n);
  else w.string(std::get<std::string>(id));
}

}  // namespace

std::expected<Message, Refusal> read(std::string_view body) {
  // The size is checked before parsing, so an oversized body costs no parsing work. No id is known
  // yet, hence the empty one.
  if (body.size() > kMaxMessageBytes) return refuse({}, kInvalidRequest, messages::kTooLarge);
  auto parsed = json::parse(body);
  if (!parsed) return refuse({}, kParseError, messages::kNotJson);
  const json::Value& v = *parsed;
  if (v.is_array()) return refuse({}, kInvalidRequest, messages::kBatch);
  if (!v.is_object()) return refuse({}, kInvalidRequest, messages::kNotMessage);

  json::ObjectReader r(v, kEnvelope);
  const json::Value* version = r.find("jsonrpc");
  const json::Value* id_value = r.find("id");
  const json::Value* method = r.find("method");
  const json::Value* params = r.find("params");
  const bool answer = r.find("result") != nullptr || r.find("error") != nullptr;

  std::optional<Id> id = id_value ? id_of(*id_value) : std::nullopt;
  // An id that is present but unusable, null included, is refused here. Otherwise the message
  // would pass for a notification below and its sender would get no answer.
  if (!version || !version->is_string() || version->get_ref<const std::string&>() != "2.0" ||
      (id_value && !id)) {
    return refuse(id, kInvalidRequest, messages::kNotMessage);
  }
  // Without a method the message can only be an answer, which needs an id to be matched to
  // anything. Its content is not kept.
  if (!method) {
    if (answer && id) return Response{std::move(*id)};
    return refuse(id, kInvalidRequest, messages::kNotMessage);
  }
  if (!method->is_string() || answer || (params && !params->is_object() && !params->is_array())) {
    return refuse(id, kInvalidRequest, messages::kNotMessage);
  }
  // Absent params become an empty object, so handlers can look up fields without a separate case.
  json::Value p = params ? *params : json::Value::object();
  std::string name = method->get<std::string>();
  if (!id) return Notification{std::move(name), std::move(p)};
  return Request{std::move(*id), std::move(name), std::move(p)};
}

std::string result(const Id& id, const json::Value& value) {
  json::Writer w;
  w.begin_object().key("jsonrpc").string("2.0").key("id");
  write_id(w, id);
  // The value is serialised separately and inserted as it is, so it must be complete JSON, which
  // dump provides.
  w.key("result").raw(json::dump(value)).end_object();
  return std::move(w).take();
}

std::string error(const std::optional<Id>& id, const Error& error) {
  json::Writer w;
  w.begin_object().key("jsonrpc").string("2.0").key("id");
  // The id member is written even when unknown, as null, which JSON-RPC requires for a message
  // whose id could not be read.
  if (id) write_id(w, *id);
  else w.null();
  w.key("error").begin_object().key("code").integer(error.code).key("message").string(error.message);
  w.end_object().end_object();
  return std::move(w).take();
}

}  // namespace orvel::assistant::rpc
