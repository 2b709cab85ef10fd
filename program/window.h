// The running instance's windows live in a module of their own beside the
// program (orvel-window.so: the window shell, the web engine, the worker
// and speech). The program loads it only when it becomes the running
// instance, so a printed text, a hand-off, a headless entry or a file
// transfer never maps GTK, WebKitGTK or the speech engine.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "program/startup.h"
#include "base/fail.h"

namespace orvel::desktop {

// Raised whenever WindowCall or Running changes shape, so that a program
// never runs a module built from other sources.
inline constexpr int window_abi = 1;
inline constexpr const char* window_module_name = "orvel-window.so";
inline constexpr const char* window_entry_name = "orvel_window_run";

// What the program hands the module's one entry point. The module owns
// `running` from the call on.
struct WindowCall {
  int abi = window_abi;
  std::size_t running_size = sizeof(Running);
  Running* running = nullptr;
};
// Answers the instance's exit status, or -1 when `call` is not of this build.
using WindowEntry = int (*)(WindowCall* call);

// Why the windows could not run: the sentence for the person, and the
// loader's own words (empty when it gave none), which the program prints
// after it for whoever mends the install.
struct WindowFailure {
  std::string sentence;
  std::string detail;
};

// The module beside the executable the process runs (links resolved), so an
// installed program and one in a build tree each find their own; empty when
// the process cannot tell where its executable is.
std::filesystem::path window_module_path();

// Loads `module` and runs the instance through it until the handler ends
// the loop; a module that is missing, damaged or of another build is the
// failure, and `running` is then released. A path that is not absolute is
// refused, since the loader would look for a bare name along the library
// path and could load someone else's file.
std::expected<int, WindowFailure> run_window(const std::filesystem::path& module, Running&& running);

}  // namespace orvel::desktop
