/*
 * Reads window and monitor geometry from GTK, lets windowing.h do the placement arithmetic, and
 * applies the result. GTK reports logical px; most helpers multiply by the window's scale factor
 * so that rectangles can be combined in physical px, and divide again before calling GTK. Page
 * values are in CSS px, which zoom times scale turns into physical px. `exact` decides whether a
 * window is moved as well as sized, and a window without a GdkWindow has no position to read.
 */
#include "shell/placement.h"

#include <algorithm>
#include <cmath>

#include <gtk/gtk.h>

#include "base/fail.h"
#include "shell/messages.h"

namespace orvel::desktop::placement {

namespace {

constexpr double tolerance = 0.5;

// At least 1, since callers divide by it.
int scale_of(GtkWidget* w) { return std::max(gtk_widget_get_scale_factor(w), 1); }

// In physical px.
std::pair<double, double> inner_size(GtkWidget* w) {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  double s = scale_of(w);
  return {width * s, height * s};
}

Result<windowing::Rect> work_area(GtkWidget* w) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* gdk = gtk_widget_get_window(w);
  GdkMonitor* monitor = display && gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  // A window that is not realised has no GdkWindow to look up, so the primary monitor stands in,
  // then the first one listed.
  if (!monitor && display) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return fail(shell::messages::no_monitor);
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  // The window's scale rather than the monitor's, so the area is in the same units as the window's
  // own rectangles.
  double s = scale_of(w);
  return windowing::Rect{r.x * s, r.y * s, r.width * s, r.height * s};
}

// Physical positions of the inner area and the frame, when the window is realised.
std::optional<std::pair<double, double>> inner_position(GtkWidget* w) {
  GdkWindow* gdk = gtk_widget_get_window(w);
  if (!gdk) return std::nullopt;
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  double s = scale_of(w);
  return std::pair{x * s, y * s};
}

std::optional<windowing::Rect> outer_rect(GtkWidget* w) {
  GdkWindow* gdk = gtk_widget_get_window(w);
  if (!gdk) return std::nullopt;
  GdkRectangle r;
  gdk_window_get_frame_extents(gdk, &r);
  double s = scale_of(w);
  return windowing::Rect{r.x * s, r.y * s, r.width * s, r.height * s};
}

// Takes the wanted corner of the inner area in physical px, whereas `gtk_window_move` places the
// frame's corner, so the frame's offset is subtracted. With the inner area at (110, 140), the
// frame at (100, 100) and scale 2, asking for (210, 240) moves the frame to logical (100, 100).
void position(GtkWidget* w, double x, double y, double scale) {
  auto inner = inner_position(w);
  auto outer = outer_rect(w);
  double fx = 0, fy = 0;
  if (inner && outer) {
    fx = inner->first - outer->x;
    fy = inner->second - outer->y;
  }
  double tx = (x - fx) / scale, ty = (y - fy) / scale;
  if (outer) {
    double own = scale_of(w);
    // Skipping a move that changes nothing keeps repeated placing from causing further window
    // events, which would ask for placing again.
    if (std::abs(outer->x / own - tx) < tolerance && std::abs(outer->y / own - ty) < tolerance) return;
  }
  gtk_window_move(GTK_WINDOW(w), static_cast<int>(std::lround(tx)), static_cast<int>(std::lround(ty)));
}

void set_inner_size(GtkWidget* w, double width, double height) {
  // GTK requires a resize to be at least 1 by 1.
  gtk_window_resize(GTK_WINDOW(w), std::max(1, static_cast<int>(std::lround(width))),
                    std::max(1, static_cast<int>(std::lround(height))));
}

}  // namespace

bool wayland_display() {
  GdkDisplay* display = gdk_display_get_default();
  // Compares the GObject type name, which needs no Wayland-specific GDK header.
  return display && std::string_view(G_OBJECT_TYPE_NAME(display)) == "GdkWaylandDisplay";
}

bool exact() { return gdk_display_get_default() && !wayland_display(); }

bool minimised(GtkWidget* w) {
  GdkWindow* gdk = gtk_widget_get_window(w);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

void set_min_size(GtkWidget* w, double width, double height) {
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(std::lround(width));
  hints.min_height = static_cast<int>(std::lround(height));
  gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

// Where a person looks when they call quick entry up; the window manager
// would otherwise choose.
void place_quick_entry(GtkWidget* w) {
  if (!exact()) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  GdkMonitor* monitor = nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  // The pointer's monitor comes first, then the active window's, then the primary one; with none
  // of them the window stays where it is.
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    int px = 0, py = 0;
    gdk_device_get_position(pointer, nullptr, &px, &py);
    monitor = gdk_display_get_monitor_at_point(display, px, py);
  }
  if (!monitor) {
    GtkWindow* focused = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l && !focused; l = l->next)
      if (gtk_window_is_active(GTK_WINDOW(l->data))) focused = GTK_WINDOW(l->data);
    g_list_free(all);
    if (GdkWindow* gdk = focused ? gtk_widget_get_window(GTK_WIDGET(focused)) : nullptr)
      monitor = gdk_display_get_monitor_at_window(display, gdk);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return;
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  // Logical px throughout; the frame counts once the window has one.
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  double frame_w = 0, frame_h = 0;
  if (auto outer = outer_rect(w)) {
    double s = scale_of(w);
    // The frame adds its outer size less the client size, so a 416 px frame around a 400 px window
    // adds 16. Before the window is realised nothing is added.
    frame_w = std::max(outer->width / s - width, 0.0);
    frame_h = std::max(outer->height / s - height, 0.0);
  }
  auto [x, y] = windowing::quick_entry_origin(windowing::Rect{double(r.x), double(r.y), double(r.width), double(r.height)},
                                              width + frame_w, height + frame_h);
  gtk_window_move(GTK_WINDOW(w), static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

Result<std::optional<std::pair<double, double>>> place_panel(
    GtkWidget* panel, double panel_zoom, GtkWidget* owner, double owner_zoom,
    const std::optional<windowing::Rect>& anchor) {
  double sc = scale_of(owner);
  auto area = work_area(owner);
  if (!area) return pass(area);
  auto [pw, ph] = inner_size(panel);
  double own = scale_of(panel);
  double lw = pw / own, lh = ph / own;
  // The minimum shrinks with a small work area: 600 physical px at scale 2 leaves 300 logical px,
  // so the minimum width is 300 rather than 320.
  set_min_size(panel, std::min(area->width / sc, 320.0), std::min(area->height / sc, 240.0));
  // Without exact positioning the panel is only shrunk to fit the work area, and the empty answer
  // says that it was not placed.
  if (!exact()) {
    double ww = std::min(lw * sc, area->width) / sc, wh = std::min(lh * sc, area->height) / sc;
    if (std::abs(lw - ww) >= tolerance || std::abs(lh - wh) >= tolerance) set_inner_size(panel, ww, wh);
    return std::nullopt;
  }
  auto inner = inner_position(owner);
  if (!inner) return fail(shell::messages::no_source_position);
  auto [ow, oh] = inner_size(owner);
  // The sizes passed are the panel's logical size times the owner's scale, so that every rectangle
  // here is in the owner's physical px even if the panel's own scale differs.
  windowing::Placement p = windowing::place({inner->first, inner->second, ow, oh}, anchor, *area,
                                            owner_zoom * sc, lw * sc, lh * sc);
  position(panel, p.x, p.y, sc);
  if (std::abs(lw - p.width / sc) >= tolerance || std::abs(lh - p.height / sc) >= tolerance)
    set_inner_size(panel, p.width / sc, p.height / sc);
  // Physical px per CSS px of the panel's page: at zoom 1.25 and scale 2, an origin of 250 becomes
  // 100.
  double f = panel_zoom * sc;
  return std::pair{p.origin_x / f, p.origin_y / f};
}

Result<json::Value> fit_quick_entry(GtkWidget* w, double zoom, double h) {
  double sc = scale_of(w);
  // Converts between page and screen: 200 CSS px at zoom 1.25 and scale 2 are 500 physical px.
  double k = zoom * sc;
  auto area = work_area(w);
  if (!area) return pass(area);
  auto [iw, ih] = inner_size(w);
  auto outer = outer_rect(w);
  double frame_w = outer ? std::max(outer->width - iw, 0.0) : 0;
  double frame_h = outer ? std::max(outer->height - ih, 0.0) : 0;
  double max_h = std::max(area->height - frame_h, 1.0);
  double max_w = std::max(area->width - frame_w, 1.0);
  auto H = windowing::content_height(h, k, max_h);
  if (!H) return pass(H);
  // Set before the resize because GTK holds a requested size to the minimum. The width may shrink
  // to fit the area but is never widened to it.
  set_min_size(w, std::min(max_w / sc, 320.0), std::min(max_h / sc, 140 * zoom));
  double want_w = std::min(iw, max_w) / sc, want_h = *H / sc;
  if (std::abs(iw / sc - want_w) >= tolerance || std::abs(ih / sc - want_h) >= tolerance)
    set_inner_size(w, want_w, want_h);
  if (exact()) {
    auto inner = inner_position(w);
    if (!inner) return fail(shell::messages::no_source_position);
    if (!outer) return fail(shell::messages::no_quick_position);
    // Keeps the frame inside the area: in an area from 0 to 1000, a 400 px wide frame at 800 moves
    // to 600. A frame wider than the area is pinned to its left edge.
    double left = std::min(std::max(outer->x, area->x), area->x + std::max(area->width - outer->width, 0.0));
    double top = std::min(std::max(outer->y, area->y), area->y + std::max(area->height - outer->height, 0.0));
    // `position` expects the inner corner, so the frame offset is added back to the clamped frame
    // corner.
    position(w, left + (inner->first - outer->x), top + (inner->second - outer->y), sc);
  }
  // Tells the page what it got in its own px: if 500 physical px were wanted and 400 granted at a
  // factor of 2.5, the answer is clamped with height 160.
  return json::Value{{"clamped", std::abs(*H - h * k) > 0.5}, {"height", *H / k}};
}

Result<windowing::Rect> anchor_in(GtkWidget* w, double zoom, const json::Value& value) {
  auto [iw, ih] = inner_size(w);
  // Brings the viewport into CSS px, the anchor's unit: 1600 physical px at scale 2 and zoom 1.25
  // are 640.
  double f = scale_of(w) * zoom;
  return windowing::clip_anchor(value, iw / f, ih / f);
}

}  // namespace orvel::desktop::placement
