// The test-only control surface under "/test/": it stands in for the
// website and for an assistant, shows the requests received, and makes
// chosen requests fail. Built into every binary but refused by a release
// build's command line, so a deployed server never offers it.
//
//   POST /test/approve {"email"?}       the person signed in as "email" (default
//                                       person@example.com, made on first use)
//                                       approves every waiting browser connection
//   POST /test/accept {"url", "email"}  that person accepts a list invitation link
//   POST /test/assistant {"clientName"?, "redirectOrigin"?, "seconds"?}
//                                       an assistant asks to connect; answers {"code"}
//   POST /test/assistant/grant {"code"} once the app approved it, the browser
//                                       goes back and the assistant takes its
//                                       tokens; answers them
//   POST /test/fail {"path", "suffix"?, "method"?, "mode", "status"?, "reply"?, "ms"?, "bytes"?, "times"?}
//        mode: "status", "stall", "cut", "oversize", "redirect" or "trickle"; matches
//        requests whose path begins with "path" and ends with "suffix"
//   POST /test/clear                    drops every failure rule
//   GET  /test/log                      every other request so far: method, path, headers
//                                       and a JSON body as text (other bodies by size)
//   GET  /test/lists                    the ids of every list not deleted
//   GET  /test/feedback                 the feedback reports received
#ifndef ORVEL_SERVER_TEST_CONTROL_H_
#define ORVEL_SERVER_TEST_CONTROL_H_

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"
#include "server/api.h"
#include "server/http.h"

namespace orvel::server {

class TestControl {
 public:
  explicit TestControl(std::string origin) : origin_(std::move(origin)) {}

  // Answers the control requests that need no storage; none for the others.
  std::optional<http::Answer> local(const http::Request& request);
  // Those that read or change the accounts, in their transaction.
  http::Answer stored(api::Call& call);

  void log(const http::Request& request);
  // The fault for this request, when a rule matches: the answer to give
  // instead, or, for "trickle", a fault to wrap the real answer in.
  std::optional<http::Answer> fault(const http::Request& request, bool& trickle, std::chrono::milliseconds& pause);

 private:
  std::string origin_;
  std::mutex mutex_;
  json::Value log_ = json::Value::array();
  std::vector<json::Value> rules_;
};

}  // namespace orvel::server

#endif  // ORVEL_SERVER_TEST_CONTROL_H_
