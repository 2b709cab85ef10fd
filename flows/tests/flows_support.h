// Shared values and workspaces of the flows tests: fixed identities, a
// counter in place of random identifiers, and the account state as JSON.
#ifndef ORVEL_FLOWS_TESTS_FLOWS_SUPPORT_H_
#define ORVEL_FLOWS_TESTS_FLOWS_SUPPORT_H_

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "account/identity.h"
#include "account/profile.h"
#include "crdt/document.h"
#include "account/state.h"
#include "flows/account_flows.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::flows::testing {

inline constexpr std::int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z
inline const std::string kAccount = "0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01";
inline const std::string kOtherAccount = "7e2d9b40-1c3a-4f5e-9d68-0a1b2c3d4e5f";
inline const std::string kDevice = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";
inline const std::string kOtherDevice = "4d5e6f70-8a9b-4cad-9e0f-2b3c4d5e6f70";
inline const std::string kGeneration = "9f8e7d6c-5b4a-4938-8271-605f4e3d2c1b";
// Has to differ from kGeneration: the list sync tests put each of the two in the other's place to
// make an operation stale.
inline const std::string kAccess = "a0a0a0a0-0000-4000-8000-000000000000";
inline const std::string kListA = "11111111-2222-4333-8444-555555555555";
// Serves as a list id and also as the id of the connection requests built below.
inline const std::string kListB = "66666666-7777-4888-9999-aaaaaaaaaaaa";
inline const std::string kShare = "5a5a5a5a-1b1b-4c2c-8d3d-4e4e4e4e4e4e";
inline const std::string kEmail = "person@example.com";
// Capabilities: base64url of the bytes 0 to 31, and of 32 bytes of 1.
inline const std::string kToken = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
inline const std::string kCode = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE";
inline const std::string kSecret = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI";

// Each call gives the same identity apart from the environment. The fields are filled by position,
// so a change to their order in AccountIdentity has to be followed here.
inline account::AccountIdentity identity(Environment environment = Environment::production) {
  return {kAccount, kEmail, kDevice, kToken, environment, kGeneration};
}

// New identifiers 00000000-0000-4000-8000-000000000001, ...002 and so on.
inline NewId counter() {
  // Held through a shared pointer so that copies of the returned function continue one sequence.
  // Each call of counter() starts a new sequence at 1, so two counters used on the same workspace
  // hand out the same identifiers again.
  auto n = std::make_shared<unsigned>(0);
  return [n]() -> Result<std::string> {
    // The text is 36 characters and a terminator, which fits in 40. The number is hexadecimal: the
    // tenth identifier ends in 00a, not 010.
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", ++*n);
    return std::string(text);
  };
}

// Fails on each call, for the paths where a flow needs a new identifier and cannot get one. It
// takes the place of counter() wherever a NewId is expected.
inline NewId broken_random() {
  return []() -> Result<std::string> {
    return std::unexpected("The system could not create a private identity.");
  };
}

// A workspace without lists, disconnected, with a known access generation.
inline Workspace fresh(Environment environment = Environment::production) {
  Workspace w;
  w.environment = environment;
  // Set to a fixed value so that comparisons of the account state give the same result on each
  // run.
  w.account.accessGeneration = kAccess;
  return w;
}

// Holds an identity but no profile, directory or bindings. The workspace and its identity both
// take the default environment, so they agree.
inline Workspace connected() {
  Workspace w = fresh();
  w.account.identity = identity();
  return w;
}

// The caller chooses the expiry in the same seconds as kNow, so kNow + 60 is a request that is
// still open at kNow. A poll for this request has to carry kListB in its path, as the list sync
// tests do.
inline account::LegacyConnection browser_approval(std::int64_t expires) {
  return {kListB, kSecret, "https://orvel.app/account#connect=" + kCode, "<svg/>", expires};
}

// Shares its id and secret with browser_approval, so the two kinds of request differ in shape and
// not in identity.
inline account::PairingClaim pairing_claim(std::int64_t expires) { return {kListB, kSecret, expires, "A1B2C3"}; }

// Disconnected, with a connection request under way.
inline Workspace waiting(account::PendingConnection pending) {
  Workspace w = fresh();
  w.account.pending = std::move(pending);
  w.account.attempt = "b0b0b0b0-0000-4000-8000-000000000000";
  return w;
}

// The two flags are easy to swap: owned comes first, then active. Name and colour are the same for
// each list, so only the id tells two entries apart.
inline account::ProfileList profile_list(const std::string& id, bool owned, bool active) {
  return {id, "Groceries", "#0f936a", owned, active};
}

// The account id and email are those of identity(), so the profile belongs to the account that
// connected() is bound to. Without arguments it is an account that lists nothing, which is not the
// same as having no profile yet.
inline account::AccountProfile profile(std::vector<account::ProfileList> lists = {}, bool stats = true) {
  account::AccountProfile p;
  p.accountId = kAccount;
  p.email = kEmail;
  p.anonymousStats = stats;
  p.lists = std::move(lists);
  return p;
}

// The flags stand in the order owned, active, attempted. For example, binding(Membership::removed,
// false) is a removed binding to a list the account does not own, inactive and never tried. The
// membership and the active flag are separate: a binding can be Membership::active while its
// active flag is false.
inline account::ListAccount binding(account::Membership membership, bool owned = true, bool active = false,
                                    bool attempted = false, const std::string& account_id = kAccount,
                                    Environment environment = Environment::production) {
  return {account_id, environment, membership, owned, active, attempted};
}

// A directory document of kAccount flagging `ids`.
inline std::vector<std::uint8_t> directory_bytes(const std::vector<std::string>& ids, bool stats = true,
                                                 const std::string& account_id = kAccount) {
  crdt::Document doc;
  auto tx = doc.transaction();
  // The root holds the account id, the statistics choice and one "list:<id>" key set to true for
  // each list. An id given twice writes the same key again and so appears once.
  EXPECT_TRUE(tx.put(crdt::kRoot, "account", crdt::ScalarValue(account_id)));
  EXPECT_TRUE(tx.put(crdt::kRoot, "anonymousStats", crdt::ScalarValue(stats)));
  for (const auto& id : ids) EXPECT_TRUE(tx.put(crdt::kRoot, "list:" + id, crdt::ScalarValue(true)));
  // Committed before the save, so that the saved bytes carry the entries put above.
  tx.commit();
  return doc.save();
}

// The server's profile answer for `p`.
inline std::string profile_text(const account::AccountProfile& p) { return account::profile_value(p).dump(); }

// What the transcripts show of a workspace: its revision, environment,
// account state in its file form, and its list ids.
inline json::Value state_of(const Workspace& w) {
  // Starts as an array so that a workspace without lists shows an empty array. The account state
  // is parsed back from its written text so that it nests as JSON instead of appearing as one
  // quoted string.
  json::Value lists = json::Value::array();
  for (const auto& l : w.lists) lists.push_back(l.id);
  return json::Value{{"revision", w.revision},
                     {"environment", std::string(sharing::environment_name(w.environment))},
                     {"account", json::Value::parse(account::write_account_state(w.account))},
                     {"lists", std::move(lists)}};
}

}  // namespace orvel::flows::testing

#endif  // ORVEL_FLOWS_TESTS_FLOWS_SUPPORT_H_
