// The records through which windows, web views, the worker and the shortcut
// controller reach the event loop on the main thread: the window kind, a page
// event addressed to a window, where a page request came from, and the user
// event of the loop.
#pragma once

#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "records/json.h"
#include "desktop/appearance.h"
#include "desktop/boundary.h"
#include "base/fail.h"

namespace orvel::shortcuts {
// What the shortcut controller posts; it owns the shape and the loop only
// carries it to the shell.
struct Event;
}  // namespace orvel::shortcuts

namespace orvel::desktop {

enum class Surface { main, quick_add, panel };

// "main", "quick-add", "panel".
std::string_view surface_name(Surface surface);
// Those three strings, or the one-key object form with a null value such as
// {"main": null}; anything else is refused.
Result<Surface> read_surface(const json::Value& value);

// One page event addressed to a window. Move-only: the reply channel has one
// sender.
struct Presentation {
  // Present when the sender wants the id of the page that received the event.
  std::optional<std::promise<std::string>> reply;
  json::Value detail;
  std::string_view event;  // an "orvel:" event name, static text

  // Tells the sender which page got the event and closes the channel. A
  // sender that has stopped listening is no failure.
  void delivered(const std::string& page_id);
};

struct RequestSource {
  std::string page;  // empty for a request the shell raises itself
  std::uint64_t id = 0;
  Surface surface = Surface::main;
  bool operator==(const RequestSource&) const = default;
};

struct UiEvent {
  struct Request {
    RequestSource source;
    json::Value command;  // always an object
  };
  struct Reply {
    RequestSource source;
    Result<json::Value> result;
  };
  struct Dispatch {
    std::optional<Surface> target;  // none: every window
    std::string_view name;
    json::Value detail;
  };
  struct Present {
    Surface surface;
    Presentation presentation;
  };
  struct Activation {
    boundary::Activation activation;
  };
  struct OpenExternal {
    std::string url;  // exactly as the link was given
  };
  struct PageLoading {
    Surface surface;
  };
  struct RestartRequested {};
  // `orvel-desktop --quit` reached the running instance.
  struct QuitRequested {};
  struct QuitRefused {
    std::string message;
  };
  struct FocusChanged {};
  struct Shortcut {
    std::shared_ptr<shortcuts::Event> event;
  };
  struct WorkerFailed {
    std::string message;
  };
  struct WorkerExited {};
  // The person's appearance choice, after the worker read or saved it.
  struct AppearanceChosen {
    AppearanceChoice choice;
  };
  // The desktop settings as the worker last read or saved them, for the
  // shell's close rule (background.h).
  struct Background {
    bool reminders_on = false;
    bool keep_running = false;
  };

  using Value = std::variant<Request, Reply, Dispatch, Present, Activation, OpenExternal, PageLoading,
                             RestartRequested, QuitRequested, QuitRefused, FocusChanged, Shortcut, WorkerFailed, WorkerExited,
                             AppearanceChosen, Background>;
  Value value;
};

}  // namespace orvel::desktop
