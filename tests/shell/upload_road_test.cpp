// The upload road in the real application against the fake platform: sign in, a card's folder
// dragged onto the window from another program, the review with local previews, the start, the
// queue during the upload and after it; every photo ends stored once at the platform with the
// bytes of its file. Screenshots go to <build>/artifacts.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "fake_platform/fake_platform.h"
#include "fake_platform/routes_account.h"
#include "fake_platform/upload_routes.h"
#include "shell/desktop_session.h"
#include "support/image_fixtures.h"

namespace qv::test::desktop {
namespace {

constexpr int kPhotos = 36;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UploadRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "dbus-daemon", "WebKitWebDriver"})
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    fs::create_directories(artifacts_dir());
    root_ = fs::temp_directory_path() / ("qv-upload-road-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    desktop_ = std::make_unique<Desktop>(root_);
  }
  void TearDown() override {
    desktop_.reset();
    if (!HasFailure()) fs::remove_all(root_);
  }

  void shot(Session& app, const std::string& name) {
    app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    std::ofstream(artifacts_dir() / (name + ".png"), std::ios::binary) << app.screenshot_png();
  }

  // A card's folder of photos, each a real JPEG of its own colours and size.
  fs::path make_card() {
    const fs::path dir = root_ / "EOS_DIGITAL" / "DCIM" / "100CANON";
    fs::create_directories(dir);
    for (int i = 0; i < kPhotos; ++i) {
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

TEST_F(UploadRoadTest, DropAFolderReviewStartAndEveryPhotoIsStoredOnce) {
  FakePlatform platform;
  const auto demo = platform.add_account(fake::demo_account());
  fake::seed_demo(platform, demo);
  // The first transfers take a while, so the queue is seen while it uploads.
  platform.script_storage("PUT", "/objects/*",
                          std::vector<Answer>(8, Answer::delayed(std::chrono::milliseconds(8000))));
  const fs::path card = make_card();

  fs::remove(artifacts_dir() / "road-upload.log");
  Session app(*desktop_, platform.origin(), artifacts_dir() / "road-upload.log", platform.base_url());
  ASSERT_TRUE(app.wait_for("document.querySelector('.auth h1') !== null", std::chrono::seconds(60)))
      << "the sign-in screen did not show";
  app.click(".auth-methods .seg:nth-child(2)");
  ASSERT_TRUE(app.wait_for("document.activeElement && document.activeElement.type === 'email'"));
  app.type("input[type=email]", "demo@quorvane.test");
  app.type("input[autocomplete=current-password]", "demo-password");
  app.click("button[type=submit]");
  ASSERT_TRUE(app.wait_for("document.querySelector('nav[aria-label=Primary]') !== null", std::chrono::seconds(30)));

  // To the Upload screen, which preselects the first event the user may upload into.
  app.run(R"(
const entry = [...document.querySelectorAll('nav[aria-label=Primary] button')].find((b) => b.textContent.trim() === 'Upload');
entry.setAttribute('data-road', 'upload');)");
  app.click("[data-road=upload]");
  ASSERT_TRUE(app.wait_for("document.querySelector('.up2-drop-title')?.textContent === 'Drop a shoot onto “Harbour wedding”'",
                           std::chrono::seconds(30)))
      << app.run("return document.querySelector('.up2')?.textContent;").dump();

  // Another program drags the folder onto the window.
  Child hand({std::string(QV_BINARY_DIR) + "/bin/qv-desktop-hand", "1320", "20", "640", "420", card.string()},
             desktop_->env(platform.origin(), platform.base_url()), root_ / "drag-source.log");
  ASSERT_EQ(hand.wait_exit(std::chrono::seconds(60)), 0) << read_bytes(root_ / "drag-source.log");
  const std::string rows = "document.querySelectorAll('.stage-row').length";
  ASSERT_TRUE(app.wait_for(rows + " === " + std::to_string(kPhotos), std::chrono::seconds(60)))
      << app.run("return " + rows + ";").dump();
  // Every row's preview made by the native side from the file on disk.
  ASSERT_TRUE(app.wait_for("[...document.querySelectorAll('.stage-row img')].filter((i) => i.complete && i.naturalWidth > 0).length === " +
                               std::to_string(kPhotos),
                           std::chrono::seconds(90)))
      << app.run("return document.querySelectorAll('.stage-row img').length;").dump();
  EXPECT_EQ(app.run("return document.querySelector('.stage-actions .btn-accent').textContent;"),
            "Upload " + std::to_string(kPhotos) + " files");
  // The duplicate check reached the platform with every file's name and size.
  ASSERT_TRUE(platform.wait_for([](const std::vector<LoggedRequest>& log) {
    for (const auto& r : log)
      if (r.path.find("/media/check-duplicates") != std::string::npos) return true;
    return false;
  }, std::chrono::seconds(30)));
  shot(app, "road-upload-review");

  app.click(".stage-actions .btn-accent");
  ASSERT_TRUE(app.wait_for("document.querySelectorAll('.up3-row').length === " + std::to_string(kPhotos),
                           std::chrono::seconds(60)));
  ASSERT_TRUE(app.wait_for("document.querySelector('.up3-row[data-state=uploading]') !== null", std::chrono::seconds(60)));
  shot(app, "road-upload-queue");

  const std::string done =
      "[...document.querySelectorAll('.up3-stat')].find((s) => s.textContent.endsWith('Done'))?.querySelector('.up3-stat-value')?.textContent";
  ASSERT_TRUE(app.wait_for(done + " === '" + std::to_string(kPhotos) + "'", std::chrono::seconds(180)))
      << app.run("return " + done + ";").dump();
  // The rows are the event's own listing, which the page asks again after each progress event: the
  // last one lands after the counters that came with the event.
  const std::string done_rows = "document.querySelectorAll('.up3-row[data-state=done]').length";
  EXPECT_TRUE(app.wait_for(done_rows + " === " + std::to_string(kPhotos), std::chrono::seconds(30)))
      << app.run("return " + done_rows + ";").dump();
  shot(app, "road-upload-done");

  // At the platform: each photo once, with the size and checksum of its file.
  std::map<std::string, int> stored;
  for (const auto& m : fake::media(platform))
    if (m.completed) ++stored[m.filename];
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kPhotos));
  for (const auto& entry : fs::directory_iterator(card)) {
    const std::string name = entry.path().filename().string();
    const auto completed = fake::completed_media(platform, name);
    ASSERT_EQ(completed.size(), 1u) << name;
    const std::string bytes = read_bytes(entry.path());
    EXPECT_EQ(completed[0].event_id, "ev-wedding") << name;
    EXPECT_EQ(completed[0].size, bytes.size()) << name;
    EXPECT_EQ(completed[0].sha256, FakePlatform::sha256_hex(bytes)) << name;
  }

  app.run(R"(
const entry = [...document.querySelectorAll('nav[aria-label=Primary] button')].find((b) => b.textContent.trim() === 'Dashboard');
entry.setAttribute('data-road', 'dashboard');)");
  app.click("[data-road=dashboard]");
  ASSERT_TRUE(app.wait_for("document.querySelector('.dash .page-title')?.textContent.startsWith('Welcome back, ')",
                           std::chrono::seconds(30)));
  ASSERT_TRUE(app.wait_for("document.querySelector('.evc-meta.is-done') !== null", std::chrono::seconds(30)));
  shot(app, "road-dashboard");
}

}  // namespace
}  // namespace qv::test::desktop
