// Where the server keeps its state: one interface over the storage engines.
// Every read and write happens inside `Storage::transact`, which commits when
// the step succeeds and rolls everything back when it fails, so a request
// either leaves all its changes or none.
//
// Statements are written once, with "?" for each parameter; an engine binds
// the parameters itself, so outside text never becomes part of the SQL.
#ifndef ORVEL_SERVER_STORAGE_H_
#define ORVEL_SERVER_STORAGE_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvel::server {

struct Blob {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Blob&) const = default;
};

using Value = std::variant<std::monostate, std::int64_t, std::string, Blob>;

struct Row {
  std::vector<Value> values;
  std::int64_t integer(std::size_t i) const;
  std::string text(std::size_t i) const;
  std::vector<std::uint8_t> blob(std::size_t i) const;
  bool null(std::size_t i) const { return std::holds_alternative<std::monostate>(values.at(i)); }
};

class Transaction {
 public:
  virtual ~Transaction() = default;
  // Runs one statement; its rows (none for a statement that returns none).
  virtual std::expected<std::vector<Row>, std::string> run(std::string_view sql,
                                                           std::initializer_list<Value> params = {}) = 0;
  // The first row, if any.
  std::expected<std::optional<Row>, std::string> one(std::string_view sql, std::initializer_list<Value> params = {});
};

class Storage {
 public:
  using Step = std::function<std::expected<void, std::string>(Transaction&)>;
  virtual ~Storage() = default;
  virtual std::expected<void, std::string> transact(const Step& step) = 0;
  // A consistent copy of everything, to a new file at `path`.
  virtual std::expected<void, std::string> backup(const std::string& path) = 0;
};

// The embedded engine: DIR/orvel.db, created 0600 in a folder made 0700.
std::expected<std::unique_ptr<Storage>, std::string> open_sqlite(const std::string& folder);

}  // namespace orvel::server

#endif  // ORVEL_SERVER_STORAGE_H_
