// The account website: the pages a person reaches from the app's links.
#ifndef ORVEL_SERVER_WEBSITE_H_
#define ORVEL_SERVER_WEBSITE_H_

#include "server/api.h"
#include "server/service.h"

namespace orvel::server {

class Website {
 public:
  explicit Website(const ServiceOptions& options) : options_(options) {}
  http::Answer handle(api::Call& call);

 private:
  const ServiceOptions& options_;
};

}  // namespace orvel::server

#endif  // ORVEL_SERVER_WEBSITE_H_
