// The account API and the website behind one handler: it reads a request,
// runs it as one storage transaction and answers. Nothing is stored when the
// answer is a refusal. Live-update keys whose streams must wake are handed
// to `publish` after the transaction committed.
#ifndef ORVEL_SERVER_SERVICE_H_
#define ORVEL_SERVER_SERVICE_H_

#include <functional>
#include <memory>
#include <string>

#include "server/http.h"
#include "server/storage.h"

namespace orvel::server {

struct ServiceOptions {
  // Where devices and browsers reach this server: links are made on it.
  std::string origin;
  bool sign_up = true;
  // Signed releases for "/downloads/"; none when empty.
  std::string downloads;
  // The "/test/" control surface and its failure modes.
  bool test_control = false;
};

class Service final : public http::Handler {
 public:
  using Publish = std::function<void(const std::string& key)>;
  Service(Storage& storage, ServiceOptions options, Publish publish);
  ~Service() override;

  std::size_t body_limit(std::string_view method, std::string_view path) const override;
  http::Response too_large(std::string_view path) const override;
  http::Answer handle(const http::Request& request) override;

  // Stream keys.
  static std::string account_key(std::string_view account_id);
  static std::string list_key(std::string_view list_id);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orvel::server

#endif  // ORVEL_SERVER_SERVICE_H_
