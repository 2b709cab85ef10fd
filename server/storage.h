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
#include "base/fail.h"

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
  virtual Result<std::vector<Row>> run(std::string_view sql,
                                                           std::initializer_list<Value> params = {}) = 0;
  // The first row, if any.
  Result<std::optional<Row>> one(std::string_view sql, std::initializer_list<Value> params = {});
};

class Storage {
 public:
  using Step = std::function<Result<void>(Transaction&)>;
  virtual ~Storage() = default;
  virtual Result<void> transact(const Step& step) = 0;
  // A consistent copy of everything, to a new file at `path`.
  virtual Result<void> backup(const std::string& path) = 0;
  // Tells every server process on this database that `key` changed; false
  // for an engine that one process owns alone, whose caller tells its own
  // streams.
  virtual bool announce(const std::string& key) = 0;
};

// The embedded engine: DIR/orvel.db, created 0600 in a folder made 0700.
Result<std::unique_ptr<Storage>> open_sqlite(const std::string& folder);
// The engine the command line names: PostgreSQL when `database` is given,
// else SQLite in `folder`.
Result<std::unique_ptr<Storage>> open_storage(const std::string& folder, const std::string& database);
// PostgreSQL at a libpq connection URL ("postgresql://…").
Result<std::unique_ptr<Storage>> open_postgres(const std::string& url);

// What any process announced on a PostgreSQL database, handed to `heard`
// on a thread of its own until this is destroyed.
class Announcements {
 public:
  virtual ~Announcements() = default;
};
Result<std::unique_ptr<Announcements>> listen_postgres(
    const std::string& url, std::function<void(const std::string& key)> heard);

}  // namespace orvel::server

#endif  // ORVEL_SERVER_STORAGE_H_
