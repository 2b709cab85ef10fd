// The website's handler in this process, on a real SQLite database whose
// transactions a test can make fail: what a person sees when the database
// does not answer.
#include <gtest/gtest.h>

#include "base/fail.h"
#include "server/service.h"
#include "server/storage.h"
#include "server/tests/loopback.h"

namespace orvel::loopback {
namespace {

// The real storage, with a number of transactions to fail before they run,
// as a locked or failing disk fails them.
class FailingStorage final : public server::Storage {
 public:
  explicit FailingStorage(server::Storage& real) : real_(real) {}
  int failing = 0;

  Result<void> transact(const Step& step) override {
    if (failing > 0) {
      --failing;
      return fail("database is locked");
    }
    return real_.transact(step);
  }
  Result<void> backup(const std::string& path) override { return real_.backup(path); }
  bool announce(const std::string& key) override { return real_.announce(key); }

 private:
  server::Storage& real_;
};

// A form token of the browser: any 43 characters the cookie and the form repeat.
const std::string kCsrf(43, 'c');

server::http::Response post(server::Service& service, const std::string& path, const std::string& body) {
  server::http::Request request{"POST", path,
                                {{"Cookie", "orvel_csrf=" + kCsrf},
                                 {"Content-Type", "application/x-www-form-urlencoded"}},
                                body + "&csrf=" + kCsrf, "127.0.0.1"};
  return std::get<server::http::Response>(service.handle(request));
}

std::int64_t sign_in_attempts(server::Storage& storage) {
  std::int64_t count = -1;
  EXPECT_TRUE(storage.transact([&](server::Transaction& tx) -> Result<void> {
    auto row = tx.one("SELECT COUNT(*) FROM sign_in_attempts");
    if (!row) return pass(row);
    count = (*row)->integer(0);
    return {};
  }));
  return count;
}

TEST(WebsiteStorage, ASignInWhoseReadFailsIsAnInternalErrorAndCountsNoAttempt) {
  TemporaryFolder folder("website-read");
  auto real = server::open_sqlite(folder.string());
  ASSERT_TRUE(real) << real.error();
  FailingStorage storage(**real);
  server::ServiceOptions options;
  options.origin = kOrigin;
  server::Service service(storage, options, [](const std::string&) {});
  const std::string form = "email=a%40example.com&password=long+enough+password";
  ASSERT_EQ(post(service, "/sign-up", form).status, 303);

  // The password check's own read fails; the request's transaction would not.
  storage.failing = 1;
  auto failed = post(service, "/sign-in", form);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body.find("The email address or password is wrong."), std::string::npos);
  EXPECT_EQ(sign_in_attempts(**real), 0) << "no attempt is held against the person";
  EXPECT_EQ(post(service, "/sign-in", form).status, 303) << "the same form signs in once the database answers";
}

}  // namespace
}  // namespace orvel::loopback
