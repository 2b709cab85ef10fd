/*
 * Carries out one operator command against the database and returns an exit status. The arguments
 * are checked before the storage is opened, and a password is read and hashed before the
 * transaction starts, so a slow typist holds no transaction open. Backup works on the storage
 * directly; the other commands share one transaction, reusing the request handlers' Call and
 * account_for. Complaints go to standard error and results to standard output.
 */
#include "server/admin.h"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "server/api.h"
#include "server/limits.h"
#include "server/messages.h"
#include "server/secrets.h"
#include "server/storage.h"
#include "base/fail.h"

namespace orvel::server {
namespace {

// The view need not end in a zero byte, so its length is passed along.
void say(std::string_view text) { std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data()); }

// A line of standard input, not echoed on a terminal.
std::string read_password() {
  std::fprintf(stderr, "%s", std::string(msg::kPasswordPrompt).c_str());
  termios before{};
  // With piped input there are no terminal settings to change, and the line is read as it comes.
  bool terminal = ::isatty(0) && ::tcgetattr(0, &before) == 0;
  if (terminal) {
    termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(0, TCSANOW, &quiet);
  }
  std::string password;
  std::getline(std::cin, password);
  if (terminal) {
    ::tcsetattr(0, TCSANOW, &before);
    // The Enter that ended the password was not echoed, so the line is ended here.
    std::fprintf(stderr, "\n");
  }
  return password;
}

// A new password, hashed; "" after saying why not.
std::string new_password_hash() {
  std::string password = read_password();
  // Counts bytes, not characters: in UTF-8 an é counts as two.
  if (password.size() < kMinPasswordBytes) {
    say(msg::kPasswordShort);
    return {};
  }
  std::string hash = hash_password(password);
  sodium_memzero(password.data(), password.size());
  if (hash.empty()) say(msg::kPasswordHashFailed);
  return hash;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int run_admin(const std::string& data, const std::string& database, const std::vector<std::string>& args) {
  auto usage = [] {
    std::fprintf(stderr, "%s", std::string(msg::kUsage).c_str());
    return 2;
  };
  if (args.empty()) return usage();
  const std::string& command = args[0];
  bool takes_argument = command != "list";
  // list stands alone, the others take one word: "list x" and a bare "add" both end in usage.
  if (args.size() != (takes_argument ? 2u : 1u)) return usage();
  if (command != "add" && command != "list" && command != "disable" && command != "reset" && command != "backup")
    return usage();
  auto storage = open_storage(data, database);
  if (!storage) {
    say(storage.error());
    return 1;
  }
  if (command == "backup") {
    if (auto done = (*storage)->backup(args[1]); !done) {
      say(done.error());
      return 1;
    }
    std::printf("%s%s\n", std::string(msg::kBackupWritten).c_str(), args[1].c_str());
    return 0;
  }
  std::string hash;
  if (command == "add" || command == "reset") {
    hash = new_password_hash();
    if (hash.empty()) return 1;
  }
  // A refusal such as an unknown account sets status and returns success from the transaction,
  // having written nothing. An error result is kept for storage failures.
  int status = 0;
  http::Request none;
  ServiceOptions options;
  auto done = (*storage)->transact([&](Transaction& tx) -> Result<void> {
    // No request is being served; the empty one only satisfies Call.
    api::Call call{none, options, api::Db(tx), unix_now()};
    try {
      if (command == "list") {
        for (const Row& row : call.db.rows(
                 "SELECT a.email, a.disabled, (SELECT COUNT(*) FROM devices d WHERE d.account_id = a.id), "
                 "(SELECT COUNT(*) FROM lists l WHERE l.owner_id = a.id AND l.deleted = 0) FROM accounts a ORDER BY a.email"))
          std::printf("%s\t%s\t%lld devices\t%lld lists\n", row.text(0).c_str(), row.integer(1) ? "disabled" : "active",
                      static_cast<long long>(row.integer(2)), static_cast<long long>(row.integer(3)));
        return {};
      }
      const std::string& email = args[1];
      auto account = call.db.row("SELECT id FROM accounts WHERE email = ?", {email});
      if (command == "add") {
        if (account) {
          say(msg::kAccountExists);
          status = 1;
          return {};
        }
        api::account_for(call, email, hash);
        std::printf("%s%s\n", std::string(msg::kAccountAdded).c_str(), email.c_str());
        return {};
      }
      if (!account) {
        say(msg::kNoSuchAccount);
        status = 1;
        return {};
      }
      std::string id = account->text(0);
      // Both disable and reset end the account's sessions.
      call.db.rows("DELETE FROM sessions WHERE account_id = ?", {id});
      if (command == "disable") {
        // Its devices' tokens stop working with the account.
        call.db.rows("UPDATE accounts SET disabled = 1 WHERE id = ?", {id});
        // Must come before the devices go, since the subquery finds the revocations through them.
        call.db.rows("DELETE FROM share_revocations WHERE device_id IN (SELECT id FROM devices WHERE account_id = ?)", {id});
        call.db.rows("DELETE FROM devices WHERE account_id = ?", {id});
        std::printf("%s%s\n", std::string(msg::kAccountDisabled).c_str(), email.c_str());
      } else {
        // Reset also enables a disabled account again, but the devices that disable deleted stay
        // gone.
        call.db.rows("UPDATE accounts SET password_hash = ?, disabled = 0 WHERE id = ?", {hash, id});
        std::printf("%s%s\n", std::string(msg::kAccountReset).c_str(), email.c_str());
      }
      return {};
    } catch (const api::StorageFault& fault) {
      // The fault becomes the transaction's error result, which ends in status 1.
      return std::unexpected(fault.sentence);
    }
  });
  if (!done) {
    say(done.error());
    return 1;
  }
  return status;
}

}  // namespace orvel::server
