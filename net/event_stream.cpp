/*
 * Keeps a server-sent event stream connected and turns its marker lines into calls on the owner's
 * hooks. run_event_stream loops over connect_once, which opens one connection and feeds each piece
 * of the body to scan_events; how that connection ended decides whether to report, reconnect or
 * stop.
 */
#include "net/event_stream.h"

#include <optional>

#include "net/executor.h"
#include "net/messages.h"

namespace orvel::net {

EventScan scan_events(std::string& line, std::string_view chunk) {
  EventScan scan;
  for (char byte : chunk) {
    if (byte == '\n' || byte == '\r') {
      // A "\r\n" pair ends the line twice; the second time it is empty and matches nothing.
      if (line == "data: changed" || line == "data: ready") ++scan.announcements;
      line.clear();
      continue;
    }
    // Tested before the byte is added: a line of exactly 4096 bytes passes, and the next byte that
    // does not end it fails.
    if (line.size() >= kMaxEventLine) {
      scan.too_large = true;
      return scan;
    }
    line.push_back(byte);
  }
  return scan;
}

namespace {

enum class End { failed, clean, unwanted };

struct Outcome {
  End end;
  std::string sentence;
};

Outcome fail_with(std::string_view sentence) { return {End::failed, std::string(sentence)}; }

Outcome connect_once(const Request& request, const EventStreamHooks& hooks, std::stop_token stop) {
  auto client = hooks.client();
  if (!client) return fail_with(client.error());
  auto exchange = (*client)->open(request);
  if (!exchange) return fail_with(msg::kStreamNotConnected);
  auto status = exchange->status(stop);
  if (!status) {
    if (status.error() == Failure::stopped) return {End::unwanted, {}};
    return fail_with(msg::kStreamNotConnected);
  }
  if (*status < 200 || *status > 299) return fail_with(hooks.refused(*status));
  std::string line;
  while (true) {
    auto piece = exchange->next(stop);
    if (!piece && piece.error() == Failure::stopped) return {End::unwanted, {}};
    if (piece && !*piece) return {End::clean, {}};
    // Asked before an interruption is reported, so a stream its owner has dropped ends without a
    // failure.
    if (!hooks.active()) return {End::unwanted, {}};
    if (auto ok = hooks.check(); !ok) return fail_with(ok.error());
    if (!piece) return fail_with(msg::kStreamInterrupted);
    EventScan scan = scan_events(line, **piece);
    // Changes found ahead of an oversized line are still announced before the connection fails.
    for (std::size_t i = 0; i < scan.announcements; ++i) hooks.announce();
    if (scan.too_large) return fail_with(msg::kEventTooLarge);
  }
}

}  // namespace

void run_event_stream(const Request& request, const EventStreamHooks& hooks, std::stop_token stop,
                      std::chrono::milliseconds reconnect) {
  while (!stop.stop_requested()) {
    Outcome outcome = connect_once(request, hooks, stop);
    if (outcome.end == End::unwanted || stop.stop_requested()) return;
    if (outcome.end == End::failed) hooks.failed(outcome.sentence);
    if (!hooks.active() || !sleep_for(stop, reconnect)) return;
  }
}

}  // namespace orvel::net
