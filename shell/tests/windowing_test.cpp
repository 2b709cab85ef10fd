#include "shell/windowing.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace orvel::windowing {
namespace {

json::Value rect_json(double x, double y, double w, double h) {
  return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

TEST(Place, BelowTheButtonWithTheOriginKeptInside) {
  Placement p = place({100, 100, 800, 600}, Rect{700, 10, 32, 32}, {0, 0, 1920, 1080}, 1, 440, 640);
  EXPECT_EQ(p, (Placement{800, 150, 440, 640, 16, 0}));
}

TEST(Place, FallsBackAboveBesideAndClamps) {
  // Above: the button sits low in a tall owner.
  Placement above = place({0, 0, 800, 1000}, Rect{100, 900, 32, 32}, {0, 0, 1920, 1080}, 1, 440, 640);
  EXPECT_EQ(above.y, 900 - 8 - 640);
  EXPECT_EQ(above.x, 100);
  // Short work area: beside the owner on the right, top at the button.
  Placement right = place({100, 100, 400, 300}, Rect{10, 10, 32, 32}, {0, 0, 1920, 700}, 1, 440, 640);
  EXPECT_EQ(right.x, 100 + 400 + 8);
  EXPECT_EQ(right.y, 60);  // 110 clamped so the panel ends at the work area's bottom
  // No room on the right either: to the left of the owner.
  Placement left = place({1400, 100, 500, 300}, Rect{10, 10, 32, 32}, {0, 0, 1920, 700}, 1, 440, 640);
  EXPECT_EQ(left.x, 1400 - 8 - 440);
  // Neither side: the horizontal start, clamped into the work area.
  Placement neither = place({200, 0, 1600, 300}, Rect{1500, 10, 32, 32}, {0, 0, 1920, 700}, 1, 440, 640);
  EXPECT_EQ(neither.x, 200 + 1500 + 32 - 440);
}

TEST(Place, PanelWiderThanTheWorkAreaFillsIt) {
  Placement p = place({0, 0, 300, 200}, Rect{10, 10, 32, 32}, {50, 0, 400, 2000}, 1, 440, 640);
  EXPECT_EQ(p.width, 400);
  EXPECT_EQ(p.x, 50);
}

TEST(Place, DefaultAnchorAndScale) {
  // No anchor: 32 x 32 CSS px, 44 px from the right edge and 8 from the top.
  Placement p = place({0, 0, 1600, 1200}, std::nullopt, {0, 0, 3840, 2160}, 2, 880, 1280);
  EXPECT_EQ(p.x, 1600 - 88);
  EXPECT_EQ(p.y, 16 + 64 + 16);
  EXPECT_EQ(p.origin_x, 32);
}

TEST(QuickEntryOrigin, CentredAcrossAFifthDownAndInside) {
  struct Case {
    Rect area;
    double width, height, x, y;
  } cases[] = {
      {{0, 0, 1280, 800}, 520, 220, 380, 160},          // the usual case
      {{1280, 24, 1280, 776}, 520, 220, 1660, 24 + 155.2},  // a second monitor below a panel bar
      {{0, 0, 1280, 800}, 520, 700, 380, 100},          // tall: pulled up to end at the bottom
      {{0, 0, 400, 300}, 520, 400, 0, 0},               // larger than the area: its corner
  };
  for (const auto& c : cases) {
    auto [x, y] = quick_entry_origin(c.area, c.width, c.height);
    EXPECT_DOUBLE_EQ(x, c.x) << describe(c.area);
    EXPECT_DOUBLE_EQ(y, c.y) << describe(c.area);
  }
}

TEST(ClipAnchor, ReadsClipsAndRefuses) {
  auto clipped = clip_anchor(rect_json(-10, 5, 20, 10), 800, 600);
  ASSERT_TRUE(clipped);
  EXPECT_EQ(*clipped, (Rect{0, 5, 10, 10}));
  auto array = clip_anchor(json::Value::array({10, 8, 32, 32}), 800, 600);
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (Rect{10, 8, 32, 32}));

  const json::Value invalid[] = {
      rect_json(0, 0, 0, 10), rect_json(16385, 0, 10, 10), rect_json(0, 0, 10, -1),
      json::Value::array({1, 2, 3}), json::Value::array({1, 2, 3, "4"}),
      json::Value{{"x", 1}, {"y", 1}, {"width", 1}}, json::Value{{"x", 1}, {"y", 1}, {"width", 1}, {"h", 1}},
      json::Value{{"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}, {"z", 1}}, json::Value("r"), json::Value()};
  for (const auto& v : invalid) EXPECT_EQ(clip_anchor(v, 800, 600).error(), invalid_rect) << v.dump();
  EXPECT_EQ(clip_anchor(rect_json(1, 1, 1, 1), 0, 600).error(), invalid_rect);
  EXPECT_EQ(clip_anchor(rect_json(1, 1, 1, 1), std::numeric_limits<double>::infinity(), 600).error(),
            invalid_rect);

  EXPECT_EQ(clip_anchor(rect_json(900, 8, 32, 32), 800, 600).error(),
            "Settings button Rect { x: 900.0, y: 8.0, width: 32.0, height: 32.0 } is outside the "
            "current viewport (800 x 600).");
  EXPECT_EQ(clip_anchor(rect_json(10.5, 8, 32, 32), 4.25, 600).error(),
            "Settings button Rect { x: 10.5, y: 8.0, width: 32.0, height: 32.0 } is outside the "
            "current viewport (4.25 x 600).");
}

TEST(ContentHeight, FloorsCeilingsAndRefusals) {
  EXPECT_EQ(content_height(120, 2, 4000).value(), 280);
  EXPECT_EQ(content_height(300, 1, 4000).value(), 300);
  EXPECT_EQ(content_height(240.5, 1, 4000).value(), 241);
  EXPECT_EQ(content_height(900, 1, 700).value(), 700);
  EXPECT_EQ(content_height(200, 1, 100).value(), 100);  // the floor never passes the largest height
  for (double bad : {119.5, 16384.5, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_EQ(content_height(bad, 1, 4000).error(), invalid_content_height) << bad;
}

TEST(PanelSection, ExactNames) {
  json::Value lists = "lists", upper = "Lists", number = 3;
  EXPECT_EQ(panel_section(&lists), "lists");
  EXPECT_FALSE(panel_section(&upper));
  EXPECT_FALSE(panel_section(&number));
  EXPECT_FALSE(panel_section(nullptr));
}

}  // namespace
}  // namespace orvel::windowing
