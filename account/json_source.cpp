/*
 * Parses JSON text into a tree while recording which object keys occurred more than once.
 * JsonSource::parse drives TreeBuilder through nlohmann's SAX events: a scalar is placed in the
 * innermost open container, a container is placed and then pushed, and an end event pops it. The
 * record pairs the address of an object's member map with the key, and repeated() looks up that
 * address later, so the tree and its source have to stay together.
 */
#include "account/json_source.h"

#include "records/text.h"
#include "base/fail.h"

namespace orvel::account {

namespace {

// Builds the tree, keeping the last of a repeated key and noting it.
class TreeBuilder {
 public:
  using Value = json::Value;

  explicit TreeBuilder(std::set<std::pair<const void*, std::string>>& repeated) : repeated_(repeated) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(Value::number_integer_t n) { return put(Value(n)); }
  bool number_unsigned(Value::number_unsigned_t n) { return put(Value(n)); }
  bool number_float(Value::number_float_t d, const Value::string_t&) { return put(Value(d)); }
  bool string(Value::string_t& s) { return put(Value(std::move(s))); }
  bool binary(Value::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Value::string_t& k) {
    // One string is enough even for nested objects: place uses the key for the value that follows
    // it, before an inner object can overwrite it.
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (error_.empty()) error_ = str_cat("invalid JSON near byte ", position);
    return false;
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  // Places a value in the innermost container; returns where it went.
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto& members = parent.get_ref<Value::object_t&>();
    auto [it, inserted] = members.insert_or_assign(key_, std::move(v));
    // Notes the address of the member map, not of the Value: the map lives on the heap and keeps
    // its address when the Value is moved, as when an array grows or take() hands the tree out.
    // For {"a":1,"a":2} the tree keeps 2 and "a" is noted.
    if (!inserted) repeated_.emplace(&members, key_);
    return &it->second;
  }

  bool put(Value v) {
    place(std::move(v));
    return true;
  }

  bool open(Value container) {
    // The new container's depth is the number already open plus one, so a depth of exactly
    // kMaxJsonDepth passes. Returning false stops the parser.
    if (stack_.size() + 1 > kMaxJsonDepth) return fail("nesting is too deep");
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  std::set<std::pair<const void*, std::string>>& repeated_;
  Value root_;
  // Raw pointers into the tree under root_. They stay valid because values are added only to the
  // innermost container, so an array cannot grow while one of its elements is still open.
  std::vector<Value*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

Result<std::pair<json::Value, JsonSource>> JsonSource::parse(std::string_view text) {
  // nlohmann skips a leading byte order mark; JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("invalid JSON near byte 0");
  JsonSource source;
  // The builder fills the source's own set by reference, so source may be moved out only once
  // parsing is over.
  TreeBuilder builder(source.repeated_);
  bool ok = json::Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    std::string error = builder.error();
    return std::unexpected(error.empty() ? std::string("invalid JSON") : error);
  }
  return std::pair{builder.take(), std::move(source)};
}

bool JsonSource::repeated(const json::Value& object, const std::string& key) const {
  // The object test has to come before get_ref, which throws on a value of another type.
  if (repeated_.empty() || !object.is_object()) return false;
  return repeated_.contains({&object.get_ref<const json::Value::object_t&>(), key});
}

std::string JsonSource::duplicate(std::string_view key) { return str_cat("duplicate field `", key, "`"); }

}  // namespace orvel::account
