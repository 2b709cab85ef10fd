/*
 * Converts surfaces to and from their names and hands a page id to whoever waits on a
 * presentation. Reading and writing share one name table, so both directions agree.
 */
#include "desktop/events.h"
#include "base/fail.h"

#include <array>

namespace orvel::desktop {
namespace {

// Positions are the Surface values, cast both ways; reordering one side alone would swap surfaces.
constexpr std::array<std::string_view, 3> surface_names = {"main", "quick-add", "panel"};
constexpr std::string_view surface_expected = "variant identifier";

std::optional<Surface> surface_named(std::string_view name) {
  for (std::size_t i = 0; i < surface_names.size(); ++i)
    if (surface_names[i] == name) return static_cast<Surface>(i);
  return std::nullopt;
}

std::string unknown_variant(std::string_view name) {
  std::string out = "unknown variant `";
  out += name;
  out += "`, expected ";
  out += json::expected_names(surface_names);
  return out;
}

}  // namespace

std::string_view surface_name(Surface surface) { return surface_names[static_cast<std::size_t>(surface)]; }

// Accepts "panel" as well as {"panel": null}; any other shape is a type error.
Result<Surface> read_surface(const json::Value& value) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = value.get_ptr<const std::string*>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = &value.begin().key();
  } else {
    return std::unexpected(json::invalid_type(value, surface_expected));
  }
  if (auto surface = surface_named(*name)) return *surface;
  return std::unexpected(unknown_variant(*name));
}

// Clearing the reply makes a second call return early, so the promise is fulfilled only once.
void Presentation::delivered(const std::string& page_id) {
  if (!reply) return;
  reply->set_value(page_id);
  reply.reset();
}

}  // namespace orvel::desktop
