// The content view's placement: a layout of the overlay refits the view, and only bounds that
// change lay the overlay out again, so a shown view settles instead of refitting forever.
#include "app/content_placement.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "commands/content_view.h"

namespace qv::app {

std::ostream& operator<<(std::ostream& os, const ContentBounds& b) {
  return os << "(" << b.x << ", " << b.y << ", " << b.width << " x " << b.height << ")";
}

namespace {

// The window's overlay in miniature, as the shell has it: the view hands its bounds to the
// placement the shell's view holds, whose layout queues one of the overlay, and each layout runs
// the resize hook, which refits the shown view with the stored margins through
// `commands::reposition_content`.
class Overlay : public ports::ContentView {
 public:
  std::vector<ports::Cookie> cookies_for(const std::string&) override { return {}; }
  void clear_browsing_data() override {}
  void navigate(const std::string&) override {}
  std::optional<std::string> current_url() override { return std::nullopt; }
  void set_bounds(double x, double y, double width, double height) override {
    placement.set_bounds(x, y, width, height);
  }
  std::optional<double> scale_factor() override { return scale; }
  std::optional<std::pair<double, double>> inner_size_physical() override {
    return std::make_pair(width * scale, height * scale);
  }

  // The user resizes the window: the overlay is laid out at the new size.
  void resize(double w, double h) {
    width = w;
    height = h;
    layout_queued = true;
  }
  // Runs the queued layouts until none is left (at most 50) and answers how many ran.
  int settle() {
    int layouts = 0;
    while (layout_queued && layouts < 50) {
      layout_queued = false;
      ++layouts;
      if (shown) commands::reposition_content(*this, left, top, bottom);
    }
    return layouts;
  }

  double width = 1280, height = 840, scale = 1;
  bool shown = false;
  double left = 0, top = 0, bottom = 0;
  bool layout_queued = false;
  std::vector<ContentBounds> layouts;  // the bounds each placement laid out
  ContentPlacement placement{[this](const ContentBounds& b) {
    layout_queued = true;
    layouts.push_back(b);
  }};
};

TEST(ContentPlacement, EachRealChangeOfBoundsLaysTheOverlayOutOnce) {
  Overlay o;
  // Shown below the page's 48-pixel strip: one layout places it, and that layout's refit finds
  // nothing to move.
  o.shown = true;
  o.top = 48;
  commands::reposition_content(o, o.left, o.top, o.bottom);
  EXPECT_EQ(o.settle(), 1);
  EXPECT_EQ(o.placement.placed(), (ContentBounds{0, 48, 1280, 792}));
  // Refitting where nothing changed (a command showing it again, a layout for some other reason).
  commands::reposition_content(o, o.left, o.top, o.bottom);
  EXPECT_EQ(o.settle(), 0);
  o.layout_queued = true;
  EXPECT_EQ(o.settle(), 1);

  // A window resize still moves it: the window's layout refits it, which lays out once more.
  o.resize(1100, 700);
  EXPECT_EQ(o.settle(), 2);
  EXPECT_EQ(o.placement.placed(), (ContentBounds{0, 48, 1100, 652}));
  // At scale 2 the same logical size gives the same bounds; a fraction of a pixel moves nothing.
  o.scale = 2;
  o.resize(1100.2, 700);
  EXPECT_EQ(o.settle(), 1);
  EXPECT_EQ(o.placement.placed(), (ContentBounds{0, 48, 1100, 652}));

  // Hidden: zero bounds once, and a resize then leaves it alone.
  o.shown = false;
  o.set_bounds(0, 0, 0, 0);
  EXPECT_EQ(o.settle(), 1);
  o.resize(1200, 800);
  EXPECT_EQ(o.settle(), 1);
  EXPECT_EQ(o.placement.placed(), ContentBounds{});
  EXPECT_FALSE(o.placement.placed().shown());
  EXPECT_EQ(o.layouts, (std::vector<ContentBounds>{{0, 48, 1280, 792}, {0, 48, 1100, 652}, {}}));
}

TEST(ContentPlacement, BoundsAreTheOverlaysWholePixels) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x, y, w, h;
    ContentBounds whole;
    bool moved;  // against (0, 48, 1280, 792) placed before
  };
  const Case cases[] = {
      {0, 48, 1280, 792, {0, 48, 1280, 792}, false},
      {0.4, 47.6, 1279.5, 792.49, {0, 48, 1280, 792}, false},
      {0, 48.5, 1280, 792, {0, 49, 1280, 792}, true},
      {1, 48, 1280, 792, {1, 48, 1280, 792}, true},
      {0, 48, 1281, 792, {0, 48, 1281, 792}, true},
      {0, 48, 1280, 791, {0, 48, 1280, 791}, true},
      {0, 0, 0, 0, {0, 0, 0, 0}, true},
      {-3, -2.5, -10, -0.4, {-3, -3, 0, 0}, true},
      {nan, 48, inf, 1e12, {0, 48, 0, 1 << 24}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y << ", " << c.w << " x " << c.h);
    EXPECT_EQ(whole_bounds(c.x, c.y, c.w, c.h), c.whole);
    int laid_out = 0;
    ContentPlacement p([&](const ContentBounds& b) {
      ++laid_out;
      EXPECT_EQ(b, c.whole);
    });
    p.reset({0, 48, 1280, 792});
    p.set_bounds(c.x, c.y, c.w, c.h);
    EXPECT_EQ(laid_out, c.moved ? 1 : 0);
    EXPECT_EQ(p.placed(), c.whole);
    p.set_bounds(c.x, c.y, c.w, c.h);
    EXPECT_EQ(laid_out, c.moved ? 1 : 0) << "placed twice";
  }
}

}  // namespace
}  // namespace qv::app
