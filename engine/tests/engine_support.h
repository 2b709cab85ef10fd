// A fresh workspace and a request runner that checks the all-or-nothing
// rule on every failure: the saved bytes must not move.
#ifndef ORVEL_ENGINE_TESTS_ENGINE_SUPPORT_H_
#define ORVEL_ENGINE_TESTS_ENGINE_SUPPORT_H_

#include <string>

#include <gtest/gtest.h>

#include "account/identity.h"
#include "tasks/task_ops.h"
#include "engine/engine.h"
#include "engine/request.h"
#include "base/fail.h"

namespace orvel::workspace::testing_support {

inline constexpr std::int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

// A draft as the page's composer holds it; every other field at its default.
inline SharedDraft shared_draft(std::string id, std::string list_id, std::string title, std::string due) {
  SharedDraft d;
  d.id = std::move(id);
  d.listId = std::move(list_id);
  d.title = std::move(title);
  d.due = std::move(due);
  return d;
}

class EngineTest : public ::testing::Test {
 protected:
  Workspace w = [] {
    auto made = Workspace::with_initial_list("Europe/London", "Tasks");
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }();

  Result<json::Value> run(const std::string& request, std::int64_t now = kNow) {
    auto before = w.save();
    auto answer = execute(w, request, now);
    if (!answer) {
      auto after = w.save();
      EXPECT_EQ(before, after) << "a failed request changed the workspace: " << request;
    }
    return answer;
  }
  // The request must succeed.
  json::Value ok(const std::string& request, std::int64_t now = kNow) {
    auto answer = run(request, now);
    EXPECT_TRUE(answer) << request << ": " << answer.error();
    return answer ? *answer : json::Value();
  }
  // The request must fail; answers the sentence.
  std::string fails(const std::string& request, std::int64_t now = kNow) {
    auto answer = run(request, now);
    EXPECT_FALSE(answer) << request;
    return answer ? std::string() : answer.error();
  }

  std::string add_task(List& list, std::string title, Repeat repeat = Repeat::none) {
    Draft d{.title = std::move(title), .description = "", .due_at = kNow + 86400, .timezone = "Europe/London",
            .repeat = repeat, .alarm = AlarmMode::on};
    auto made = document::apply(*list.document().value(), document::op::Create{d}, kNow);
    EXPECT_TRUE(made && *made) << (made ? "" : made.error());
    return made && *made ? (*made)->id : std::string();
  }

  // Binds the device to an account.
  void connect() {
    account::AccountIdentity identity;
    identity.accountId = "0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01";
    identity.email = "person@example.com";
    identity.deviceId = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";
    w.account.identity = std::move(identity);
  }

  std::string create_list(const std::string& name) {
    ok(R"({"op":"create_list","name":")" + name + R"(","colour":"#123456"})");
    return w.lists.front().id;
  }
};

}  // namespace orvel::workspace::testing_support

#endif  // ORVEL_ENGINE_TESTS_ENGINE_SUPPORT_H_
