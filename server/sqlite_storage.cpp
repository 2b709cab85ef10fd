// The embedded engine: one SQLite database in WAL mode. Writers are one at a
// time (BEGIN IMMEDIATE), so a transaction never has to be retried halfway.
// Requests that queue up while a commit syncs the disk then share the next
// commit: each runs in a savepoint of its own, one after another, and the
// last of them commits for all, so a busy server syncs once per batch, not
// once per request. Each still returns only once its writes are committed.
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "base/fail.h"
#include "server/messages.h"
#include "server/schema.h"
#include "server/storage.h"

namespace orvel::server {
namespace {

class SqliteTransaction final : public Transaction {
 public:
  explicit SqliteTransaction(sqlite3* db) : db_(db) {}

  Result<std::vector<Row>> run(std::string_view sql, std::initializer_list<Value> params) override {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK)
      return failure();
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owned(statement, sqlite3_finalize);
    int index = 1;
    for (const Value& param : params) {
      int done = std::visit(
          [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) return sqlite3_bind_null(statement, index);
            else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(statement, index, v);
            else if constexpr (std::is_same_v<T, std::string>)
              return sqlite3_bind_text(statement, index, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
            else if (v.bytes.empty())
              return sqlite3_bind_zeroblob(statement, index, 0);  // a null pointer would bind NULL
            else
              return sqlite3_bind_blob(statement, index, v.bytes.data(), static_cast<int>(v.bytes.size()),
                                       SQLITE_STATIC);
          },
          param);
      if (done != SQLITE_OK) return failure();
      ++index;
    }
    std::vector<Row> rows;
    while (true) {
      int step = sqlite3_step(statement);
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) return failure();
      Row row;
      int columns = sqlite3_column_count(statement);
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_INTEGER: row.values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(statement, c))); break;
          case SQLITE_TEXT:
            row.values.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                                                static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
            break;
          case SQLITE_BLOB: {
            const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, c));
            row.values.emplace_back(Blob{{data, data + sqlite3_column_bytes(statement, c)}});
            break;
          }
          default: row.values.emplace_back(std::monostate{});
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  Failure failure() const { return fail(std::string(msg::kDatabaseFailed) + sqlite3_errmsg(db_)); }
  sqlite3* db_;
};

class SqliteStorage final : public Storage {
 public:
  explicit SqliteStorage(sqlite3* db) : db_(db, sqlite3_close) {}

  Result<void> exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &error) == SQLITE_OK) return {};
    std::string text = std::string(msg::kDatabaseFailed) + (error ? error : "");
    sqlite3_free(error);
    return fail(std::move(text));
  }

  Result<void> transact(const Step& step) override {
    ++arriving_;
    std::unique_lock lock(mutex_);
    --arriving_;
    if (!batch_) {
      if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun;
      batch_ = std::make_shared<Batch>();
    }
    std::shared_ptr<Batch> batch = batch_;
    Result<void> done = exec("SAVEPOINT request");
    if (done) {
      SqliteTransaction tx(db_.get());
      done = step(tx);
      // A refusal takes back its own writes only.
      if (!done) (void)exec("ROLLBACK TO request");
      auto released = exec("RELEASE request");
      if (done && !released) done = released;
    }
    ++batch->joined;
    // SQLite ends a transaction itself on some failures (a full disk, say):
    // then nothing of the batch is stored.
    bool lost = sqlite3_get_autocommit(db_.get()) != 0;
    if (lost || arriving_ == 0 || batch->joined >= kMaxBatch) {
      batch_.reset();
      if (lost) {
        batch->result = fail(std::string(msg::kDatabaseFailed) + sqlite3_errmsg(db_.get()));
      } else if (auto committed = exec("COMMIT"); !committed) {
        (void)exec("ROLLBACK");
        batch->result = committed;
      }
      batch->finished = true;
      finished_.notify_all();
    } else if (done) {
      finished_.wait(lock, [&] { return batch->finished; });
    }
    if (!done) return done;
    return batch->result;
  }

  bool announce(const std::string&) override { return false; }

  Result<void> backup(const std::string& path) override {
    sqlite3* raw = nullptr;
    int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> target(raw, sqlite3_close);
    if (opened != SQLITE_OK) return fail(std::string(msg::kBackupFailed) + sqlite3_errmsg(raw));
    ::chmod(path.c_str(), 0600);
    sqlite3_backup* copy = sqlite3_backup_init(target.get(), "main", db_.get(), "main");
    if (!copy) return fail(std::string(msg::kBackupFailed) + sqlite3_errmsg(target.get()));
    int step;
    while ((step = sqlite3_backup_step(copy, 256)) == SQLITE_OK || step == SQLITE_BUSY || step == SQLITE_LOCKED)
      sqlite3_sleep(5);
    sqlite3_backup_finish(copy);
    if (step != SQLITE_DONE) return fail(std::string(msg::kBackupFailed) + sqlite3_errstr(step));
    return {};
  }

 private:
  // The requests of one commit.
  struct Batch {
    int joined = 0;  // every request that ran in it, refused ones too
    bool finished = false;
    Result<void> result;
  };
  // Bounds how long the first of a batch waits for its commit, so refusals
  // count as well: a stream of them must not hold a kept request back.
  static constexpr int kMaxBatch = 64;

  std::mutex mutex_;
  std::condition_variable finished_;
  std::atomic<int> arriving_{0};  // requests waiting for the lock
  std::shared_ptr<Batch> batch_;  // the open transaction's, if any
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db_;
};

}  // namespace

Result<std::unique_ptr<Storage>> open_sqlite(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || ::chmod(folder.c_str(), 0700) != 0) return fail(std::string(msg::kDataFolder) + folder);
  std::string path = (std::filesystem::path(folder) / "orvel.db").string();
  // The database, its journal and its backups are private from the start.
  ::umask(077);
  sqlite3* raw = nullptr;
  int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                               nullptr);
  auto storage = std::make_unique<SqliteStorage>(raw);
  if (opened != SQLITE_OK) return fail(std::string(msg::kDatabaseOpen) + (raw ? sqlite3_errmsg(raw) : path));
  ::chmod(path.c_str(), 0600);
  sqlite3_busy_timeout(raw, 5000);
  // WAL with a full sync: an answer the client has seen survives a crash.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"})
    if (auto done = storage->exec(pragma); !done) return pass(done);
  if (auto migrated = migrate(*storage, Engine::Sqlite); !migrated) return pass(migrated);
  return storage;
}

}  // namespace orvel::server
