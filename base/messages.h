// The sentences of the base library.
#ifndef ORVEL_BASE_MESSAGES_H_
#define ORVEL_BASE_MESSAGES_H_

#include <string_view>

namespace orvel::base::messages {

inline constexpr std::string_view kInvalidCommand = "The app sent an invalid command.";
inline constexpr std::string_view kNoIdentity = "The system could not create a private identity.";

}  // namespace orvel::base::messages

#endif  // ORVEL_BASE_MESSAGES_H_
