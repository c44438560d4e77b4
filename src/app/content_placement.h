#pragma once
// Where the "content" web view sits in the main window's overlay. Placing it lays the overlay out
// again, and every layout of the overlay refits the view while it is shown: a placement that
// queued a layout whether or not anything moved would keep the two feeding each other for as long
// as the view is shown. So only a change of the bounds the overlay allocates is placed.
#include <functional>
#include <mutex>

namespace qv::app {

// Bounds as the overlay allocates them: whole logical pixels relative to its top-left corner.
struct ContentBounds {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ContentBounds&) const = default;
  bool shown() const { return width > 0 && height > 0; }
};

// Logical pixels rounded to the nearest whole one (halves away from zero); sizes never below 0.
ContentBounds whole_bounds(double x, double y, double width, double height);

// The bounds last placed, and the one decision of when the overlay is laid out again. The shell's
// content view hands every bounds it is given to `set_bounds`. Callable from any thread.
class ContentPlacement {
 public:
  // `layout` lays the overlay out for the bounds just placed; it runs on the caller's thread,
  // outside the lock.
  using Layout = std::function<void(const ContentBounds&)>;
  explicit ContentPlacement(Layout layout, ContentBounds placed = {});

  // Rounds to the overlay's whole pixels and, only when those differ from the bounds placed
  // before, takes them and lays the overlay out.
  void set_bounds(double x, double y, double width, double height);
  // Takes `placed` as the bounds without a layout (before the view is in the overlay).
  void reset(const ContentBounds& placed);
  ContentBounds placed() const;

 private:
  Layout layout_;
  mutable std::mutex mu_;
  ContentBounds placed_;
};

}  // namespace qv::app
