// Starting the program when the person logs in. Outside a sandbox the
// desktop reads an XDG autostart entry, which the program writes and
// removes itself; inside one it cannot reach that folder and asks the
// desktop's Background portal instead, which answers for the person.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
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
// The program file that /proc/self/exe names as `linked`: once the file was
// replaced (an upgrade) the kernel adds " (deleted)", and the entry must
// start the file now at that path.
std::string program_file(std::string linked);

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

// What asks the portal: request_background, or a stand-in desktop.
using Ask = std::function<State(bool autostart, std::string_view reason, int timeout_ms)>;

// Applies the person's choices where this process lives. Outside a sandbox
// `told` hears the outcome at once. Inside one the portal is asked from a
// thread of its own, so the caller never waits on the person answering the
// desktop's question, and one request at a time: a choice made meanwhile
// waits, is asked only when it differs from the one in flight, and only the
// latest choice's `told` hears an outcome.
class LoginStart {
 public:
  explicit LoginStart(Place place, Ask ask = request_background);
  void apply(bool on, std::string reason, std::function<void(Outcome)> told);

 private:
  struct Requests;
  Place place_;
  std::shared_ptr<Requests> requests_;
};

}  // namespace orvel::autostart
