// The program's start-up: the command line, the workspace path, the
// interface language and the single-instance claim, ending in one of four
// roads: a printed text, a hand-off to the running instance, a task saved
// or a file exported or imported without a window, or the running instance.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "records/json.h"
#include "desktop/boundary.h"
#include "desktop/instance.h"
#include "base/fail.h"

namespace orvel::desktop {

inline constexpr std::string_view product = "Orvel";
inline constexpr std::string_view version_text = "Orvel 0.2.1";
inline constexpr std::string_view usage_line =
    "orvel-desktop [--add TEXT | --quick-add | --url URL | --export FILE | --import FILE | --background | --quit]";

struct PrintHelp {};
struct PrintVersion {};
// Lists taken out to a file, or a file's tasks brought in, without a window.
struct FileTransfer {
  enum class Direction { out, in };
  Direction direction = Direction::out;
  std::filesystem::path file;

  bool operator==(const FileTransfer&) const = default;
};
// The worker and its reminders without a window, as the desktop starts the
// program at login; nothing when the program already runs.
struct Background {};
// The form of a command line: a text to print, a file to export or import,
// a start without a window, or the activation it asks for (`--quit` is one,
// and does nothing when no instance runs).
using Invocation = std::variant<PrintHelp, PrintVersion, FileTransfer, Background, boundary::Activation>;

// Reads the arguments after the program name. The first argument that is
// not UTF-8 is refused before anything else, `--help` included.
Result<Invocation> read_arguments(std::span<const std::string> args);

// What the running instance owns from start-up on.
struct Running {
  std::filesystem::path workspace;
  instance::LockFile lock;
  bool show_main;  // started without arguments
};

// The parts of the program that start-up hands over to. Either may be empty
// while that part does not exist in this build.
struct Roads {
  // Runs workspace requests through the client runtime on this thread, in
  // order and in one transaction: all of them are kept or, when one fails,
  // none; answers each one's answer.
  std::function<Result<std::vector<json::Value>>(const std::filesystem::path&, std::span<const json::Value>)> execute;
  // Exports to or imports from a file on this thread, without a window;
  // answers what to print.
  std::function<Result<std::string>(const std::filesystem::path&, const FileTransfer&)> transfer;
  // Creates the event loop, worker and windows and runs until told to exit;
  // answers the exit status.
  std::function<int(Running&&)> run;
};

// Runs start-up with the process's arguments (without the program name) and
// answers the exit status. Help and version go to `out`; every failure goes
// to `err` as "Orvel: " and its sentence.
int start(std::span<const std::string> args, const Roads& roads, std::ostream& out, std::ostream& err);

}  // namespace orvel::desktop
