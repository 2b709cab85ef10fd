// Sentences of the network layer, shown to the person as they are.
#ifndef ORVEL_NET_MESSAGES_H_
#define ORVEL_NET_MESSAGES_H_

#include <string_view>

namespace orvel::net::msg {

// Each view refers to a string literal, so it stays valid for the whole run of the program.
inline constexpr std::string_view kExecutorFailed = "The background runtime could not start.";
inline constexpr std::string_view kClientFailed = "The secure network client could not start.";
// Used both for a declared length above the limit and for a body that outgrows it.
inline constexpr std::string_view kResponseTooLarge = "The server response is too large.";
inline constexpr std::string_view kResponseInterrupted = "The network response was interrupted.";
inline constexpr std::string_view kStreamNotConnected = "Live updates could not connect.";
inline constexpr std::string_view kStreamInterrupted = "Live updates were interrupted.";
// Reported when one line outgrows kMaxEventLine.
inline constexpr std::string_view kEventTooLarge = "The live-update event is too large.";

}  // namespace orvel::net::msg

#endif  // ORVEL_NET_MESSAGES_H_
