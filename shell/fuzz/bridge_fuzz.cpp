// Feeds arbitrary bytes to the bridge intake as a message body, and splits
// them into an address and a request line for the asset server: both must
// answer without crashing, and what they accept must hold their promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/assets.h"
#include "desktop/bridge.h"
#include "shell/windowing.h"

namespace {
const std::string token(64, 'f');
constexpr unsigned char bytes[] = "x";
const orvel::assets::Asset sample[] = {{"/index.html", {bytes, 1}}, {"/ui.js", {bytes, 1}}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto r = orvel::boundary::check_message(orvel::boundary::app_document_address, text, token)) {
    if (r->token != token || r->id == 0 || r->id > orvel::boundary::max_request_id ||
        !r->command.is_object() || r->page.size() != 32)
      __builtin_trap();
    (void)orvel::boundary::reply_script(r->page, r->id, r->command);
    if (auto anchor = r->command.find("anchor"); anchor != r->command.end())
      (void)orvel::windowing::clip_anchor(*anchor, 800, 600);
  }

  auto nl = text.find('\n');
  std::string_view address = text.substr(0, nl);
  (void)orvel::boundary::app_document(address);
  auto response = orvel::assets::serve("GET", address, sample);
  if (response.status != 200 && response.status != 404) __builtin_trap();
  if (auto path = orvel::assets::request_path(address))
    if (path->find_first_of("%\\?#") != std::string::npos) __builtin_trap();
  return 0;
}
