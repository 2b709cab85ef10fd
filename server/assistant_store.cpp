/*
 * Maps the assistant library's clients, approvals, grants and secrets to rows of four tables and
 * back. A write turns digests into blobs, enums into words and flags into 0 or 1. A read adds a
 * WHERE to a fixed SELECT and hands the row to the matching reader, which takes columns by
 * position, so a SELECT and its reader must change together. Every statement runs on the caller's
 * transaction and nothing here commits or rolls back; a failure is returned for the caller to act
 * on.
 */
#include "server/assistant_store.h"

#include <array>

#include "records/json.h"
#include "base/fail.h"

namespace orvel::server {
namespace {

using assistant::Decision;
using assistant::Digest;
using assistant::SecretKind;

// Indexed by the enum's numeric value in both directions, so the order here must follow the
// enumerators of Decision, and that of kKinds those of SecretKind. The words themselves are
// stored, so renaming one would leave existing rows unrecognised.
constexpr std::array<std::string_view, 3> kDecisions = {"pending", "approved", "denied"};
constexpr std::array<std::string_view, 3> kKinds = {"code", "access", "refresh"};

Blob blob(const Digest& digest) { return Blob{std::vector<std::uint8_t>(digest.begin(), digest.end())}; }

// Copies only a blob of exactly the digest's length, since a longer one would run past the end of
// the fixed array.
Digest digest_of(const std::vector<std::uint8_t>& bytes) {
  Digest out{};
  if (bytes.size() == out.size()) std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Unknown text gives the enumerator numbered 0, so an approval row with an unrecognised decision
// reads as pending and not as approved.
template <class Enum, std::size_t N>
Enum named(const std::array<std::string_view, N>& names, const std::string& text) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<Enum>(i);
  return static_cast<Enum>(0);
}

template <class Enum, std::size_t N>
std::string name_of(const std::array<std::string_view, N>& names, Enum value) {
  return std::string(names[static_cast<std::size_t>(value)]);
}

// How long past its expiry a record is kept.
constexpr std::int64_t kExpiredKeptSeconds = 24 * 60 * 60;

Result<void> done(Result<std::vector<Row>> ran) {
  if (!ran) return pass(std::move(ran));
  return {};
}

// Each reader turns a row of its SELECT below into the record.
constexpr std::string_view kClientColumns = "SELECT id, name, origin, redirect_uris, created_at FROM assistant_clients";
// The redirect addresses share one text column as a JSON array. Text that doesn't parse, or isn't
// an array, leaves the list empty, and an element that isn't a string is skipped; neither fails
// the read.
assistant::Client client_of(const Row& row) {
  assistant::Client client{row.text(0), row.text(1), row.text(2), {}, row.integer(4)};
  if (auto uris = json::parse(row.text(3)); uris && uris->is_array())
    for (const auto& uri : *uris)
      if (uri.is_string()) client.redirect_uris.push_back(uri.get<std::string>());
  return client;
}

constexpr std::string_view kApprovalColumns =
    "SELECT code_hash, client_id, redirect_uri, state, challenge, expires_at, decision, account_id, finished FROM "
    "assistant_approvals";
assistant::Approval approval_of(const Row& row) {
  return {digest_of(row.blob(0)), row.text(1), row.text(2), row.text(3), row.text(4), row.integer(5),
          named<Decision>(kDecisions, row.text(6)), row.text(7), row.integer(8) != 0};
}

constexpr std::string_view kGrantColumns = "SELECT id, account_id, client_id, created_at, last_seen FROM assistant_grants";
assistant::Grant grant_of(const Row& row) {
  return {row.text(0), row.text(1), row.text(2), row.integer(3),
          row.null(4) ? std::nullopt : std::optional(row.integer(4))};
}

constexpr std::string_view kSecretColumns =
    "SELECT digest, kind, grant_id, client_id, expires_at, account_id, redirect_uri, challenge, spent FROM "
    "assistant_secrets";
assistant::Secret secret_of(const Row& row) {
  return {digest_of(row.blob(0)), named<SecretKind>(kKinds, row.text(1)), row.text(2), row.text(3), row.integer(4),
          row.text(5), row.text(6), row.text(7), row.integer(8) != 0};
}

// Three outcomes: a failed query passes its failure on, no match is a successful empty optional,
// and a match goes through `read`. Only the key is bound; `columns` and `where` become SQL text,
// so they must be constants, not input.
template <class Record>
Result<std::optional<Record>> one(Transaction& tx, std::string_view columns,
                                                      std::string_view where, Value key,
                                                      Record (*read)(const Row&)) {
  auto row = tx.one(std::string(columns) + " WHERE " + std::string(where) + " = ?", {std::move(key)});
  if (!row) return pass(std::move(row));
  if (!*row) return std::optional<Record>();
  return std::optional<Record>(read(**row));
}

}  // namespace

Result<void> AssistantStore::add_client(const assistant::Client& client) {
  json::Value uris = json::Value::array();
  for (const auto& uri : client.redirect_uris) uris.push_back(uri);
  return done(tx_.run(
      "INSERT INTO assistant_clients (id, name, origin, redirect_uris, created_at) VALUES (?, ?, ?, ?, ?)",
      {client.id, client.name, client.origin, uris.dump(), client.created_at}));
}

Result<std::optional<assistant::Client>> AssistantStore::client(std::string_view id) {
  return one(tx_, kClientColumns, "id", std::string(id), client_of);
}

// Sweeps first, then inserts or overwrites by code hash, so a later call with the same code can
// record a changed decision in place. With now_ at 1,000,000 the sweep deletes rows whose
// expires_at is below 913,600.
Result<void> AssistantStore::put_approval(const assistant::Approval& a) {
  if (auto swept = done(tx_.run("DELETE FROM assistant_approvals WHERE expires_at < ?", {now_ - kExpiredKeptSeconds}));
      !swept)
    return swept;
  return done(tx_.run(
      "INSERT INTO assistant_approvals (code_hash, client_id, redirect_uri, state, challenge, expires_at, decision, "
      "account_id, finished) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (code_hash) DO UPDATE SET client_id = "
      "excluded.client_id, redirect_uri = excluded.redirect_uri, state = excluded.state, challenge = "
      "excluded.challenge, expires_at = excluded.expires_at, decision = excluded.decision, account_id = "
      "excluded.account_id, finished = excluded.finished",
      {blob(a.code), a.client_id, a.redirect_uri, a.state, a.challenge, a.expires_at, name_of(kDecisions, a.decision),
       a.account_id, std::int64_t{a.finished}}));
}

Result<std::optional<assistant::Approval>> AssistantStore::approval(const Digest& code) {
  return one(tx_, kApprovalColumns, "code_hash", blob(code), approval_of);
}

Result<void> AssistantStore::add_grant(const assistant::Grant& g) {
  return done(tx_.run("INSERT INTO assistant_grants (id, account_id, client_id, created_at, last_seen) VALUES (?, ?, ?, ?, ?)",
                      {g.id, g.account_id, g.client_id, g.created_at, g.last_seen ? Value{*g.last_seen} : Value{}}));
}

Result<std::optional<assistant::Grant>> AssistantStore::grant(std::string_view id) {
  return one(tx_, kGrantColumns, "id", std::string(id), grant_of);
}

Result<std::vector<assistant::Grant>> AssistantStore::grants(std::string_view account_id) {
  auto rows = tx_.run(std::string(kGrantColumns) + " WHERE account_id = ? ORDER BY created_at, id", {std::string(account_id)});
  if (!rows) return pass(std::move(rows));
  std::vector<assistant::Grant> out;
  for (const Row& row : *rows) out.push_back(grant_of(row));
  return out;
}

// With last_seen at 100, a call at 159 changes nothing and one at 160 writes. A grant not yet seen
// has NULL there, which the comparison alone would not match, hence the separate test.
Result<void> AssistantStore::touch_grant(std::string_view id, std::int64_t now) {
  // Once a minute is close enough for "last seen" and spares a write per call.
  return done(tx_.run("UPDATE assistant_grants SET last_seen = ? WHERE id = ? AND (last_seen IS NULL OR last_seen + 60 <= ?)",
                      {now, std::string(id), now}));
}

// The secrets go too, so no code or token issued under the grant can be found by its digest
// afterwards.
Result<void> AssistantStore::remove_grant(std::string_view id) {
  if (auto gone = done(tx_.run("DELETE FROM assistant_secrets WHERE grant_id = ?", {std::string(id)})); !gone) return gone;
  return done(tx_.run("DELETE FROM assistant_grants WHERE id = ?", {std::string(id)}));
}

Result<void> AssistantStore::add_secret(const assistant::Secret& s) {
  if (auto swept = done(tx_.run("DELETE FROM assistant_secrets WHERE expires_at < ?", {now_ - kExpiredKeptSeconds}));
      !swept)
    return swept;
  return done(tx_.run(
      "INSERT INTO assistant_secrets (digest, kind, grant_id, client_id, expires_at, account_id, redirect_uri, "
      "challenge, spent) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {blob(s.digest), name_of(kKinds, s.kind), s.grant_id, s.client_id, s.expires_at, s.account_id, s.redirect_uri,
       s.challenge, std::int64_t{s.spent}}));
}

Result<std::optional<assistant::Secret>> AssistantStore::secret(const Digest& digest) {
  return one(tx_, kSecretColumns, "digest", blob(digest), secret_of);
}

// Returns the record as it stood before the marking: `spent` false tells the caller this is the
// first use, true that the secret was used before. An unknown digest gives an empty optional and
// writes nothing.
Result<std::optional<assistant::Secret>> AssistantStore::spend(const Digest& digest) {
  // Read and marked in this request's transaction, which both engines
  // serialise, so of two exchanges only one reads it unspent.
  auto before = secret(digest);
  if (!before || !*before) return before;
  if (auto marked = done(tx_.run("UPDATE assistant_secrets SET spent = 1 WHERE digest = ?", {blob(digest)})); !marked)
    return pass(std::move(marked));
  return before;
}

}  // namespace orvel::server
