// The account website: the pages a person reaches from the app's links.
#ifndef ORVEL_SERVER_WEBSITE_H_
#define ORVEL_SERVER_WEBSITE_H_

#include <functional>
#include <optional>
#include <string>

#include "server/api.h"
#include "server/service.h"

namespace orvel::server {

class Website {
 public:
  explicit Website(const ServiceOptions& options) : options_(options) {}

  // The password work of a sign-in or sign-up form. Argon2id takes tens of
  // milliseconds, so it runs before the request's transaction, never while
  // it holds the write lock; `read` runs a step in a short transaction of its
  // own that stores nothing, false when the database failed it. None when
  // the database could not be read: the request is not answered as if the
  // password were wrong.
  struct Passwords {
    std::string new_hash;      // the sign-up password, hashed
    std::string matched_hash;  // the stored hash the sign-in password matched
  };
  using Read = std::function<bool(const std::function<void(api::Call&)>&)>;
  std::optional<Passwords> prepare(const http::Request& request, const Read& read) const;

  http::Answer handle(api::Call& call, const Passwords& passwords);

 private:
  const ServiceOptions& options_;
};

}  // namespace orvel::server

#endif  // ORVEL_SERVER_WEBSITE_H_
