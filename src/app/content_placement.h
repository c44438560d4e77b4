#pragma once
// Where the "content" web view sits in the main window's overlay. Placing it lays the overlay out
// again, and every layout of the overlay refits the view while it is shown: a placement that
// queued a layout whether or not anything moved would keep the two feeding each other for as long
// as the view is shown. So only a change of the bounds the overlay allocates is placed.
namespace qv::app {

// Bounds as the overlay allocates them: whole logical pixels relative to its top-left corner.
struct ContentBounds {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ContentBounds&) const = default;
  bool shown() const { return width > 0 && height > 0; }
};

// Logical pixels rounded to the nearest whole one (halves away from zero); sizes never below 0.
ContentBounds whole_bounds(double x, double y, double width, double height);

// The bounds last placed. Not synchronised: its owner guards it.
class ContentPlacement {
 public:
  explicit ContentPlacement(ContentBounds placed = {}) : placed_(placed) {}
  // Takes `next` as the bounds; true when they differ from the ones placed before, that is when
  // the overlay has to be laid out again.
  bool place(const ContentBounds& next);
  const ContentBounds& placed() const { return placed_; }

 private:
  ContentBounds placed_;
};

}  // namespace qv::app
