// The content web view's commands and geometry, over a recording stand-in for the view.
#include "commands/content_view.h"

#include <mutex>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "error/app_error.h"
#include "support/command_harness.h"

namespace qv::commands {
namespace {

struct Bounds {
  double x, y, w, h;
  bool operator==(const Bounds& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
// Lets GoogleTest print the rectangles in a failure instead of their raw bytes.
std::ostream& operator<<(std::ostream& os, const Bounds& b) {
  return os << "(" << b.x << ", " << b.y << ", " << b.w << " x " << b.h << ")";
}

// Stands in for the web view: it keeps the last bounds and the addresses it was sent to, and a
// test sets what it reports as scale and size. An empty scale or inner plays a window that cannot
// be read.
class FakeView : public ports::ContentView {
 public:
  std::vector<ports::Cookie> cookies_for(const std::string&) override { return {}; }
  void clear_browsing_data() override {}
  void navigate(const std::string& url) override {
    // Thrown before anything is recorded, so a refused address does not appear in navigated.
    if (refuse) throw AppError::msg("refused");
    std::lock_guard lock(mu);
    navigated.push_back(url);
  }
  std::optional<std::string> current_url() override { return std::nullopt; }
  void set_bounds(double x, double y, double w, double h) override {
    std::lock_guard lock(mu);
    bounds = Bounds{x, y, w, h};
  }
  std::optional<double> scale_factor() override { return scale; }
  std::optional<std::pair<double, double>> inner_size_physical() override { return inner; }

  std::mutex mu;
  std::optional<double> scale = 1.0;
  std::optional<std::pair<double, double>> inner = std::make_pair(1280.0, 840.0);
  std::optional<Bounds> bounds;
  std::vector<std::string> navigated;
  bool refuse = false;
};

class ContentViewTest : public ::testing::Test {
 protected:
  ContentViewTest() {
    ::setenv("QUORVANE_WEB_ORIGIN", "https://site.example", 1);
    ::unsetenv("QUORVANE_GOOGLE_DESKTOP_CLIENT_ID");
    state_->content_webview = view_;
    register_content_view_commands(*commands_.dispatcher);
  }
  // The environment belongs to the whole process, so the origin must not stay behind for other
  // tests.
  ~ContentViewTest() override { ::unsetenv("QUORVANE_WEB_ORIGIN"); }

  test::CommandReply call(const std::string& name, const std::string& args = "{}") { return commands_.call(name, args); }
  app::ContentInset inset() {
    std::lock_guard lock(state_->content_inset_mu);
    return state_->content_inset;
  }
  bool visible() { return state_->content_visible->load(); }

  test::CommandHarness commands_{8};
  // Points into commands_, which therefore has to be declared, and so constructed, before it.
  app::AppState* state_ = commands_.state.get();
  std::shared_ptr<FakeView> view_ = std::make_shared<FakeView>();
};

const test::CommandReply kNull{true, "null", "null"};

TEST_F(ContentViewTest, ShowNavigateHide) {
  EXPECT_EQ(call("content_show"), kNull);
  EXPECT_TRUE(visible());
  // Without arguments a bottom margin of 76 applies: 840 - 76 = 764.
  EXPECT_EQ(view_->bounds, (Bounds{0, 0, 1280, 764})) << "the Google strip stays free below";

  EXPECT_EQ(call("content_navigate", R"({"path": "/login", "top": 48})"), kNull);
  EXPECT_EQ(view_->navigated, std::vector<std::string>{"https://site.example/login"});
  // A navigation that names just the top leaves the bottom at 0, so the height is 840 - 48 = 792
  // and not 716.
  EXPECT_EQ(view_->bounds, (Bounds{0, 48, 1280, 792}));

  EXPECT_EQ(call("content_hide"), kNull);
  EXPECT_FALSE(visible());
  // Hiding shrinks the view to nothing, while the stored margins stay for the next time.
  EXPECT_EQ(view_->bounds, (Bounds{0, 0, 0, 0}));
  EXPECT_EQ(call("content_hide").ok, true) << "hiding a hidden view";
  EXPECT_EQ(inset().top, 48) << "margins are kept while hidden";
}

TEST_F(ContentViewTest, GeometryInLogicalPixels) {
  struct Case {
    const char* what;
    std::optional<double> scale;
    std::pair<double, double> inner;
    double left, top, bottom;
    Bounds expected;
  };
  // The window size is divided by the scale but the margins are not: 2560 / 2 = 1280 wide and 1680
  // / 2 - 48 = 792 high. A size that would be negative becomes 0, as with 840 - 500 - 500 = -160.
  const Case cases[] = {
      {"scale 2", 2.0, {2560, 1680}, 0, 48, 0, {0, 48, 1280, 792}},
      {"unreadable scale counts as 1", std::nullopt, {1280, 840}, 10, 0, 76, {10, 0, 1270, 764}},
      {"negative margins count as 0", 1.0, {1280, 840}, -5, -7, -9, {0, 0, 1280, 840}},
      {"margins beyond the window", 1.0, {1280, 840}, 2000, 500, 500, {2000, 500, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    view_->scale = c.scale;
    view_->inner = c.inner;
    apply_inset(*state_, c.left, c.top, c.bottom);
    EXPECT_EQ(view_->bounds, c.expected);
    // Negative margins are raised to 0 for the bounds alone; the state keeps -5 as it was given.
    EXPECT_EQ(inset().left, c.left) << "stored unchanged";
    EXPECT_EQ(inset().bottom, c.bottom);
  }
  view_->inner.reset();
  apply_inset(*state_, 0, 0, 0);
  // These are the bounds of the last case above, so the order of the cases matters here.
  EXPECT_EQ(view_->bounds, (Bounds{2000, 500, 0, 0})) << "an unreadable size leaves the bounds";
}

TEST_F(ContentViewTest, FailedNavigationChangesNothing) {
  call("content_show", R"({"left": 3})");
  const auto before = view_->bounds;
  struct Case {
    const char* path;
    const char* error_start;
  };
  // The path is appended to the origin as text, so "@elsewhere.example" would turn the site's name
  // into a user name and lead to another host. Port 99999 is above the limit of 65535. The last
  // path is a good address, and there the view itself refuses.
  const Case cases[] = {
      {":99999/x", "bad url https://site.example:99999/x: "},
      {"@elsewhere.example/x", "bad url https://site.example@elsewhere.example/x: "},
      {"", "bad url https://site.example: "},
      {"/ok", "navigate failed: refused"},
  };
  view_->refuse = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The top of 99 is there to be noticed: had a failed call stored its margins, the check for 0
    // below would fail.
    const auto r = call("content_navigate", nlohmann::json({{"path", c.path}, {"top", 99}}).dump());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind(c.error_start, 0), 0u) << r.raw;
  }
  EXPECT_EQ(view_->bounds, before);
  EXPECT_EQ(inset().left, 3);
  EXPECT_EQ(inset().top, 0);
  EXPECT_TRUE(view_->navigated.empty());
  EXPECT_FALSE(call("content_navigate", "{}").ok) << "path is required";
}

TEST(SiteUrl, StaysOnTheOrigin) {
  EXPECT_EQ(site_url("https://site.example", "/a/b?c=d#e"), "https://site.example/a/b?c=d#e");
  // Resolved like a link, a path with two slashes would name a new host. Joined as text, it stays
  // a path on the origin.
  EXPECT_EQ(site_url("http://127.0.0.1:8123", "//elsewhere.example/x"), "http://127.0.0.1:8123//elsewhere.example/x");
  // Host names ignore case, and 443 is the default port of https, so both spellings are one
  // origin.
  EXPECT_TRUE(same_origin("https://SITE.example:443/x", "https://site.example"));
  EXPECT_FALSE(same_origin("https://site.example:8443/x", "https://site.example"));
  EXPECT_FALSE(same_origin("http://site.example/x", "https://site.example"));
  // A comparison of the leading characters alone would let this host pass.
  EXPECT_FALSE(same_origin("https://site.example.evil/x", "https://site.example"));
  EXPECT_FALSE(same_origin("not a url", "https://site.example"));
}

}  // namespace
}  // namespace qv::commands
