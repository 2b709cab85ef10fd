// Starting the program when the person logs in. Outside a sandbox the
// desktop reads an XDG autostart entry, which the program writes and
// removes itself; inside one it cannot reach that folder and asks the
// desktop's Background portal instead, which answers for the person.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include "base/fail.h"

namespace orvel::autostart {

// What the desktop made of the last request.
enum class State { allowed, refused, unavailable };
// "allowed", "refused", "unavailable".
std::string_view state_name(State state);

struct Outcome {
  State state = State::unavailable;
  std::optional<std::string> failure;  // a sentence for the person
};

// Where this process looks.
struct Place {
  std::filesystem::path sandbox_marker;  // present inside a sandbox
  std::filesystem::path config_home;     // the autostart folder lies inside
  std::string executable;                // what the entry starts
};

// The process's own: "/.flatpak-info" (or the file `ORVEL_SANDBOX_INFO`
// names, so a check can stand in for a sandbox), `XDG_CONFIG_HOME` or
// ~/.config, and this executable.
Place current_place();

bool sandboxed(const Place& place);
// config_home/autostart/io.orvel.desktop.
std::filesystem::path entry_path(const Place& place);
// The entry's text: the executable, quoted as desktop entries quote
// arguments, started with --background.
std::string entry_text(std::string_view executable);

// Writes the entry (private write, 0600) or removes it; a missing entry
// counts as removed.
Result<void> write_entry(const Place& place);
Result<void> remove_entry(const Place& place);

// The command line the portal is asked to start at login.
inline constexpr std::string_view portal_command[] = {"orvel-desktop", "--background"};

// Asks the Background portal on the session bus to start the program at
// login, or to stop doing so; blocks until it answers or `timeout_ms`.
State request_background(bool autostart, std::string_view reason, int timeout_ms);

// Applies the choice where this process lives. `told` hears the outcome:
// at once outside a sandbox, from a thread of its own inside one (so the
// caller never waits on the person answering the desktop's question).
void apply(const Place& place, bool on, std::string reason, std::function<void(Outcome)> told);

}  // namespace orvel::autostart
