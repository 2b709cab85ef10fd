// Where the windows go on screen and how large they are: the window system's
// side of the arithmetic in windowing.h. A size or position changes only
// when it differs by half a logical pixel or more.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "records/json.h"
#include "shell/windowing.h"
#include "base/fail.h"

typedef struct _GtkWidget GtkWidget;

namespace orvel::desktop::placement {

// Whether the default GDK display is a Wayland display.
bool wayland_display();

// Whether windows can be positioned as well as sized: an X11 display, not
// Wayland and not none.
bool exact();

bool minimised(GtkWidget* window);
// Logical px.
void set_min_size(GtkWidget* window, double width, double height);

// Moves quick entry wholly onto the work area of the monitor with the
// pointer (the focused window's monitor without one).
void place_quick_entry(GtkWidget* window);

// Sizes the panel to fit the work area of its owner and, where placement is
// exact, moves it beside the owner's Settings button (`anchor`, CSS px of
// the owner's page; none for the default corner). Answers the anchor's
// centre relative to the panel in CSS px of a panel page at `panel_zoom`,
// when the panel was placed.
Result<std::optional<std::pair<double, double>>> place_panel(
    GtkWidget* panel, double panel_zoom, GtkWidget* owner, double owner_zoom,
    const std::optional<windowing::Rect>& anchor);

// Sizes quick entry to a page content height of `css_height` at `zoom`,
// inside the work area; answers {"clamped", "height"} for the page.
Result<json::Value> fit_quick_entry(GtkWidget* window, double zoom, double css_height);

// The page's anchor value read and clipped to the window's viewport.
Result<windowing::Rect> anchor_in(GtkWidget* window, double zoom, const json::Value& value);

}  // namespace orvel::desktop::placement
