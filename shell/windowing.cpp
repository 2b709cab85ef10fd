/*
 * Turns page measurements into window geometry and checks them on the way. An anchor is read from
 * JSON and clipped to the viewport in CSS px; place() then scales it by k and finds room for the
 * panel in physical px. Separate functions place and size the quick-entry window and match section
 * names. Nothing is kept between calls, and bad input comes back as an error text or an empty
 * optional. k must be above zero, as place() divides by it.
 */
#include "shell/windowing.h"
#include "base/fail.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace orvel::windowing {
namespace {

// Bounds the size of anchor values and of content heights. Two such values add up to 32768 at
// most, so the sums in clip_anchor stay finite.
constexpr double max_coordinate = 16384;
constexpr double panel_margin = 8;
// Measured from the owner's right edge to the button's left edge: with a 32 px button, 12 px stay
// free on the right.
constexpr double default_anchor_inset = 44;
constexpr double default_anchor_top = 8;
constexpr double default_anchor_size = 32;
// Heights below this are refused, while those from here up to content_floor are accepted and
// raised to it.
constexpr double min_content_height = 120;
constexpr double content_floor = 140;

// Gives the fewest digits that read back as the same double, whatever the C locale: 800.0 becomes
// "800". The buffer is ample for that form, so the error code isn't looked at.
std::string shortest(double v) {
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

std::string with_fraction(double v) {
  std::string s = shortest(v);
  // Whole numbers gain ".0", so 10 reads "10.0". Text with an exponent, infinity and NaN stay as
  // they are.
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// Both forms must have exactly four entries, so an object with an extra key is refused. Sign and
// range are not checked here; clip_anchor does that.
Result<Rect> read_rect(const json::Value& value) {
  static constexpr std::array<std::string_view, 4> keys = {"x", "y", "width", "height"};
  std::array<double, 4> v{};
  auto number = [](const json::Value& n, double& out) {
    if (!n.is_number()) return false;
    out = n.get<double>();
    return true;
  };
  if (value.is_array()) {
    if (value.size() != 4) return std::unexpected(std::string(invalid_rect));
    for (std::size_t i = 0; i < 4; ++i)
      if (!number(value[i], v[i])) return std::unexpected(std::string(invalid_rect));
  } else if (value.is_object()) {
    if (value.size() != 4) return std::unexpected(std::string(invalid_rect));
    for (std::size_t i = 0; i < 4; ++i) {
      auto it = value.find(std::string(keys[i]));
      if (it == value.end() || !number(*it, v[i])) return std::unexpected(std::string(invalid_rect));
    }
  } else {
    return std::unexpected(std::string(invalid_rect));
  }
  return Rect{v[0], v[1], v[2], v[3]};
}

std::string describe(const Rect& r) {
  return "Rect { x: " + with_fraction(r.x) + ", y: " + with_fraction(r.y) +
         ", width: " + with_fraction(r.width) + ", height: " + with_fraction(r.height) + " }";
}

Result<Rect> clip_anchor(const json::Value& value, double viewport_width,
                                             double viewport_height) {
  auto rect = read_rect(value);
  if (!rect) return rect;
  auto bad = [](double v) { return !std::isfinite(v) || std::abs(v) > max_coordinate; };
  auto viewport_bad = [](double v) { return !std::isfinite(v) || v <= 0; };
  // Finiteness is tested explicitly because comparisons with NaN are false and would let it
  // through the limits.
  if (bad(rect->x) || bad(rect->y) || bad(rect->width) || bad(rect->height) || rect->width <= 0 ||
      rect->height <= 0 || viewport_bad(viewport_width) || viewport_bad(viewport_height))
    return std::unexpected(std::string(invalid_rect));
  // The edges are clipped, not the size: x -10 with width 40 gives left 0 and right 30, so a width
  // of 30 remains.
  double left = std::max(rect->x, 0.0);
  double top = std::max(rect->y, 0.0);
  double right = std::min(rect->x + rect->width, viewport_width);
  double bottom = std::min(rect->y + rect->height, viewport_height);
  // A button that only touches the edge counts as outside: x 800 in a viewport 800 wide gives left
  // 800 and right 800. The message shows the rectangle as received, before clipping.
  if (!(left < right) || !(top < bottom))
    return std::unexpected("Settings button " + describe(*rect) + " is outside the current viewport (" +
                           shortest(viewport_width) + " x " + shortest(viewport_height) + ").");
  return Rect{left, top, right - left, bottom - top};
}

Placement place(const Rect& owner, const std::optional<Rect>& anchor_css, const Rect& work,
                double k, double wanted_width, double wanted_height) {
  // The owner's width is physical, so it is divided by k before the CSS inset is taken off: width
  // 1000 at k 2 gives 500 - 44 = 456, which scales back to 912 below.
  Rect a = anchor_css.value_or(Rect{std::max(owner.width / k - default_anchor_inset, 0.0),
                                    default_anchor_top, default_anchor_size, default_anchor_size});
  double left = owner.x + std::min(a.x * k, owner.width);
  double top = owner.y + std::min(a.y * k, owner.height);
  double width = std::min(a.width * k, owner.width);
  double height = std::min(a.height * k, owner.height);

  // The wanted size is cut to the work area first, so that the final clamping can fit the panel
  // inside it.
  double pw = std::max(std::min(wanted_width, work.width), 1.0);
  double ph = std::max(std::min(wanted_height, work.height), 1.0);
  double m = panel_margin * k;
  double work_right = work.x + work.width;
  double work_bottom = work.y + work.height;

  double start = left;
  // Left edges line up unless the panel would pass the right border; then right edges do. With
  // left 900, button width 64, panel width 400 and border 1200, 1300 is too far, so it starts at
  // 564.
  if (left + pw > work_right) start = left + width - pw;

  double x = start;
  double y = top + height + m;  // below
  // Below is tried first, then above, then beside the owner, right before left. If neither side
  // has room, x keeps its earlier start and the clamp below decides, so the panel may cover the
  // button.
  if (!(y + ph <= work_bottom)) {
    y = top - m - ph;  // above
    if (!(y >= work.y)) {
      y = top;  // beside the owner
      double right_side = owner.x + owner.width + m;
      double left_side = owner.x - m - pw;
      if (right_side + pw <= work_right)
        x = right_side;
      else if (left_side >= work.x)
        x = left_side;
    }
  }
  x = std::min(std::max(x, work.x), work_right - pw);
  y = std::min(std::max(y, work.y), work_bottom - ph);
  // The button's centre is taken after x and y are final, and held within the panel. In the
  // example above it is 932 - 564 = 368.
  double ox = std::clamp(left + width / 2 - x, 0.0, pw);
  double oy = std::clamp(top + height / 2 - y, 0.0, ph);
  return Placement{x, y, pw, ph, ox, oy};
}

std::pair<double, double> quick_entry_origin(const Rect& work, double width, double height) {
  double x = work.x + (work.width - width) / 2;
  double y = work.y + work.height / 5;
  // The lower bound is applied last, so a window larger than the area starts at its corner rather
  // than before it.
  x = std::max(std::min(x, work.x + work.width - width), work.x);
  y = std::max(std::min(y, work.y + work.height - height), work.y);
  return {x, y};
}

Result<double> content_height(double h, double k, double max_height) {
  if (!std::isfinite(h) || h < min_content_height || h > max_coordinate)
    return std::unexpected(std::string(invalid_content_height));
  // The floor is itself capped by max_height, so the cap wins on a small screen. At k 1 a height
  // of 120 gives 140; at k 1.5, 200.5 gives 300.75, rounded up to 301 so that no content is cut
  // off.
  double floor = std::min(content_floor * k, max_height);
  return std::min(std::max(std::ceil(h * k), floor), max_height);
}

std::optional<std::string_view> panel_section(const json::Value* value) {
  static constexpr std::array<std::string_view, 11> sections = {
      "lists", "speech", "account", "privacy", "updates",
      "settings", "language", "feedback", "reminders", "shortcuts", "appearance"};
  if (!value || !value->is_string()) return std::nullopt;
  const auto& s = value->get_ref<const std::string&>();
  // The match is exact, case included. The view returned is into the constant table, so it stays
  // valid after the JSON value is gone.
  for (auto name : sections)
    if (name == s) return name;
  return std::nullopt;
}

}  // namespace orvel::windowing
