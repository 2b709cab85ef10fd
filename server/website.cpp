#include "server/website.h"

namespace orvel::server {

http::Answer Website::handle(api::Call&) { return api::refusal(404); }

}  // namespace orvel::server
