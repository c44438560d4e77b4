// A start at a venue without a connection, in the real application: signed in once with the
// network, the application starts again with the platform out of reach. The session kept in the
// Secret Service opens the frame (not the sign-in screen) with the banner that Quorvane cannot be
// reached, a card is queued into an event known from the last run, and once the network is back
// its photos upload with no sign-in. The network is a forwarder of the test's own on 127.0.0.1:
// closed, a connection to it is refused. Screenshots (light and dark) go to <build>/artifacts.
#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <map>

#include "fake_platform/demo.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/routes_upload.h"
#include "shell/desktop_fixture.h"

namespace qv::test::desktop {
namespace {

constexpr int kPhotos = 4;
constexpr const char* kBanner = "Quorvane can’t be reached — you’re working offline.";
constexpr const char* kDropTitle =
    "document.querySelector('.up2-drop-title')?.textContent === 'Drop a shoot onto “Harbour wedding”'";
constexpr const char* kThemeStill = "document.getAnimations().length === 0";

// Forwards connections on a port of its own to the fake platform while open; closed, nothing
// listens there and every connection (those under way included) is cut.
class Forwarder {
 public:
  explicit Forwarder(int to_port) : to_(to_port), port_(free_port()) {}
  ~Forwarder() { close(); }
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void open() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in a = loopback(port_);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 64) != 0)
      throw std::runtime_error("the forwarder cannot listen on its port");
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    accepting_ = std::thread([this] { accept_loop(); });
  }

  void close() {
    if (listener_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(stop_, &one, sizeof one);
    accepting_.join();  // no connection is added after this
    for (auto& t : threads_) t.join();
    threads_.clear();
    ::close(listener_);
    ::close(stop_);
    listener_ = stop_ = -1;
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
  }

  void accept_loop() {
    for (;;) {
      pollfd p[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in a = loopback(to_);
      if (::connect(upstream, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(upstream);
        ::close(client);
        continue;
      }
      threads_.emplace_back([this, client, upstream] { pump(client, upstream); });
    }
  }

  // Copies both ways until either side ends or the forwarder closes.
  void pump(int a, int b) {
    char buf[64 * 1024];
    for (bool open = true; open;) {
      pollfd p[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(p, 3, -1) < 0) continue;
      if (p[2].revents) break;
      for (int i = 0; i < 2 && open; ++i) {
        if (!p[i].revents) continue;
        const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        open = n > 0 && write_all(p[1 - i].fd, buf, static_cast<std::size_t>(n));
      }
    }
    ::close(a);
    ::close(b);
  }
  static bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  const int to_;
  const int port_;
  int listener_ = -1;
  int stop_ = -1;
  std::thread accepting_;
  std::vector<std::thread> threads_;  // the connections' pumps, added by the accepting thread only
};

class OfflineRoadTest : public DesktopFixture {
 protected:
  void TearDown() override {
    keyring_.reset();  // before its bus and folders go
    DesktopFixture::TearDown();
  }

  // A Secret Service on the desktop's bus: an unlocked gnome-keyring whose keyrings live in the
  // desktop's own folders. False where none can start (the test is skipped then).
  bool start_keyring(const std::vector<std::string>& env) {
    for (const char* tool : {"gnome-keyring-daemon", "dbus-send"})
      if (!have_program(tool)) return false;
    // A runtime folder of its own: in the application's, the daemon's control socket was at times
    // found taken at its start, and the daemon gave up.
    std::vector<std::string> own;
    for (const auto& e : env)
      if (e.rfind("XDG_RUNTIME_DIR=", 0) != 0) own.push_back(e);
    own.push_back("XDG_RUNTIME_DIR=" + (desktop_->root() / "keyring-run").string());
    fs::create_directories(desktop_->root() / "keyring-run");
    fs::permissions(desktop_->root() / "keyring-run", fs::perms::owner_all, fs::perm_options::replace);
    keyring_ = std::make_unique<Child>(
        std::vector<std::string>{
            "sh", "-c", "printf qv-test | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
        own, root_ / "keyring.log");
    // Asked without activating the name: an activated second daemon would take the control socket.
    std::string bus;
    for (const auto& e : env)
      if (e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) bus = e;
    const std::string owned = "env '" + bus +
                              "' dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                              "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | "
                              "grep -q 'boolean true'";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end && !keyring_->poll_exit()) {
      if (std::system(owned.c_str()) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Whether the page's local storage on disk holds the events list it keeps between runs.
  bool events_kept_on_disk() const {
    const fs::path dir = desktop_->data_dir() / "webdata" / "main" / "data" / "localstorage";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      std::error_code ec;
      for (const auto& f : fs::directory_iterator(dir, ec))
        if (read_bytes(f.path()).find("quorvane.lastEvents") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::unique_ptr<Child> keyring_;
};

TEST_F(OfflineRoadTest, AStartWithoutTheNetworkOpensTheFrameQueuesACardAndUploadsOnceItIsBack) {
  FakePlatform platform;
  fake::seed_demo(platform, platform.add_account(fake::demo_account()));
  Forwarder network(platform.port());
  const std::string origin = network.origin();
  const std::string api = origin + platform.base_url().substr(platform.origin().size());
  const auto env = desktop_->env(origin, api);
  if (!start_keyring(env))
    GTEST_SKIP() << "no Secret Service can start on the test's desktop: " << read_bytes(root_ / "keyring.log");
  const fs::path card = make_card(kPhotos);

  // Signed in with the network; the events list is loaded, and kept.
  network.open();
  {
    Session app(*desktop_, origin, fresh_log("road-offline-first.log"), api);
    ASSERT_NO_FATAL_FAILURE(sign_in_demo(app));
    ASSERT_NO_FATAL_FAILURE(open_from_sidebar(app, "Upload"));
    ASSERT_TRUE(app.wait_for(kDropTitle, std::chrono::seconds(30)));
    // WebKit writes local storage to disk a moment later; the run ends once the list is there.
    ASSERT_TRUE(events_kept_on_disk()) << "the events list was not kept";
  }

  // Started again with the platform out of reach, well within the kept access token's life.
  network.close();
  const auto api_requests = platform.requests("", "/*").size();
  Session app(*desktop_, origin, fresh_log("road-offline.log"), api);
  const std::string banner = "[...document.querySelectorAll('.rel-title')].some((t) => t.textContent === " +
                             json(kBanner).dump() + ")";
  ASSERT_TRUE(app.wait_for(kSignedInFrame + std::string(" && ") + banner, std::chrono::seconds(60)))
      << app.run("return document.body.innerText;").dump();
  EXPECT_EQ(app.run("return document.querySelector('.auth h1') === null;"), true);
  shot(app, "road-offline-frame");
  app.run("document.querySelector('[aria-label=\"Switch to dark mode\"]')?.setAttribute('data-road', 'theme');");
  app.click("[data-road=theme]");
  ASSERT_TRUE(app.wait_for(std::string("document.documentElement.dataset.theme === 'dark' && ") + kThemeStill));
  EXPECT_EQ(app.run("return " + banner + ";"), true) << "the banner went while the platform is out of reach";
  shot(app, "road-offline-frame-dark");
  app.click("[data-road=theme]");
  ASSERT_TRUE(app.wait_for(std::string("document.documentElement.dataset.theme !== 'dark' && ") + kThemeStill));

  // The Upload screen offers the event known from the last run, and takes the card.
  ASSERT_NO_FATAL_FAILURE(open_from_sidebar(app, "Upload"));
  ASSERT_TRUE(app.wait_for(kDropTitle, std::chrono::seconds(30)))
      << app.run("return document.querySelector('.up2')?.textContent;").dump();
  Child hand({hand_tool(), "1320", "20", "640", "420", card.string()}, env, root_ / "drag-source.log");
  ASSERT_EQ(hand.wait_exit(std::chrono::seconds(60)), 0) << read_bytes(root_ / "drag-source.log");
  const std::string rows = "document.querySelectorAll('.stage-row').length";
  ASSERT_TRUE(app.wait_for(rows + " === " + std::to_string(kPhotos), std::chrono::seconds(60)))
      << app.run("return " + rows + ";").dump();
  app.click(".stage-actions .btn-accent");
  const std::string queued = "document.querySelectorAll('.up3-row').length === " + std::to_string(kPhotos);
  ASSERT_TRUE(app.wait_for(queued, std::chrono::seconds(60)));
  EXPECT_EQ(app.run("return " + banner + ";"), true) << "the banner went while the platform is out of reach";
  shot(app, "road-offline-queued");
  // Nothing reached the platform meanwhile, and nothing is stored.
  EXPECT_EQ(platform.requests("", "/*").size(), api_requests);
  EXPECT_TRUE(fake::media(platform).empty());

  // The network is back: every photo is stored once, the rows say so, and no sign-in was asked for.
  network.open();
  const std::string done_rows = "document.querySelectorAll('.up3-row[data-state=done]').length === " +
                                std::to_string(kPhotos);
  ASSERT_TRUE(app.wait_for(done_rows, std::chrono::seconds(180)))
      << app.run("return document.querySelector('.up3')?.textContent;").dump();
  EXPECT_TRUE(app.wait_for("!(" + banner + ")", std::chrono::seconds(30))) << "the banner stayed";
  EXPECT_EQ(app.run("return document.querySelector('.auth h1') === null;"), true);
  ASSERT_NO_FATAL_FAILURE(expect_card_stored_once(platform, card, "ev-wedding"));
  EXPECT_EQ(platform.count("POST", "/auth/attendee/login"), 1u) << "signed in again";
  shot(app, "road-offline-uploaded");
}

}  // namespace
}  // namespace qv::test::desktop
