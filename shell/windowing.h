// Geometry of the windows the program places itself: the settings panel
// beside its owner's Settings button, and the quick-entry window sized to
// its content. Pure arithmetic; the shell reads the window system's values
// and applies the results.
//
// Units: CSS px of a page, logical px of the window shell, physical px.
// k = page zoom x scale factor turns CSS px into physical px.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records/json.h"
#include "shell/messages.h"
#include "base/fail.h"

namespace orvel::windowing {

// The Settings button of the panel's owner, in CSS px of its page; also
// used for screen rectangles in physical px.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// Where the panel goes, physical px; the origin is the anchor's centre
// relative to the panel's top-left.
struct Placement {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double origin_x = 0;
  double origin_y = 0;
  bool operator==(const Placement&) const = default;
};

using shell::messages::invalid_rect;
using shell::messages::invalid_content_height;

// {"x","y","width","height"} or [x, y, width, height], numbers only.
Result<Rect> read_rect(const json::Value& value);

// The rectangle's text form in error sentences: Rect { x: 10.0, ... }.
std::string describe(const Rect& rect);

// The page's anchor value read and clipped to a viewport of the given CSS
// size (the window's inner size divided by scale x zoom).
Result<Rect> clip_anchor(const json::Value& value, double viewport_width,
                                             double viewport_height);

// The panel's placement for an owner whose inner area is `owner` (physical
// px), with the button `anchor` (CSS px of the owner's page, none for the
// default near the top-right corner), inside `work_area`.
Placement place(const Rect& owner, const std::optional<Rect>& anchor, const Rect& work_area,
                double k, double wanted_width, double wanted_height);

// Where the top-left corner of a quick-entry window of this outer size goes
// on the work area of the monitor it opens on: centred across, its top a
// fifth of the way down, and wholly inside (a window larger than the area
// starts at the area's corner). Any one unit.
std::pair<double, double> quick_entry_origin(const Rect& work_area, double width, double height);

// The quick-entry window's inner height (physical px) for a content height
// of `css_height`, never above `max_height`.
Result<double> content_height(double css_height, double k, double max_height);

// The settings sections a panel can open on.
std::optional<std::string_view> panel_section(const json::Value* value);

}  // namespace orvel::windowing
