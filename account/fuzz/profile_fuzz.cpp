// The profile and account state readers must answer every text; what they
// accept writes back to text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "account/profile.h"
#include "account/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvel;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto profile = account::read_profile_text(text)) {
    json::Writer out;
    account::write_profile(out, *profile);
    auto again = account::read_profile_text(out.text());
    if (!again || *again != *profile) __builtin_trap();
    (void)account::validate_profile(account::AccountIdentity{}, *profile);
  }
  if (auto state = account::read_account_state(text)) {
    auto again = account::read_account_state(account::write_account_state(*state));
    if (!again || *again != *state) __builtin_trap();
    (void)state->validate(Environment::local);
  }
  return 0;
}
