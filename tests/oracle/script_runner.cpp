// script_runner: replays a random-test script (JSON lines, see
// random.test.mjs) with our document API and prints one JSON record per
// commit, check and reload, in the same form the reference side records them.
//
// Usage: script_runner SCRIPT.jsonl
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "crdt/document.h"

namespace {

using json = nlohmann::ordered_json;
using orvel::crdt::Bytes;
using orvel::crdt::ChangeHash;
using orvel::crdt::Document;
using orvel::crdt::Entry;
using orvel::crdt::Heads;
using orvel::crdt::ObjId;
using orvel::crdt::ObjType;
using orvel::crdt::ScalarValue;
using orvel::crdt::Transaction;

using orvel::crdt::to_hex;

// The script is written by our own generator; bad input is a test bug, so
// failures throw and end the run with a message.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Turns the API's error result into a ScriptError, so the parsers below can use hex fields inline
// without checking each one. The bytes are moved out of the result rather than copied.
Bytes from_hex(std::string_view text) {
  auto bytes = orvel::crdt::bytes_from_hex(text);
  if (!bytes) throw ScriptError(bytes.error());
  return std::move(*bytes);
}

// Accepts the text only when the number fills it completely: for "12x" from_chars stops at the x,
// so p falls short of the end and the call throws. Blanks in front, a leading plus, an empty
// string, a value too large for T, and a minus sign with an unsigned T are refused as well.
template <typename T>
T parse_number(const std::string& text) {
  T v{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) throw ScriptError("bad number: " + text);
  return v;
}

// Reads "_root" or a decimal counter and hex bytes around the first '@': "12@ab" becomes the
// number 12 and the single byte 0xab.
ObjId parse_obj(const std::string& text) {
  if (text == "_root") return orvel::crdt::kRoot;
  auto at = text.find('@');
  if (at == std::string::npos) throw ScriptError("bad object id: " + text);
  return ObjId{parse_number<std::uint64_t>(text.substr(0, at)), from_hex(std::string_view(text).substr(at + 1))};
}

ObjType parse_type(const std::string& text) {
  if (text == "map") return ObjType::map;
  if (text == "list") return ObjType::list;
  if (text == "text") return ObjType::text;
  throw ScriptError("bad object type: " + text);
}

// Integers, counters and timestamps come as decimal strings, so all 64 bits survive a writer that
// holds numbers as doubles; f64 and bool come as plain JSON. Both keys are fetched before the type
// is looked at, so even a "null" value must carry a "value" key.
ScalarValue parse_value(const json& v) {
  const std::string type = v.at("type");
  const json& value = v.at("value");
  if (type == "str") return value.get<std::string>();
  if (type == "int") return parse_number<std::int64_t>(value.get<std::string>());
  if (type == "uint") return parse_number<std::uint64_t>(value.get<std::string>());
  if (type == "f64") return value.get<double>();
  if (type == "bool") return value.get<bool>();
  if (type == "null") return orvel::crdt::Null{};
  if (type == "bytes") return from_hex(value.get<std::string>());
  if (type == "counter") return orvel::crdt::Counter{parse_number<std::int64_t>(value.get<std::string>())};
  if (type == "timestamp") return orvel::crdt::Timestamp{parse_number<std::int64_t>(value.get<std::string>())};
  throw ScriptError("bad value type: " + type);
}

Heads parse_heads(const json& list) {
  Heads heads;
  for (const auto& h : list) {
    auto hash = ChangeHash::from_hex(h.get<std::string>());
    if (!hash) throw ScriptError(hash.error());
    heads.push_back(*hash);
  }
  // Puts the heads in one fixed order whatever order the script lists them in, since dump() prints
  // these same heads back.
  std::sort(heads.begin(), heads.end());
  return heads;
}

json heads_json(const Heads& heads) {
  // Starting from array() makes an empty set print as [] and not as null.
  json out = json::array();
  for (const auto& h : heads) out.push_back(h.hex());
  return out;
}

// The same shape as `amdoc dump`.
json object_json(const Document& doc, const ObjId& obj, ObjType type, const Heads* at);

// Writes the whole set of entries the document holds at one place, so concurrent values stay
// visible side by side. Nested objects go through object_json, which calls back here for their
// contents. The same `at` is handed down all the way, so a whole tree is read at one set of heads;
// a null `at` means the current state.
json entries_json(const Document& doc, const std::vector<Entry>& entries, const Heads* at) {
  json out = json::array();
  for (const Entry& e : entries) {
    json v;
    v["id"] = e.id.to_string();
    v["type"] = std::string(e.value.type_name());
    if (const auto* type = std::get_if<ObjType>(&e.value.content)) {
      v["value"] = object_json(doc, e.value.object, *type, at);
    } else {
      const auto& s = std::get<ScalarValue>(e.value.content);
      v["value"] = std::visit(
          [](const auto& x) -> json {
            using T = std::decay_t<decltype(x)>;
            // Integer kinds are written as decimal strings, matching what parse_value reads. As a
            // JSON number, 9007199254740993 would come back from a double-based reader as
            // 9007199254740992 and hide or fake a mismatch. The last branch takes the one
            // remaining kind by its raw bytes.
            if constexpr (std::is_same_v<T, orvel::crdt::Null>) return nullptr;
            else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, std::string>)
              return x;
            else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>)
              return std::to_string(x);
            else if constexpr (std::is_same_v<T, Bytes>) return to_hex(x);
            else if constexpr (std::is_same_v<T, orvel::crdt::Counter>) return std::to_string(x.value);
            else if constexpr (std::is_same_v<T, orvel::crdt::Timestamp>) return std::to_string(x.millis);
            else return to_hex(x.raw);
          },
          s);
    }
    out.push_back(std::move(v));
  }
  return out;
}

// Text becomes a plain string, a list becomes an array holding one array of entries per element,
// and a map becomes an object holding one array of entries per key.
json object_json(const Document& doc, const ObjId& obj, ObjType type, const Heads* at) {
  switch (type) {
    case ObjType::text:
      return doc.text(obj, at);
    case ObjType::list: {
      json out = json::array();
      const std::size_t n = doc.length(obj, at);
      for (std::size_t i = 0; i < n; ++i) out.push_back(entries_json(doc, doc.get_all(obj, i, at), at));
      return out;
    }
    case ObjType::map:
      break;
  }
  // The ordered json type keeps keys in the order they are added, so the output follows doc.keys.
  // object() makes an empty map print as {} and not as null.
  json out = json::object();
  for (const auto& key : doc.keys(obj, at)) out[key] = entries_json(doc, doc.get_all(obj, key, at), at);
  return out;
}

// Only the heads and the root follow `at`. The change, op and actor counts describe the whole
// document even when an earlier point is dumped.
json dump(const Document& doc, const Heads* at) {
  json out;
  out["heads"] = heads_json(at ? *at : doc.heads());
  out["changes"] = doc.change_count();
  out["ops"] = doc.op_count();
  out["actors"] = doc.actor_count();
  out["root"] = object_json(doc, orvel::crdt::kRoot, ObjType::map, at);
  return out;
}

json changes_json(const Document& doc) {
  auto metas = doc.changes();
  // Ordering by hash makes the list independent of the order in which this replica received its
  // changes.
  std::sort(metas.begin(), metas.end(), [](const auto& a, const auto& b) { return a.hash < b.hash; });
  json out = json::array();
  for (const auto& m : metas) {
    json c;
    c["hash"] = m.hash.hex();
    c["actor"] = to_hex(m.actor);
    c["seq"] = m.seq;
    c["startOp"] = m.start_op;
    c["maxOp"] = m.max_op;
    c["time"] = m.time;
    // A change without a message prints null, which stays distinct from an empty message.
    c["message"] = m.message ? json(*m.message) : json(nullptr);
    c["deps"] = heads_json(m.deps);
    out.push_back(std::move(c));
  }
  return out;
}

// The change chunk just committed, so a hash mismatch can be explained op by
// op on the reference side.
std::string last_chunk(const Document& doc, const Heads& before) {
  // `before` must be the heads taken ahead of the commit; heads read afterwards would already
  // include the new change. An error or an empty result gives an empty string, so the record is
  // still printed.
  auto chunks = doc.change_chunks_since(before);
  if (!chunks || chunks->empty()) return {};
  return to_hex(chunks->back());
}

// One document and at most one open transaction on it. `doc` is declared first, so a transaction
// still open at the end is destroyed before its document.
struct Replica {
  std::unique_ptr<Document> doc;
  std::optional<Transaction> tx;

  // Opens a transaction on the first edit and hands the same one to later edits, so a run of edit
  // steps forms one change until commit or rollback resets `tx`.
  Transaction& transaction() {
    if (!tx) tx.emplace(doc->transaction());
    return *tx;
  }
};

// JSON null means no message, while an empty string is passed on as a message. A step lacking the
// key throws.
std::optional<std::string> message_of(const json& step) {
  const json& m = step.at("message");
  if (m.is_null()) return std::nullopt;
  return m.get<std::string>();
}

// Without an indent, dump() keeps the record on one line, because line breaks inside strings are
// escaped. It throws on a string that is not valid UTF-8, which ends the run in main's handler.
void print(const json& record) {
  std::string line = record.dump();
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// Runs one step; returns the API's error sentence, if any.
std::optional<std::string> run_step(std::map<int, Replica>& replicas, const json& s, std::size_t index) {
  const std::string op = s.at("op");
  const int r = s.at("r");
  // Reduces the API's differing result types to the error sentence alone; what a successful call
  // returned is dropped.
  auto fail = [](const auto& result) -> std::optional<std::string> {
    if (result) return std::nullopt;
    return result.error();
  };

  if (op == "create") {
    auto doc = Document::with_actor(from_hex(s.at("actor").get<std::string>()));
    if (!doc) return doc.error();
    replicas[r].doc = std::make_unique<Document>(std::move(*doc));
    return std::nullopt;
  }
  if (op == "fork") {
    // The source must exist already, so at() throws for an unknown replica, while the target slot
    // is made on demand. The copy enters the map after its new actor is accepted, so a refusal
    // leaves the target as it was.
    auto copy = std::make_unique<Document>(*replicas.at(s.at("from")).doc);
    if (auto set = copy->set_actor(from_hex(s.at("actor").get<std::string>())); !set) return set.error();
    replicas[r].doc = std::move(copy);
    return std::nullopt;
  }

  // From here on the replica must have been created or forked earlier; at() throws otherwise. This
  // holds for "reload" too, although that step reads nothing from the replica's document.
  Replica& rep = replicas.at(r);
  if (op == "put" || op == "delete" || op == "increment") {
    Transaction& tx = rep.transaction();
    const ObjId obj = parse_obj(s.at("obj"));
    // A "key" marks a map target, and without one the step must carry an "index". The unused one
    // of `key` and `at` is just a filler.
    const bool is_map = s.contains("key");
    const std::string key = is_map ? s.at("key").get<std::string>() : std::string();
    const std::size_t at = is_map ? 0 : s.at("index").get<std::size_t>();
    if (op == "put") {
      ScalarValue v = parse_value(s.at("value"));
      return is_map ? fail(tx.put(obj, key, std::move(v))) : fail(tx.put(obj, at, std::move(v)));
    }
    if (op == "delete") return is_map ? fail(tx.remove(obj, key)) : fail(tx.remove(obj, at));
    // Read after put and delete have returned, since "by" is asked of increments alone.
    const auto by = parse_number<std::int64_t>(s.at("by"));
    return is_map ? fail(tx.increment(obj, key, by)) : fail(tx.increment(obj, at, by));
  }
  if (op == "putObject") {
    return fail(rep.transaction().put_object(parse_obj(s.at("obj")), s.at("key").get<std::string>(), parse_type(s.at("type"))));
  }
  if (op == "insert") {
    return fail(rep.transaction().insert(parse_obj(s.at("obj")), s.at("index").get<std::size_t>(), parse_value(s.at("value"))));
  }
  if (op == "insertObject") {
    return fail(rep.transaction().insert_object(parse_obj(s.at("obj")), s.at("index").get<std::size_t>(), parse_type(s.at("type"))));
  }
  if (op == "splice") {
    return fail(rep.transaction().splice_text(parse_obj(s.at("obj")), s.at("pos").get<std::size_t>(), s.at("del").get<std::size_t>(),
                                              s.at("text").get<std::string>()));
  }
  if (op == "read") {
    const ObjId obj = parse_obj(s.at("obj"));
    const Document& doc = *rep.doc;
    print({{"step", index},
           {"kind", "read"},
           {"length", doc.length(obj)},
           {"entries", entries_json(doc, doc.get_all(obj, s.at("index").get<std::size_t>()), nullptr)}});
    return std::nullopt;
  }
  if (op == "commit") {
    std::optional<ChangeHash> hash;
    // Taken ahead of the commit so that last_chunk can ask for what came after.
    const Heads before = rep.doc->heads();
    if (rep.tx) {
      hash = rep.tx->commit(message_of(s), s.at("time").get<std::int64_t>());
      // Clears the finished transaction so that the next edit opens a fresh one and the
      // open-change check further down passes.
      rep.tx.reset();
    }
    // The hash and chunk are null when no edit opened a transaction since the last commit or
    // rollback, or when commit gave back no hash.
    print({{"step", index}, {"kind", "commit"}, {"hash", hash ? json(hash->hex()) : json(nullptr)},
           {"chunk", hash ? json(last_chunk(*rep.doc, before)) : json(nullptr)}});
    return std::nullopt;
  }

  if (op == "rollback") {
    if (rep.tx) rep.tx->rollback();
    rep.tx.reset();
    return std::nullopt;
  }

  // The remaining steps need no open change; the generator commits first.
  if (rep.tx) return "a change is still open at step " + op;
  if (op == "emptyChange") {
    const Heads before = rep.doc->heads();
    ChangeHash hash = rep.doc->empty_change(message_of(s), s.at("time").get<std::int64_t>());
    print({{"step", index}, {"kind", "commit"}, {"hash", hash.hex()}, {"chunk", last_chunk(*rep.doc, before)}});
    return std::nullopt;
  }
  if (op == "merge") {
    Replica& from = replicas.at(s.at("from"));
    // The check above covers the replica being merged into; the one merged from needs its own.
    if (from.tx) return "the merged replica has an open change";
    return fail(rep.doc->merge(*from.doc));
  }
  if (op == "applyChunks") {
    // With "together" set, the chunks are joined and applied in one call after the loop. Otherwise
    // each is applied on its own, `all` stays empty and the final apply is skipped. In that mode
    // the first error ends the step with the earlier chunks already applied.
    Bytes all;
    for (const auto& chunk : s.at("chunks")) {
      const Bytes bytes = from_hex(chunk.get<std::string>());
      if (s.at("together").get<bool>()) {
        all.insert(all.end(), bytes.begin(), bytes.end());
      } else if (auto done = rep.doc->apply(bytes); !done) {
        return done.error();
      }
    }
    return all.empty() ? std::nullopt : fail(rep.doc->apply(all));
  }
  if (op == "check") {
    json record{{"step", index}, {"kind", "check"}};
    record["heads"] = heads_json(rep.doc->heads());
    record["changes"] = changes_json(*rep.doc);
    record["dump"] = dump(*rep.doc, nullptr);
    // A null "at" asks for the present state alone; both fields are still written, so each check
    // record has the same keys.
    if (s.at("at").is_null()) {
      record["dumpAt"] = nullptr;
      record["since"] = nullptr;
    } else {
      const Heads at = parse_heads(s.at("at"));
      record["dumpAt"] = dump(*rep.doc, &at);
      auto chunks = rep.doc->change_chunks_since(at);
      if (!chunks) return chunks.error();
      std::vector<std::string> since;
      for (const Bytes& chunk : *chunks) since.push_back(to_hex(chunk));
      // The hex strings are sorted so that the comparison does not depend on the order in which
      // the document lists its changes.
      std::sort(since.begin(), since.end());
      record["since"] = since;
    }
    record["save"] = to_hex(rep.doc->save());
    record["saveCompressed"] = to_hex(rep.doc->save(true));
    print(record);
    return std::nullopt;
  }
  if (op == "reload") {
    const Bytes bytes = from_hex(s.at("bytes").get<std::string>());
    // Loads into a temporary document that is dumped and discarded; the replica itself keeps its
    // state.
    auto loaded = Document::load(bytes);
    if (!loaded) return loaded.error();
    print({{"step", index}, {"kind", "reload"}, {"heads", heads_json(loaded->heads())}, {"dump", dump(*loaded, nullptr)}});
    return std::nullopt;
  }
  // Thrown rather than returned: an unknown step is a fault of the script, so main reports it on
  // stderr and exits with 2.
  throw ScriptError("unknown step: " + op);
}

}  // namespace

// Exits with 2 for wrong usage, an unreadable script or an exception. An error sentence from
// run_step is a result to compare, so it is printed as a record and the run stops there with exit
// code 0.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: script_runner SCRIPT.jsonl\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "script_runner: cannot open %s\n", argv[1]);
    return 2;
  }
  std::map<int, Replica> replicas;
  std::string line;
  // Counts from zero and includes blank lines, since `continue` still runs the increment. It is
  // declared outside the try block so that the handler can name the failing step.
  std::size_t index = 0;
  try {
    for (; std::getline(in, line); ++index) {
      if (line.empty()) continue;
      if (auto error = run_step(replicas, json::parse(line), index)) {
        print({{"step", index}, {"kind", "error"}, {"message", *error}});
        return 0;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "script_runner: step %zu: %s\n", index, e.what());
    return 2;
  }
  std::fflush(stdout);
  return 0;
}
