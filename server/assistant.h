// Assistant programs on the server: the protocol endpoint "/mcp", client
// registration, the token exchange and the metadata documents, over the
// assistant library with its store in the request's transaction. The
// person's side (the approval on a device, the website's sign-in and finish,
// the integrations list) is in the account API and the website.
#ifndef ORVEL_SERVER_ASSISTANT_H_
#define ORVEL_SERVER_ASSISTANT_H_

#include <string_view>

#include "assistant/oauth.h"
#include "assistant/session.h"
#include "server/api.h"

namespace orvel::server {

assistant::oauth::Endpoints assistant_endpoints(const ServiceOptions& options);

// Whether `assistant_answer` serves the path.
bool assistant_path(std::string_view path);
http::Answer assistant_answer(api::Call& call, assistant::Sessions& sessions);

}  // namespace orvel::server

#endif  // ORVEL_SERVER_ASSISTANT_H_
