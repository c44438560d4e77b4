#pragma once
// What the tests of the real application share: they skip where the tools are missing, each runs
// on a private desktop in a scratch folder of its own (kept when the test fails, for its logs),
// and leaves screenshots in the artifacts folder. The road tests also sign in and move through
// the sidebar as a user does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "fake_platform/fake_platform.h"
#include "fake_platform/routes_upload.h"
#include "shell/desktop_session.h"
#include "support/image_fixtures.h"

namespace qv::test::desktop {

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// At the platform: each photo of the card stored once in the event, with the size and checksum
// of its file, and nothing else stored.
inline void expect_card_stored_once(FakePlatform& platform, const fs::path& card, const std::string& event_id) {
  std::map<std::string, int> stored;
  for (const auto& m : fake::media(platform))
    if (m.completed) ++stored[m.filename];
  std::size_t photos = 0;
  for (const auto& entry : fs::directory_iterator(card)) {
    ++photos;
    const std::string name = entry.path().filename().string();
    const auto completed = fake::completed_media(platform, name);
    ASSERT_EQ(completed.size(), 1u) << name;
    const std::string bytes = read_bytes(entry.path());
    EXPECT_EQ(completed[0].event_id, event_id) << name;
    EXPECT_EQ(completed[0].size, bytes.size()) << name;
    EXPECT_EQ(completed[0].sha256, FakePlatform::sha256_hex(bytes)) << name;
  }
  EXPECT_EQ(stored.size(), photos);
}

// The test program that plays another application on the desktop (tests/shell/tools).
inline std::string hand_tool() { return std::string(QV_BINARY_DIR) + "/bin/qv-desktop-hand"; }

class DesktopFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "dbus-daemon", "WebKitWebDriver"})
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    fs::create_directories(artifacts_dir());
    // Named after the test too: run by hand, one process runs them all, and a failed test's
    // folder must outlive the next test's set-up.
    root_ = fs::temp_directory_path() / ("qv-desktop-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    desktop_ = std::make_unique<Desktop>(root_);
  }
  void TearDown() override {
    desktop_.reset();
    if (!root_.empty() && !HasFailure()) fs::remove_all(root_);
  }

  // A log of this run of the application in the artifacts folder, empty at the start.
  static fs::path fresh_log(const std::string& name) {
    const fs::path log = artifacts_dir() / name;
    fs::remove(log);
    return log;
  }

  // The window as it is now, once the page has painted what it was just given.
  static void shot(Session& app, const std::string& name) {
    app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    std::ofstream(artifacts_dir() / (name + ".png"), std::ios::binary) << app.screenshot_png();
  }

  // A memory card's folder of photos under the scratch folder, IMG_4101.JPG onwards, each a real
  // JPEG of its own colours and size.
  fs::path make_card(int photos) const {
    const fs::path dir = root_ / "EOS_DIGITAL" / "DCIM" / "100CANON";
    fs::create_directories(dir);
    for (int i = 0; i < photos; ++i) {
      const auto c = static_cast<std::uint8_t>(40 + i * 5);
      const Pixels px = Pixels::quadrants(480 + i * 8, 320, {c, 90, 160}, {200, c, 70}, {30, 140, c}, {230, 210, c});
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.JPG", 4101 + i);
      write_file(dir / name, make_jpeg(px, 90));
    }
    return dir;
  }

  fs::path root_;
  std::unique_ptr<Desktop> desktop_;
};

inline constexpr const char* kSignedInFrame = "document.querySelector('nav[aria-label=Primary]') !== null";

// The demo account signs in by e-mail and password; returns once the signed-in frame shows.
inline void sign_in_demo(Session& app) {
  ASSERT_TRUE(app.wait_for("document.querySelector('.auth h1') !== null", std::chrono::seconds(60)))
      << "the sign-in screen did not show";
  // The phone code comes first; the e-mail form is one click away.
  app.click(".auth-methods .seg:nth-child(2)");
  ASSERT_TRUE(app.wait_for("document.activeElement && document.activeElement.type === 'email'"));
  app.type("input[type=email]", "demo@quorvane.test");
  app.type("input[autocomplete=current-password]", "demo-password");
  app.click("button[type=submit]");
  ASSERT_TRUE(app.wait_for(kSignedInFrame, std::chrono::seconds(30))) << "the signed-in frame did not show";
}

// Clicks the sidebar's entry of that label (the upload entry's count beside it does not matter).
inline void open_from_sidebar(Session& app, const std::string& label) {
  const json found = app.run(R"(
const entry = [...document.querySelectorAll('nav[aria-label=Primary] button')].find((b) => b.querySelector('.sb-label')?.textContent === args.label);
if (!entry) return false;
entry.setAttribute('data-road', 'sidebar');
return true;)",
                             {{"label", label}});
  ASSERT_EQ(found, true) << "no sidebar entry " << label;
  app.click("[data-road=sidebar]");
  app.run("document.querySelector('[data-road=sidebar]')?.removeAttribute('data-road');");
}

// Every toast the page shows from now on, kept in window.__toasts after it closes by itself.
inline constexpr const char* kRecordToasts = R"(
window.__toasts = [];
const seen = new WeakSet(document.querySelectorAll('.toast'));
new MutationObserver(() => {
  for (const t of document.querySelectorAll('.toast'))
    if (!seen.has(t)) {
      seen.add(t);
      window.__toasts.push({ kind: t.className, text: t.querySelector('.toast-msg')?.textContent });
    }
}).observe(document.body, { childList: true, subtree: true });)";

// Opens the Events screen from the sidebar and the event of that name from its list.
inline void open_event(Session& app, const std::string& name) {
  ASSERT_NO_FATAL_FAILURE(open_from_sidebar(app, "Events"));
  const std::string card = "[...document.querySelectorAll('.evc')].find((c) => c.querySelector('.evc-name')?.textContent === args.name)";
  ASSERT_TRUE(app.wait_for(
      "[...document.querySelectorAll('.evc-name')].some((n) => n.textContent === " + json(name).dump() + ")",
      std::chrono::seconds(30)))
      << "no event " << name;
  app.run(card + ".setAttribute('data-road', 'event');", {{"name", name}});
  app.click("[data-road=event]");
}

}  // namespace qv::test::desktop
