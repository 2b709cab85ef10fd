/*
 * Reads typed columns out of rows, picks the storage engine and offers a single-row query on top
 * of Transaction::run.
 */
#include "server/storage.h"
#include "base/fail.h"

namespace orvel::server {

// NULL or another type reads as 0, so use null() to tell them apart; an index past the last column
// throws.
std::int64_t Row::integer(std::size_t i) const {
  const auto* value = std::get_if<std::int64_t>(&values.at(i));
  return value ? *value : 0;
}

std::string Row::text(std::size_t i) const {
  const auto* value = std::get_if<std::string>(&values.at(i));
  return value ? *value : std::string();
}

std::vector<std::uint8_t> Row::blob(std::size_t i) const {
  if (const auto* value = std::get_if<Blob>(&values.at(i))) return value->bytes;
  // SQLite hands an empty blob back as NULL.
  return {};
}

Result<std::unique_ptr<Storage>> open_storage(const std::string& folder, const std::string& database) {
  return database.empty() ? open_sqlite(folder) : open_postgres(database);
}

Result<std::optional<Row>> Transaction::one(std::string_view sql,
                                                                std::initializer_list<Value> params) {
  auto rows = run(sql, params);
  if (!rows) return pass(rows);
  // No row is a success holding nullopt; only a failed statement is an error.
  if (rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

}  // namespace orvel::server
