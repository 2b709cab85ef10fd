// Feeds arbitrary bytes to the link readers: the deep-link grammar and the
// rule for outside links must answer, never crash; what they accept must
// hold up to their own checks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/boundary.h"
#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view link(reinterpret_cast<const char*>(data), size);
  if (auto activation = orvel::boundary::deep_link(link)) {
    if (!activation->validate()) __builtin_trap();
    // What is queued reads back as the same activation.
    auto value = orvel::json::parse(activation->to_json());
    if (!value) __builtin_trap();
    auto back = orvel::boundary::read_activation(*value);
    if (!back || !(*back == *activation)) __builtin_trap();
  }
  if (auto url = orvel::boundary::external_url(link)) {
    if (url->has_credentials() || !url->host) __builtin_trap();
  }
  // A parsed URL written back parses to the same text.
  if (auto url = orvel::url::parse(link)) {
    auto again = orvel::url::parse(url->href());
    if (!again || again->href() != url->href()) __builtin_trap();
  }
  return 0;
}
