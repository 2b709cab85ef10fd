// The engine for deployments that outgrow one machine: PostgreSQL through
// libpq. Transactions are SERIALIZABLE and retried when the database
// reports a conflict with another process, so several servers on one
// database keep the same rules a single one keeps.
#include <arpa/inet.h>
#include <libpq-fe.h>

#include <poll.h>

#include <cstring>
#include <functional>
#include <thread>
#include <mutex>
#include <string>

#include "base/fail.h"
#include "server/messages.h"
#include "server/schema.h"
#include "server/storage.h"

namespace orvel::server {
namespace {

// Type ids of the columns the schema uses.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt4 = 23;

// Turns each ? into $1, $2 and so on: "a = ? AND b = ?" becomes "a = $1 AND b = $2". Quotes are
// not parsed, so SQL passed here must keep ? for parameters.
std::string numbered(std::string_view sql) {
  std::string out;
  int n = 0;
  for (char c : sql) {
    if (c != '?') {
      out.push_back(c);
      continue;
    }
    out.push_back('$');
    out.append(std::to_string(++n));
  }
  return out;
}

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

class PostgresTransaction final : public Transaction {
 public:
  explicit PostgresTransaction(PGconn* db) : db_(db) {}

  orvel::Result<std::vector<Row>> run(std::string_view sql, std::initializer_list<Value> params) override {
    std::vector<std::string> texts;
    // Reserved up front because values keeps pointers into these strings; growth would move short
    // strings, whose characters sit inside the object, and leave the pointers dangling.
    texts.reserve(params.size());
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const Value& param : params) {
      if (std::holds_alternative<std::monostate>(param)) {
        values.push_back(nullptr);
        lengths.push_back(0);
        formats.push_back(0);
      } else if (const auto* n = std::get_if<std::int64_t>(&param)) {
        // Integers go as decimal text, so the server parses them into whatever width it infers;
        // binary would have to match that width exactly.
        texts.push_back(std::to_string(*n));
        values.push_back(texts.back().c_str());
        lengths.push_back(0);
        formats.push_back(0);
      } else if (const auto* text = std::get_if<std::string>(&param)) {
        values.push_back(text->empty() ? "" : text->data());
        lengths.push_back(static_cast<int>(text->size()));
        formats.push_back(1);
      } else {
        const auto& blob = std::get<Blob>(param).bytes;
        // A null pointer would send NULL, not an empty value.
        values.push_back(blob.empty() ? "" : reinterpret_cast<const char*>(blob.data()));
        lengths.push_back(static_cast<int>(blob.size()));
        formats.push_back(1);
      }
    }
    // Parameter types are left to the server, and the final 1 asks for binary results, which the
    // decoding below depends on.
    Result result(PQexecParams(db_, numbered(sql).c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               lengths.data(), formats.data(), 1),
                  PQclear);
    auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
      // 40001 is a serialization failure and 40P01 a deadlock; both call for a rerun. state is
      // null when the error came from libpq itself, such as a lost connection, and that is no
      // conflict.
      conflict_ = state && (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0);
      return fail(std::string(msg::kDatabaseFailed) + PQresultErrorMessage(result.get()));
    }
    std::vector<Row> rows;
    int columns = PQnfields(result.get());
    for (int r = 0; r < PQntuples(result.get()); ++r) {
      Row row;
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result.get(), r, c)) {
          row.values.emplace_back(std::monostate{});
          continue;
        }
        const char* bytes = PQgetvalue(result.get(), r, c);
        int length = PQgetlength(result.get(), r, c);
        Oid type = PQftype(result.get(), c);
        if (type == kInt8 || type == kInt4 || type == kBool) {
          std::uint64_t value = 0;
          // Binary integers arrive high byte first: 00 00 01 2C builds up to 300.
          for (int i = 0; i < length; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
          // An int4 of -1 arrives as FF FF FF FF, which is 4294967295 in 64 bits; narrowing to 32
          // bits first restores the sign.
          std::int64_t number = type == kInt4 ? static_cast<std::int32_t>(value) : static_cast<std::int64_t>(value);
          row.values.emplace_back(number);
        } else if (type == kBytea) {
          const auto* data = reinterpret_cast<const std::uint8_t*>(bytes);
          row.values.emplace_back(Blob{{data, data + length}});
        } else {
          // Other types pass through as raw bytes, which suits TEXT. SUM over a BIGINT column
          // yields NUMERIC, whose binary form is not decoded here, so such a query needs a cast.
          row.values.emplace_back(std::string(bytes, static_cast<std::size_t>(length)));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  bool conflict() const { return conflict_; }

 private:
  PGconn* db_;
  bool conflict_ = false;
};

// Callers share one connection and take turns on it. The mutex is not recursive, so a step must
// not call transact or announce on the same storage.
class PostgresStorage final : public Storage {
 public:
  explicit PostgresStorage(PGconn* db) : db_(db, PQfinish) {}

  bool exec(const char* sql) {
    Result result(PQexec(db_.get(), sql), PQclear);
    return PQresultStatus(result.get()) == PGRES_COMMAND_OK;
  }

  // step must bear being run again, since changes it makes outside the database are not undone.
  // attempt goes from 0 to 20, so it runs at most 21 times.
  orvel::Result<void> transact(const Step& step) override {
    std::lock_guard lock(mutex_);
    for (int attempt = 0;; ++attempt) {
      if (PQstatus(db_.get()) != CONNECTION_OK) PQreset(db_.get());
      if (!exec("BEGIN ISOLATION LEVEL SERIALIZABLE"))
        return fail(std::string(msg::kDatabaseFailed) + PQerrorMessage(db_.get()));
      PostgresTransaction tx(db_.get());
      auto done = step(tx);
      if (done && exec("COMMIT")) return {};
      // COMMIT can itself report a conflict, and exec keeps no error code, so that case is
      // recognised by the connection's message, as in "could not serialize access".
      bool conflict = tx.conflict() || (done && std::strstr(PQerrorMessage(db_.get()), "serializ"));
      // Copied before ROLLBACK, which replaces the connection's error message.
      std::string error = done ? std::string(msg::kDatabaseFailed) + PQerrorMessage(db_.get()) : done.error();
      exec("ROLLBACK");
      // Another process won the race: run the whole request again.
      if (!conflict || attempt >= 20) return fail(std::move(error));
    }
  }

  orvel::Result<void> backup(const std::string&) override { return fail(msg::kPostgresBackup); }

  // Sent outside any transaction block, so PostgreSQL delivers it at once rather than at a later
  // commit.
  bool announce(const std::string& key) override {
    std::lock_guard lock(mutex_);
    const char* values[] = {key.c_str()};
    Result result(PQexecParams(db_.get(), "SELECT pg_notify('orvel_events', $1)", 1, nullptr, values, nullptr, nullptr, 0),
                  PQclear);
    return true;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<PGconn, decltype(&PQfinish)> db_;
};

class Listener final : public Announcements {
 public:
  Listener(PGconn* db, std::function<void(const std::string&)> heard)
      : db_(db), heard_(std::move(heard)), thread_([this](std::stop_token stop) { listen(stop); }) {}
  // The thread uses db_ until it ends, so the connection is closed only after the join.
  ~Listener() override {
    thread_.request_stop();
    thread_.join();
    PQfinish(db_);
  }

 private:
  void listen(std::stop_token stop) {
    while (!stop.stop_requested()) {
      int socket = PQsocket(db_);
      pollfd wait{socket, POLLIN, 0};
      // A second at a time, so stopping never waits long.
      if (socket < 0 || ::poll(&wait, 1, 1000) < 0) {
        // A reset opens a new session with a new socket. LISTEN belongs to the session, so it has
        // to be issued again.
        PQreset(db_);
        Result again(PQexec(db_, "LISTEN orvel_events"), PQclear);
        continue;
      }
      // PQnotifies does not read the socket itself. The loop then drains the queue, because poll
      // would not wake for notifications already read.
      PQconsumeInput(db_);
      while (PGnotify* note = PQnotifies(db_)) {
        heard_(note->extra);
        PQfreemem(note);
      }
    }
  }

  PGconn* db_;
  std::function<void(const std::string&)> heard_;
  // Declared last: the thread starts during construction and needs db_ and heard_ to be
  // initialised already.
  std::jthread thread_;
};

}  // namespace

// The first LISTEN happens here so that its failure reaches the caller. Until the Listener takes
// over db, each failing path must close it, after copying the error text that PQfinish frees.
orvel::Result<std::unique_ptr<Announcements>> listen_postgres(
    const std::string& url, std::function<void(const std::string& key)> heard) {
  PGconn* db = PQconnectdb(url.c_str());
  if (PQstatus(db) != CONNECTION_OK) {
    std::string error = std::string(msg::kDatabaseOpen) + PQerrorMessage(db);
    PQfinish(db);
    return fail(std::move(error));
  }
  Result listening(PQexec(db, "LISTEN orvel_events"), PQclear);
  if (PQresultStatus(listening.get()) != PGRES_COMMAND_OK) {
    std::string error = std::string(msg::kDatabaseOpen) + PQerrorMessage(db);
    PQfinish(db);
    return fail(std::move(error));
  }
  return std::make_unique<Listener>(db, std::move(heard));
}

// The storage owns the connection from the start, so each early return closes it. Callers receive
// it only once the schema is current.
orvel::Result<std::unique_ptr<Storage>> open_postgres(const std::string& url) {
  PGconn* raw = PQconnectdb(url.c_str());
  auto storage = std::make_unique<PostgresStorage>(raw);
  if (PQstatus(raw) != CONNECTION_OK) return fail(std::string(msg::kDatabaseOpen) + PQerrorMessage(raw));
  // Quiet notices ("relation already exists") stay out of the server's log.
  PQsetNoticeProcessor(raw, [](void*, const char*) {}, nullptr);
  if (auto migrated = migrate(*storage, Engine::Postgres); !migrated) return pass(migrated);
  return storage;
}

}  // namespace orvel::server
