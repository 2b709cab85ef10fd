/*
 * Converts surfaces to their written names and back, reading by comparison with the very names it
 * writes.
 */
#include "desktop/ui_event.h"

namespace orvel {

std::string_view surface_name(Surface surface) {
  switch (surface) {
    case Surface::main: return "main";
    case Surface::quick_add: return "quick-add";
    case Surface::panel: return "panel";
  }
  return "main";
}

std::optional<Surface> read_surface(const json::Value& value) {
  std::string name;
  if (value.is_string())
    name = value.get<std::string>();
  else if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    name = value.begin().key();
  else
    return std::nullopt;
  // A new surface must be listed here as well as in surface_name, or its name will not be
  // recognised.
  for (Surface s : {Surface::main, Surface::quick_add, Surface::panel})
    if (name == surface_name(s)) return s;
  return std::nullopt;
}

}  // namespace orvel
