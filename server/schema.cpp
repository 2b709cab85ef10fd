/*
 * Brings a database's tables up to the version this program expects, for either engine. The
 * scripts form an ordered list, and a one-row table in the database records how many have been
 * applied. On opening, migrate reads that number, adapts each outstanding script to the engine's
 * column types, runs it statement by statement and stores the new count. All of it happens inside
 * one transaction handed out by the storage, so a failure part way leaves neither half the tables
 * nor a wrong version. The position of a script in the list is its identity, so new ones go at the
 * end.
 */
#include "server/schema.h"

#include <array>
#include <string_view>

#include "base/fail.h"
#include "server/messages.h"

namespace orvel::server {
namespace {

// Each entry is one version; never edit an entry once released, add one.
// Secrets (tokens, codes, passwords) are kept only as hashes.
constexpr std::array<std::string_view, 3> kMigrations = {
    R"sql(
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT,
  disabled INTEGER NOT NULL DEFAULT 0,
  anonymous_stats INTEGER NOT NULL,
  directory BLOB NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  name TEXT NOT NULL,
  token_hash BLOB NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  last_seen INTEGER NOT NULL
);
CREATE INDEX devices_account ON devices(account_id);
CREATE TABLE connections (
  id TEXT PRIMARY KEY,
  secret_hash BLOB NOT NULL,
  approval_hash BLOB UNIQUE,
  device_name TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  state TEXT NOT NULL,
  account_id TEXT,
  device_id TEXT,
  match_code TEXT
);
CREATE TABLE pairings (
  code_hash BLOB PRIMARY KEY,
  approval_hash BLOB NOT NULL UNIQUE,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  expires_at INTEGER NOT NULL,
  claim_id TEXT
);
CREATE TABLE lists (
  id TEXT PRIMARY KEY,
  owner_id TEXT NOT NULL REFERENCES accounts(id),
  deleted INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL,
  colour TEXT NOT NULL,
  document BLOB NOT NULL
);
CREATE INDEX lists_owner ON lists(owner_id);
CREATE TABLE shares (
  id TEXT PRIMARY KEY,
  list_id TEXT NOT NULL REFERENCES lists(id),
  owner_id TEXT NOT NULL REFERENCES accounts(id),
  email TEXT NOT NULL,
  code_hash BLOB NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  member_id TEXT REFERENCES accounts(id)
);
CREATE INDEX shares_list ON shares(list_id);
CREATE TABLE share_revocations (
  share_id TEXT NOT NULL REFERENCES shares(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  PRIMARY KEY (share_id, device_id)
);
CREATE TABLE assistants (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  name TEXT NOT NULL,
  redirect_origin TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE assistant_requests (
  code_hash BLOB PRIMARY KEY,
  client_name TEXT NOT NULL,
  redirect_origin TEXT NOT NULL,
  scope TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  status TEXT NOT NULL
);
CREATE TABLE feedback (
  id TEXT PRIMARY KEY,
  peer TEXT NOT NULL,
  report TEXT NOT NULL,
  received_at INTEGER NOT NULL
);
CREATE TABLE usage_counts (
  day INTEGER NOT NULL,
  event TEXT NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (day, event)
);
CREATE TABLE sessions (
  token_hash BLOB PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  expires_at INTEGER NOT NULL
);
CREATE TABLE sign_in_attempts (
  email TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX sign_in_attempts_email ON sign_in_attempts(email, at);
)sql",
    // Assistants authorise with registered clients, approvals, grants and
    // hashed tokens. Grants made before keep their ids, which devices list
    // and revoke, each under a client of its own named as it was approved.
    R"sql(
CREATE TABLE assistant_clients (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  origin TEXT NOT NULL,
  redirect_uris TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE assistant_approvals (
  code_hash BLOB PRIMARY KEY,
  client_id TEXT NOT NULL REFERENCES assistant_clients(id),
  redirect_uri TEXT NOT NULL,
  state TEXT NOT NULL,
  challenge TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  decision TEXT NOT NULL,
  account_id TEXT NOT NULL,
  finished INTEGER NOT NULL
);
CREATE TABLE assistant_grants (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  client_id TEXT NOT NULL REFERENCES assistant_clients(id),
  created_at INTEGER NOT NULL,
  last_seen INTEGER
);
CREATE INDEX assistant_grants_account ON assistant_grants(account_id, created_at);
CREATE TABLE assistant_secrets (
  digest BLOB PRIMARY KEY,
  kind TEXT NOT NULL,
  grant_id TEXT NOT NULL,
  client_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  account_id TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  challenge TEXT NOT NULL,
  spent INTEGER NOT NULL
);
CREATE INDEX assistant_secrets_grant ON assistant_secrets(grant_id);
INSERT INTO assistant_clients (id, name, origin, redirect_uris, created_at)
  SELECT id, name, redirect_origin, '[]', created_at FROM assistants;
INSERT INTO assistant_grants (id, account_id, client_id, created_at, last_seen)
  SELECT id, account_id, id, created_at, NULL FROM assistants;
DROP TABLE assistant_requests;
DROP TABLE assistants;
)sql",
    // Expired approvals and secrets are deleted as new ones are written.
    R"sql(
CREATE INDEX assistant_approvals_expiry ON assistant_approvals(expires_at);
CREATE INDEX assistant_secrets_expiry ON assistant_secrets(expires_at);
)sql",
};

// Rewrites column types for PostgreSQL, so " BLOB NOT NULL" becomes " BYTEA NOT NULL"; the other
// engine gets the script as written. INTEGER has only 32 bits in PostgreSQL, hence BIGINT. The
// replacement is plain text over the whole script, literals included, and the leading space keeps
// it from matching inside a longer word.
std::string for_engine(std::string_view sql, Engine engine) {
  std::string text(sql);
  if (engine == Engine::Postgres) {
    for (auto [from, to] : {std::pair<std::string_view, std::string_view>{" BLOB", " BYTEA"}, {" INTEGER", " BIGINT"}})
      for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// Safe to call on each start: with no scripts outstanding it only rewrites the same version
// number. A database ahead of this program is refused before any script runs.
Result<void> migrate(Storage& storage, Engine engine) {
  // The storage may run this body again after a conflict, so it keeps all its state in locals and
  // reads the version afresh each time.
  return storage.transact([&](Transaction& tx) -> Result<void> {
    if (auto made = tx.run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"); !made)
      return pass(made);
    auto row = tx.one("SELECT version FROM schema_version");
    // Two layers: a failed query ends here, while a query that succeeds without a row means a new
    // database and counts as version 0.
    if (!row) return pass(row);
    std::int64_t version = *row ? (*row)->integer(0) : 0;
    // The row has to exist before the scripts run, because the UPDATE at the end changes a row and
    // would not create one.
    if (!*row && !tx.run("INSERT INTO schema_version (version) VALUES (0)")) return fail(msg::kDatabaseFailed);
    if (version > static_cast<std::int64_t>(kMigrations.size())) return fail(msg::kDatabaseNewer);
    // The version is the count of scripts applied and so also the index of the next one: at
    // version 1, entries 1 and 2 run, and 3 is stored.
    for (auto i = static_cast<std::size_t>(version); i < kMigrations.size(); ++i) {
      std::string script = for_engine(kMigrations[i], engine);
      // One statement at a time, so both engines run the script the same way.
      for (std::size_t start = 0, end; (end = script.find(';', start)) != std::string::npos; start = end + 1) {
        // The split is at every semicolon, even one inside a literal or an SQL comment, so scripts
        // must not contain such. Text after the last semicolon is not run, so each statement needs
        // its own.
        std::string_view statement = std::string_view(script).substr(start, end - start);
        // Skips pieces holding only spaces and newlines, so a stray semicolon does not send an
        // empty statement.
        if (statement.find_first_not_of(" \n") == std::string_view::npos) continue;
        if (auto done = tx.run(statement); !done) return pass(done);
      }
    }
    if (auto set = tx.run("UPDATE schema_version SET version = ?", {static_cast<std::int64_t>(kMigrations.size())}); !set)
      return pass(set);
    return {};
  });
}

}  // namespace orvel::server
