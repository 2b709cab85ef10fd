// The event-stream line reader on hostile bytes: however the body is cut
// into chunks, it finds the same announcements and never holds more than
// one line's worth of bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/event_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the body is cut.
  std::size_t step = data[0] % 17 + 1;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string whole_line;
  orvel::net::EventScan whole = orvel::net::scan_events(whole_line, body);

  std::string line;
  std::size_t announcements = 0;
  bool too_large = false;
  for (std::size_t at = 0; at < body.size() && !too_large; at += step) {
    auto scan = orvel::net::scan_events(line, body.substr(at, step));
    announcements += scan.announcements;
    too_large = scan.too_large;
    if (line.size() > orvel::net::kMaxEventLine) std::abort();
  }
  if (too_large != whole.too_large || announcements != whole.announcements) std::abort();
  if (!too_large && line != whole_line) std::abort();
  return 0;
}
