// The records through which windows, web views, the worker and the
// shortcut controller talk to the event loop on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"

namespace orvel {

enum class Surface { main, quick_add, panel };

// "main", "quick-add", "panel".
std::string_view surface_name(Surface surface);
// The three strings, or the one-key object form with a null value.
std::optional<Surface> read_surface(const json::Value& value);

// A page event addressed to a window; `reply`, when present, learns the
// page id that received it.
struct Presentation {
  std::shared_ptr<std::promise<std::string>> reply;
  json::Value detail = json::Value::object();
  std::string_view event;
};

struct RequestSource {
  std::string page;  // empty for a request the shell raises itself
  std::uint64_t id = 0;
  Surface surface = Surface::main;
};

namespace ui {

struct Request { RequestSource source; json::Value command; };
struct Reply { RequestSource source; std::expected<json::Value, std::string> result; };
struct Dispatch { std::optional<Surface> target; std::string_view name; json::Value detail; };
struct Present { Surface surface; Presentation presentation; };
// An activation record as the activation queue writes it ({"kind": ...}).
struct Activation { json::Value activation; };
struct OpenExternal { std::string url; };
struct PageLoading { Surface surface; };
struct RestartRequested {};
struct QuitRefused { std::string message; };
struct FocusChanged {};
struct HotKeyPressed { std::uint32_t id = 0; };
struct PortalPrepared { json::Value result; };
struct PortalActivated { std::uint64_t generation = 0; std::optional<std::string> activation_token; };
struct PortalStopped { std::uint64_t generation = 0; std::string message; };
struct PortalChanged { std::uint64_t generation = 0; std::string trigger; };
struct WorkerFailed { std::string message; };
struct WorkerExited {};

}  // namespace ui

using UiEvent = std::variant<ui::Request, ui::Reply, ui::Dispatch, ui::Present, ui::Activation,
                             ui::OpenExternal, ui::PageLoading, ui::RestartRequested,
                             ui::QuitRefused, ui::FocusChanged, ui::HotKeyPressed,
                             ui::PortalPrepared, ui::PortalActivated, ui::PortalStopped,
                             ui::PortalChanged, ui::WorkerFailed, ui::WorkerExited>;

}  // namespace orvel
