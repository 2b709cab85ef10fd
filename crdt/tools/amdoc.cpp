// amdoc: inspect, convert and merge documents from the command line.
//
//   amdoc save [--compress] IN OUT
//   amdoc changes FILE
//   amdoc dump [--at HASH,HASH...] FILE
//   amdoc merge A B OUT
//
// Exits 0 on success, 1 with one line on stderr when input is refused, and 2
// on a usage error.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "base/fail.h"

namespace {

using namespace orvel::crdt;

// Returns the exit status, so a command can end with `return fail(...)`.
int fail(const std::string& message) {
  std::fprintf(stderr, "amdoc: %s\n", message.c_str());
  return 1;
}

int usage() {
  std::fputs(
      "usage: amdoc save [--compress] IN OUT\n"
      "       amdoc changes FILE\n"
      "       amdoc dump [--at HASH,HASH...] FILE\n"
      "       amdoc merge A B OUT\n",
      stderr);
  return 2;
}

orvel::Result<Bytes> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("Cannot read " + path + ".");
  // The extra parentheses keep the line from being read as a function declaration.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("Cannot read " + path + ".");
  return bytes;
}

// A failed open, write or close leaves the stream in a failed state, so the single test at the end
// covers all three. An existing file is emptied on opening, so a failed write does not keep its
// old content.
orvel::Result<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered; testing the stream before it would miss a write that
  // fails at that point, such as on a full disk.
  out.close();
  if (!out) return std::unexpected("Cannot write " + path + ".");
  return {};
}

orvel::Result<Document> load_file(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return orvel::pass(bytes);
  auto doc = Document::load(*bytes);
  // Prefixes the path, which load cannot know as it sees just bytes; read_file's messages name it
  // already.
  if (!doc) return std::unexpected(path + ": " + doc.error());
  return doc;
}

// Appends text as a quoted JSON string. Bytes from 0x80 up are copied unchanged, so the output is
// valid JSON as long as the text is UTF-8.
void json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, a byte such as 0xc3 would be negative and pass the test for control
    // characters below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          // Byte 0x01 becomes a backslash, u0001; these six characters and the terminating zero
          // fit the buffer.
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Writes the tree as JSON with a stack of its own, so that a document
// nested however deep costs memory, not call stack.
class Dumper {
 public:
  // Keeps a reference and a pointer, so the document and the heads must outlive the dumper. Null
  // heads dump the current state.
  Dumper(const Document& doc, const Heads* at) : doc_(doc), at_(at) {}

  // The object must be a map. Its frame goes on the stack, and step then writes one piece at a
  // time until that frame is closed and popped.
  void map(std::string& out, const ObjId& obj) {
    open(out, obj, ObjType::map);
    while (!stack_.empty()) step(out);
  }

 private:
  // An open map or list: its items, and the values of the item being
  // written.
  struct Frame {
    ObjId obj;
    ObjType type;
    std::vector<std::string> keys;  // a map's
    std::size_t items = 0;
    // Counts from 0 to items. It moves on as soon as an item is begun, so while values are being
    // written it is already one ahead of them.
    std::size_t item = 0;  // the next item
    std::vector<Entry> entries;  // the values of item - 1
    std::size_t entry = 0;  // the next of them
    // Set while the bracket around an item's values is open, so that step knows to close it before
    // the next item.
    bool in_item = false;
  };

  // Reads the keys or the length once and writes the opening bracket; the items follow in later
  // steps.
  void open(std::string& out, const ObjId& obj, ObjType type) {
    Frame frame{obj, type, {}, 0, 0, {}, 0, false};
    if (type == ObjType::map) {
      frame.keys = doc_.keys(obj, at_);
      frame.items = frame.keys.size();
    } else {
      frame.items = doc_.length(obj, at_);
    }
    out.push_back(type == ObjType::map ? '{' : '[');
    stack_.push_back(std::move(frame));
  }

  // Does one thing per call: writes the next value of the current item, or else begins the next
  // item, or else closes the object. An item is an array of its values, so a key k with one value
  // comes out as "k":[{"id":...,"type":...,"value":...}], and a conflict adds further objects to
  // that array.
  void step(std::string& out) {
    Frame& frame = stack_.back();
    if (frame.entry < frame.entries.size()) {
      if (frame.entry > 0) out.push_back(',');
      // The index moves on before a nested object is opened, so when that object closes, this
      // frame goes on with the value after it.
      const Entry& e = frame.entries[frame.entry++];
      out += "{\"id\":";
      json_string(out, e.id.to_string());
      out += ",\"type\":";
      json_string(out, e.value.type_name());
      out += ",\"value\":";
      if (const auto* type = std::get_if<ObjType>(&e.value.content)) {
        if (*type != ObjType::text) {
          // Opening pushes onto stack_, which may move the frames and leave `frame` dangling, so
          // nothing may use it afterwards and the step ends here.
          open(out, ObjId(e.value.object), *type);  // its entry closes when it does
          return;
        }
        // Text is written as one string and gets no frame, unlike a list.
        json_string(out, doc_.text(e.value.object, at_));
      } else {
        scalar(out, std::get<ScalarValue>(e.value.content));
      }
      out.push_back('}');
      return;
    }
    if (frame.in_item) {
      out.push_back(']');
      frame.in_item = false;
    }
    if (frame.item < frame.items) {
      if (frame.item > 0) out.push_back(',');
      if (frame.type == ObjType::map) {
        const std::string& key = frame.keys[frame.item];
        json_string(out, key);
        out.push_back(':');
        // Fetches all the values at the key, not just the winner, so conflicts show in the dump.
        frame.entries = doc_.get_all(frame.obj, key, at_);
      } else {
        frame.entries = doc_.get_all(frame.obj, frame.item, at_);
      }
      ++frame.item;
      frame.entry = 0;
      frame.in_item = true;
      out.push_back('[');
      return;
    }
    out.push_back(frame.type == ObjType::map ? '}' : ']');
    stack_.pop_back();
    // A nested object is the value of an entry whose closing brace was held back when it was
    // opened. The root has no such entry, so nothing follows it.
    if (!stack_.empty()) out.push_back('}');
  }

  // 64-bit numbers are written as strings, because a reader that keeps numbers as doubles would
  // lose digits above 2^53. The "type" written beside the value tells such a number from a real
  // string.
  static void scalar(std::string& out, const ScalarValue& value) {
    struct Visit {
      std::string& out;
      void operator()(const Null&) { out += "null"; }
      void operator()(bool b) { out += b ? "true" : "false"; }
      void operator()(std::uint64_t u) { json_string(out, std::to_string(u)); }
      void operator()(std::int64_t i) { json_string(out, std::to_string(i)); }
      void operator()(double d) {
        // JSON has no way to write NaN or infinity.
        if (!std::isfinite(d)) {
          out += "null";
          return;
        }
        char buf[32];
        // 17 significant digits are enough to read back the same double; 0.1 comes out as
        // 0.10000000000000001.
        std::snprintf(buf, sizeof buf, "%.17g", d);
        out += buf;
      }
      void operator()(const std::string& s) { json_string(out, s); }
      void operator()(const Bytes& b) { json_string(out, to_hex(b)); }
      void operator()(const Counter& c) { json_string(out, std::to_string(c.value)); }
      void operator()(const Timestamp& t) { json_string(out, std::to_string(t.millis)); }
      void operator()(const UnknownValue& u) { json_string(out, to_hex(u.raw)); }
    };
    std::visit(Visit{out}, value);
  }

  const Document& doc_;
  const Heads* at_;
  std::vector<Frame> stack_;
};

void hash_array(std::string& out, const std::vector<ChangeHash>& hashes) {
  out.push_back('[');
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (i) out.push_back(',');
    json_string(out, hashes[i].hex());
  }
  out.push_back(']');
}

// The option may stand before, between or after the paths. Any other argument counts as a path, so
// a misspelt option ends in the usage message when two paths are given too.
int cmd_save(const std::vector<std::string>& args) {
  bool compress = false;
  std::vector<std::string> paths;
  for (const auto& a : args) {
    if (a == "--compress") {
      compress = true;
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() != 2) return usage();
  auto doc = load_file(paths[0]);
  if (!doc) return fail(doc.error());
  // The input is read and parsed in full before the output is opened, so refused input leaves OUT
  // as it was, and IN and OUT may be the same file.
  if (auto done = write_file(paths[1], doc->save(compress)); !done) return fail(done.error());
  return 0;
}

// Prints one JSON object per line for each change, in the order changes() returns them. The text
// is collected first and written in one go.
int cmd_changes(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage();
  auto doc = load_file(args[0]);
  if (!doc) return fail(doc.error());
  std::string out;
  for (const ChangeMeta& meta : doc->changes()) {
    out += "{\"hash\":";
    json_string(out, meta.hash.hex());
    out += ",\"actor\":";
    json_string(out, to_hex(meta.actor));
    out += ",\"seq\":" + std::to_string(meta.seq);
    out += ",\"startOp\":" + std::to_string(meta.start_op);
    out += ",\"time\":" + std::to_string(meta.time);
    out += ",\"message\":";
    // An absent message prints as null, an empty one as "".
    if (meta.message) {
      json_string(out, *meta.message);
    } else {
      out += "null";
    }
    out += ",\"deps\":";
    hash_array(out, meta.deps);
    out += "}\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Without --at the current state is dumped. If --at is given twice, the later list replaces the
// earlier one.
int cmd_dump(const std::vector<std::string>& args) {
  std::optional<Heads> at;
  std::string path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--at") {
      if (i + 1 >= args.size()) return usage();
      Heads heads;
      std::string_view list = args[++i];
      while (!list.empty()) {
        auto comma = list.find(',');
        auto hash = ChangeHash::from_hex(list.substr(0, comma));
        if (!hash) return fail(hash.error());
        heads.push_back(*hash);
        // For the last hash there is no comma, and npos + 1 wraps to 0, which would take the same
        // hash again without end. A trailing comma leaves an empty rest and is accepted.
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      }
      // Puts the heads in hash order whatever order they were typed in.
      std::sort(heads.begin(), heads.end());
      at = std::move(heads);
    } else if (path.empty()) {
      path = args[i];
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();
  auto doc = load_file(path);
  if (!doc) return fail(doc.error());
  if (at) {
    // Checked before the dump, so that an unknown hash is refused by name and no partial output
    // appears.
    auto unknown = doc->missing(*at);
    if (!unknown.empty()) return fail("The document has no change " + unknown.front().hex() + ".");
  }
  std::string out = "{\"heads\":";
  hash_array(out, at ? *at : doc->heads());
  // These three counts cover the whole document, even when --at asks for an older state; the heads
  // and the tree follow --at.
  out += ",\"changes\":" + std::to_string(doc->change_count());
  out += ",\"ops\":" + std::to_string(doc->op_count());
  out += ",\"actors\":" + std::to_string(doc->actor_count());
  out += ",\"root\":";
  Dumper(*doc, at ? &*at : nullptr).map(out, kRoot);
  out += "}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int cmd_merge(const std::vector<std::string>& args) {
  if (args.size() != 3) return usage();
  auto a = load_file(args[0]);
  if (!a) return fail(a.error());
  auto b = load_file(args[1]);
  if (!b) return fail(b.error());
  // The merge goes into `a` in memory; the result reaches disk through OUT.
  if (auto done = a->merge(*b); !done) return fail(done.error());
  if (auto done = write_file(args[2], a->save()); !done) return fail(done.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  // With argc at least 2 the range is valid, and empty when just a command is given; each command
  // checks its own argument count.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "save") return cmd_save(args);
  if (command == "changes") return cmd_changes(args);
  if (command == "dump") return cmd_dump(args);
  if (command == "merge") return cmd_merge(args);
  return usage();
}
