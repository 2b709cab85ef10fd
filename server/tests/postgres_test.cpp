// Two server processes on one PostgreSQL database: a device on each, and a
// change made through one reaches the live stream held by the other.
#include <gtest/gtest.h>

#include "server/tests/client.h"

namespace orvel::loopback {
namespace {

TEST(TwoProcesses, AChangeOnOneReachesTheStreamOfTheOther) {
  if (!std::getenv("ORVEL_TEST_POSTGRES")) GTEST_SKIP() << "runs with the tests' PostgreSQL";
  Loopback first;
  Loopback second({"--database", first.database()}, "8791");
  auto http = std::move(*net::Client::make({}));
  std::string token = connect(first, *http, "A");
  std::string other = "http://127.0.0.1:8791";
  auto opened = http->open({"GET", other + "/api/account/events",
                            {"Authorization: Bearer " + token, "Accept: text/event-stream"}, {}, 0ms});
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->status(), 200) << "the second process knows the device of the first";
  StreamReader stream(*opened);
  auto read_until = [&](std::string_view text) { return stream.until(text); };
  ASSERT_TRUE(read_until("data: ready\n"));
  ASSERT_EQ(send(*http, json_post("/api/account/preferences", {{"anonymousStats", true}}, token)).status, 200);
  EXPECT_TRUE(read_until("data: changed\n"));
  auto profile = json::parse(*send(*http, {"GET", other + "/api/account", {"Authorization: Bearer " + token}, {}, 5s}).body);
  EXPECT_EQ((*profile)["anonymousStats"], true) << "and reads what the first stored";
}

}  // namespace
}  // namespace orvel::loopback
