// Server-sent event streams that only announce changes.
//
// A stream's body is read line by line: a line ends at a line feed or a
// carriage return, and only the lines "data: changed" and "data: ready",
// byte for byte, mean anything (both announce a change). A line may hold
// at most 4096 bytes. The stream reconnects 3 seconds after every end, for
// as long as its owner still wants it.
#ifndef ORVEL_NET_EVENT_STREAM_H_
#define ORVEL_NET_EVENT_STREAM_H_

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http.h"
#include "base/fail.h"

namespace orvel::net {

inline constexpr std::size_t kMaxEventLine = 4096;
inline constexpr std::chrono::milliseconds kReconnectDelay{3000};

struct EventScan {
  // Lines that announced a change.
  std::size_t announcements = 0;
  // A line grew past kMaxEventLine; the rest of the chunk was dropped.
  bool too_large = false;
};

// Reads `chunk` into `line`, the unfinished line carried between chunks.
EventScan scan_events(std::string& line, std::string_view chunk);

// What a stream asks of its owner.
struct EventStreamHooks {
  // Whether the owner still wants the stream; checked at every piece of
  // the body and before reconnecting. No status is recorded once false.
  std::function<bool()> active;
  // The client to connect with, or the sentence of its failed start.
  std::function<Result<const Client*>()> client;
  // The sentence for an answer whose status is outside 200 to 299.
  std::function<std::string(int status)> refused;
  // Runs before each piece of the body is looked at; a sentence ends the
  // connection.
  std::function<Result<void>()> check;
  // A change was announced.
  std::function<void()> announce;
  // A connection ended with this sentence.
  std::function<void(const std::string&)> failed;
};

// Connects again and again until `stop` is asked for or the owner no
// longer wants the stream.
void run_event_stream(const Request& request, const EventStreamHooks& hooks, std::stop_token stop,
                      std::chrono::milliseconds reconnect = kReconnectDelay);

}  // namespace orvel::net

#endif  // ORVEL_NET_EVENT_STREAM_H_
